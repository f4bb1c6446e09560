#pragma once

#include "engine/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orv::platform {

// The environment values the app's folders (its data folder, the user's config file) are derived
// from. from_process() reads them from the process environment (HOME falling back to the password
// database).
struct DataFolderEnvironment {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::optional<std::string> xdg_config_home = std::nullopt;

    static DataFolderEnvironment from_process();
};

// The app's persistent data folder, as an absolute path: `data_dir` when given (the --data-dir
// option), otherwise $XDG_DATA_HOME/orvessa, or ~/.local/share/orvessa when XDG_DATA_HOME is
// unset, empty or not absolute. The folder and its parents are created when missing. Fails with
// a text naming the folder when it cannot be created or a non-folder stands in its place, or
// when neither variable gives a place for it. Any thread; touches only the file system.
Result<std::filesystem::path> resolve_data_folder(const std::optional<std::filesystem::path>& data_dir,
                                                  const DataFolderEnvironment& environment);

// The same with the process environment.
Result<std::filesystem::path> resolve_data_folder(const std::optional<std::filesystem::path>& data_dir);

// Where the user's own config file belongs: $XDG_CONFIG_HOME/orvessa/config.json, or
// ~/.config/orvessa/config.json when XDG_CONFIG_HOME is unset, empty or not absolute; none when
// neither variable gives a place. Only names the file: whether it exists is the caller's question.
std::optional<std::filesystem::path> user_config_file(const DataFolderEnvironment& environment);

} // namespace orv::platform
