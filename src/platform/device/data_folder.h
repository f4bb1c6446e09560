#pragma once

#include "engine/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orv::platform {

// The environment values the data folder is derived from. from_process() reads them from the
// process environment (HOME falling back to the password database).
struct DataFolderEnvironment {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;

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

} // namespace orv::platform
