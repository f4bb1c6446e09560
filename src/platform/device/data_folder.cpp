/*
 * Derives the places of the data folder and the user's config file from a snapshot of environment
 * values. from_process() takes that snapshot; the choice between XDG and home folders is then made
 * from it alone, so callers can pass values of their own. Resolving the data folder also creates
 * it, while the config file's path is only put together.
 */
#include "platform/device/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orv::platform {

DataFolderEnvironment DataFolderEnvironment::from_process()
{
    DataFolderEnvironment environment;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"))
        environment.xdg_data_home = xdg;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"))
        environment.xdg_config_home = xdg;
    // An empty HOME counts as unset, so the password database is asked. The XDG values are copied
    // even when empty, because the later is_absolute() tests turn those down.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        environment.home = home;
    } else {
        // The strings of the entry live in this buffer, so pw_dir has to be copied into `home`
        // before the block ends.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        // getpwuid_r also returns 0 when the user has no entry and then leaves `found` null;
        // `home` stays unset in that case.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr)
            environment.home = found->pw_dir;
    }
    return environment;
}

Result<std::filesystem::path> resolve_data_folder(const std::optional<std::filesystem::path>& data_dir,
                                                  const DataFolderEnvironment& environment)
{
    std::filesystem::path folder;
    if (data_dir) {
        // An empty folder given explicitly is an error and does not fall back to the environment.
        if (data_dir->empty())
            return make_error("the data folder given is empty");
        folder = *data_dir;
    } else if (environment.xdg_data_home && std::filesystem::path(*environment.xdg_data_home).is_absolute()) {
        // XDG asks for relative values to be ignored, as if the variable were unset.
        folder = std::filesystem::path(*environment.xdg_data_home) / "orvessa";
    } else if (environment.home && !environment.home->empty()) {
        folder = std::filesystem::path(*environment.home) / ".local" / "share" / "orvessa";
    } else {
        return make_error("cannot place the data folder: neither XDG_DATA_HOME nor HOME is set");
    }

    // Files are named by joining onto this folder, so a relative --data-dir is fixed to the
    // working folder of the start rather than following later changes of it.
    std::error_code ec;
    folder = std::filesystem::absolute(folder, ec);
    if (ec)
        return make_error("cannot place the data folder: " + ec.message());
    // A folder that already exists is no error here, so later starts pass through unchanged.
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return make_error("cannot create the data folder " + folder.string() + ": " + ec.message());
    if (!std::filesystem::is_directory(folder, ec))
        return make_error("cannot use the data folder " + folder.string() + ": it is not a folder");
    return folder;
}

Result<std::filesystem::path> resolve_data_folder(const std::optional<std::filesystem::path>& data_dir)
{
    return resolve_data_folder(data_dir, DataFolderEnvironment::from_process());
}

std::optional<std::filesystem::path> user_config_file(const DataFolderEnvironment& environment)
{
    // A relative value such as "conf" fails this test, and a home of /home/me then gives
    // /home/me/.config/orvessa/config.json.
    if (environment.xdg_config_home && std::filesystem::path(*environment.xdg_config_home).is_absolute())
        return std::filesystem::path(*environment.xdg_config_home) / "orvessa" / "config.json";
    if (environment.home && !environment.home->empty())
        return std::filesystem::path(*environment.home) / ".config" / "orvessa" / "config.json";
    return std::nullopt;
}

} // namespace orv::platform
