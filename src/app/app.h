#pragma once

#include "app/state/services.h"
#include "engine/engine.h"
#include "engine/result.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace orv::platform {
class InterfaceReachability;
class ManualClock;
} // namespace orv::platform

namespace orv::app {

enum class Frontend { Headless, Window };

struct AppOptions {
    // The config file given on the command line; it must exist.
    std::optional<std::filesystem::path> config_file;
    // Where the user's own config file belongs, read when it exists and no config_file is given
    // (the installed app's ~/.config/orvessa/config.json); when it is absent too, the defaults
    // serve and the first screens say where to write it. Unset: the defaults serve silently
    // (the build folder's runs, whose tests and demo name their config files).
    std::optional<std::filesystem::path> user_config_file;
    std::optional<std::filesystem::path> data_dir;
    Frontend frontend = Frontend::Headless;
};

// The app's composition root: reads the config, resolves the data folder, creates every service
// in dependency order and registers the screens with the engine. Services are torn down in
// reverse order when the App is destroyed, after the engine that uses them.
class App {
public:
    // Fails with a clear text on a bad config, a data folder that cannot be made, or a document
    // store or file storage that cannot be opened.
    static Result<std::unique_ptr<App>> create(const AppOptions& options, engine::Engine& engine);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Services& services();
    platform::DeviceEvents& device_events();
    platform::InterfaceReachability& reachability();
    // The settable device clock of headless runs; null in a window.
    platform::ManualClock* manual_clock();
    const std::filesystem::path& data_folder() const;

    // Makes every behaviour type the scene files name known to the engine, and creates the
    // persistent components (the study reminders) that live outside every scene.
    void register_behaviours(engine::Engine& engine);

    // The folder of the scene files shipped with the app, found relative to the executable
    // (platform/device/app_files.h); empty when they cannot be found.
    static std::filesystem::path scenes_folder();

private:
    struct Parts;
    explicit App(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

} // namespace orv::app
