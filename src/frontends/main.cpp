// orvessa: the app. Reads the command line, creates the services and the engine, opens the
// start-up scene and runs the frame loop, in a window or headless and scriptable.
#include "app/app.h"
#include "app/state/edition.h"
#include "app/state/initialization_start.h"
#include "engine/catch_point.h"
#include "engine/log.h"
#include "frontends/headless.h"
#include "frontends/window/offscreen.h"
#include "frontends/window/overlay_source.h"
#include "frontends/window/text_measurer.h"
#include "frontends/window/window_frontend.h"
#include "platform/device/app_files.h"
#include "platform/device/data_folder.h"
#include "platform/device/manual_clock.h"
#include "platform/device/quit_request.h"
#include "platform/device/reachability.h"
#include "platform/device/running_platform.h"
#include "platform/device_events.h"
#include "platform/notifications/notification_kit.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

struct Options {
    orv::app::AppOptions app;
    std::optional<std::filesystem::path> scenes;
    std::optional<std::string> scene;
    bool headless = false;
    bool fast = false;
    std::optional<std::string> script;
    std::optional<std::string> screenshot_dir;
};

const char* usage =
    "usage: orvessa [--config FILE] [--data-dir DIR] [--scenes DIR] [--scene NAME] "
    "[--headless [--fast] [--script FILE|-] [--screenshot-dir DIR]]\n"
    "Studies the weekly Bible-study lessons, day by day, in a window or headless.\n"
    "\n"
    "  --config FILE         the settings file (default: the installed app reads\n"
    "                        $XDG_CONFIG_HOME/orvessa/config.json, ~/.config/orvessa/config.json,\n"
    "                        when it exists)\n"
    "  --data-dir DIR        the data folder (default: $XDG_DATA_HOME/orvessa, ~/.local/share/orvessa)\n"
    "  --scenes DIR          read the scene files from DIR instead of the installed ones; every file there\n"
    "                        is checked at launch, and a broken one ends the run with status 2\n"
    "  --scene NAME          open the scene NAME first instead of the start-up screen\n"
    "  --headless            run without a window, answering automation commands\n"
    "  --fast                headless: a virtual clock, with no waiting between frames\n"
    "  --script FILE|-       headless: run the commands of FILE, or of the standard input\n"
    "  --screenshot-dir DIR  headless: where screenshots with a relative name go\n"
    "  --version             print the version and exit\n"
    "  -h, --help            print this help and exit\n";

std::optional<Options> parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "error: %s needs a value\n%s", arg.c_str(), usage);
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (arg == "--headless") {
            o.headless = true;
        } else if (arg == "--fast") {
            o.fast = true;
        } else if (arg == "--config" || arg == "--data-dir" || arg == "--scenes" || arg == "--scene" ||
                   arg == "--script" || arg == "--screenshot-dir") {
            auto v = value();
            if (!v)
                return std::nullopt;
            if (arg == "--config")
                o.app.config_file = *v;
            else if (arg == "--data-dir")
                o.app.data_dir = *v;
            else if (arg == "--scenes")
                o.scenes = *v;
            else if (arg == "--scene")
                o.scene = *v;
            else if (arg == "--script")
                o.script = *v;
            else
                o.screenshot_dir = *v;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("orvessa %s\n", orv::app::running_version);
            std::exit(0);
        } else {
            std::fprintf(stderr, "error: unknown argument '%s'\n%s", arg.c_str(), usage);
            return std::nullopt;
        }
    }
    if ((o.fast || o.script || o.screenshot_dir) && !o.headless) {
        std::fprintf(stderr, "error: --fast, --script and --screenshot-dir need --headless\n%s", usage);
        return std::nullopt;
    }
    return o;
}

// Prints what the device does on the app's behalf through the runner, for exactly as long as this
// object lives. Declared after the runner, it goes before it on every way out of main. Unsetting
// the handler waits for a report another thread may be printing, since DeviceEvents holds its
// lock while the handler runs.
class DeviceEventPrinter {
public:
    DeviceEventPrinter(orv::platform::DeviceEvents& events, orv::frontends::HeadlessRunner& runner) : m_events(events)
    {
        events.set_handler([&runner](const nlohmann::json& event) {
            (void)orv::engine::contain(orv::engine::Culprit{{}, {}, "device event"}, [&] { runner.print(event); });
        });
    }
    ~DeviceEventPrinter() { m_events.set_handler({}); }
    DeviceEventPrinter(const DeviceEventPrinter&) = delete;
    DeviceEventPrinter& operator=(const DeviceEventPrinter&) = delete;

private:
    orv::platform::DeviceEvents& m_events;
};

// In a window, what the device does on the app's behalf goes to the engine log (and so to
// orvessa.log and the terminal), since the window itself shows the dialogs and the share sheet.
class DeviceEventLogger {
public:
    explicit DeviceEventLogger(orv::platform::DeviceEvents& events) : m_events(events)
    {
        events.set_handler([](const nlohmann::json& event) {
            (void)orv::engine::contain(orv::engine::Culprit{{}, {}, "device event"},
                                       [&] { orv::engine::log().info("device: " + event.dump()); });
        });
    }
    ~DeviceEventLogger() { m_events.set_handler({}); }
    DeviceEventLogger(const DeviceEventLogger&) = delete;
    DeviceEventLogger& operator=(const DeviceEventLogger&) = delete;

private:
    orv::platform::DeviceEvents& m_events;
};

// The desktop window over the start-up scene, until it is closed or the app asks to quit.
int run_window(orv::engine::Engine& engine, orv::app::App& application, const Options& options)
{
    using namespace orv;
    DeviceEventLogger device_logger(application.device_events());
    if (auto st = engine.check_scenes(); !st) {
        std::fprintf(stderr, "error: %s\n", st.error().c_str());
        return 2;
    }
    const std::string first_scene = options.scene.value_or(std::string(app::scene_startup));
    if (auto st = engine.load_scene_now(first_scene); !st) {
        std::fprintf(stderr, "error: %s\n", st.error().c_str());
        return 2;
    }
    frontends::window::WindowOptions window_options;
    window_options.data_folder = application.data_folder();
    if (const auto& files = platform::app_files())
        window_options.icon = files->icon(256);
    auto window = frontends::window::WindowFrontend::create(engine, application, window_options);
    if (!window) {
        std::fprintf(stderr, "error: cannot open the window: %s\n(run with --headless to use the app without a display)\n",
                     window.error().c_str());
        return 2;
    }
    return (*window)->run();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace orv;
    auto options = parse_options(argc, argv);
    if (!options)
        return 2;
    // Interactive dialogs, share sheet and url opener, and the real clock, in a window; reports
    // instead of a user, and a settable clock, headless.
    options->app.frontend = options->headless ? app::Frontend::Headless : app::Frontend::Window;
    if (!options->headless)
        frontends::window::name_windows_for_desktop();

    // The scene files and the rest of the app's own files are found beside the executable, in the
    // build folder or an installed prefix. Only the installed app looks for the user's config
    // file: the build folder's runs (the tests, ./run.sh's demo) name theirs.
    const auto& files = platform::app_files();
    if (!files && !options->scenes) {
        std::fprintf(stderr, "error: %s\n", files.error().c_str());
        return 2;
    }
    const std::filesystem::path scenes = options->scenes.value_or(app::App::scenes_folder());
    if (files && files->layout == platform::FilesLayout::Installed)
        options->app.user_config_file = platform::user_config_file(platform::DataFolderEnvironment::from_process());

    engine::StderrSink stderr_sink;
    auto stderr_attachment = engine::log().attach(stderr_sink);

    engine::MainThreadQueue queue;
    // The log file opens once the data folder is known, but is declared before the engine so that
    // what the engine's teardown logs still reaches it.
    std::optional<engine::FileSink> file_sink;
    engine::Log::Attachment file_attachment;
    // Declared before the engine so that the services outlive it: the engine's teardown still
    // destroys the last scene, whose screens stop their listeners and adverts on the way out.
    std::unique_ptr<app::App> owner;
    engine::Engine engine(
        engine::EngineOptions{scenes,
                              options->fast ? engine::ClockMode::Virtual : engine::ClockMode::Real, 1.0 / 60.0},
        queue);

    auto created = app::App::create(options->app, engine);
    if (!created) {
        std::fprintf(stderr, "error: %s\n", created.error().c_str());
        return 2;
    }
    owner = std::move(*created);
    app::App& application = *owner;
    file_sink.emplace((application.data_folder() / "orvessa.log").string());
    file_attachment = engine::log().attach(*file_sink);
    if (files)
        engine::log().info("assets: " + files->assets.string() + " (" + std::string(platform::to_string(files->layout)) +
                           ", beside " + files->executable.string() + ")");
    if (options->app.config_file)
        engine::log().info("config: " + options->app.config_file->string());
    else if (const auto& absent = application.services().absent_config_file)
        engine::log().info("config: none at " + absent->string() + "; running on the defaults");
    else if (options->app.user_config_file)
        engine::log().info("config: " + options->app.user_config_file->string());
    application.register_behaviours(engine);
    // The layout measures text with the fonts the window draws with, headless too, so that both
    // lay every screen out alike.
    if (auto measurer = frontends::window::SdlTextMeasurer::create())
        engine.set_text_measurer(std::move(*measurer));
    else
        engine::log().error("text: cannot measure text, texts take no room: " + measurer.error());
    if (!options->headless)
        return run_window(engine, application, *options);

    frontends::DeviceControls controls;
    controls.set_online = [&](bool online) { application.reachability().set_override(online); };
    controls.set_platform = [&](std::string_view name) { return application.services().running_platform.set(name); };
    controls.set_now = [&](std::string_view text) { return application.manual_clock()->set(text); };
    controls.quit_requested = [&] { return application.services().quit.requested(); };
    controls.answer_permission = [&](bool allow) -> Status {
        if (!application.services().notifications.answer_prompt(allow))
            return make_error("no notification permission prompt is showing");
        return {};
    };
    // Screenshots go through the window's own renderer, on a software surface made at the first
    // one, so that runs without screenshots never load the fonts.
    std::unique_ptr<frontends::window::OffscreenRenderer> offscreen;
    controls.screenshot = [&](const std::string& file) -> Status {
        if (!offscreen) {
            auto made = frontends::window::OffscreenRenderer::create();
            if (!made)
                return std::move(made).take_error().within("screenshot: ");
            offscreen = std::move(*made);
        }
        std::filesystem::path path(file);
        if (path.is_relative() && options->screenshot_dir) {
            std::error_code ec;
            std::filesystem::create_directories(*options->screenshot_dir, ec);
            path = std::filesystem::path(*options->screenshot_dir) / path;
        }
        if (auto drawn = offscreen->draw(engine, frontends::window::overlay_of(application.services())); !drawn)
            return std::move(drawn).take_error().within("screenshot: ");
        return offscreen->screenshot(path);
    };
    frontends::HeadlessRunner runner(engine, controls, std::cout);
    DeviceEventPrinter device_printer(application.device_events(), runner);
    // Engine-log lines reach the script through `log`; stderr would only interleave with answers.
    stderr_attachment = {};

    if (auto st = engine.check_scenes(); !st) {
        runner.print({{"error", st.error()}, {"line", 0}});
        return frontends::exit_bad_script;
    }
    const std::string first_scene = options->scene.value_or(std::string(app::scene_startup));
    if (auto st = engine.load_scene_now(first_scene); !st) {
        runner.print({{"error", st.error()}, {"line", 0}});
        return frontends::exit_bad_script;
    }

    int status = frontends::exit_ok;
    if (!options->script) {
        status = runner.run_forever();
    } else if (*options->script == "-") {
        status = runner.run(std::cin, /*interactive=*/true);
    } else {
        std::ifstream in(*options->script);
        if (!in) {
            runner.print({{"error", "cannot read script " + *options->script}, {"line", 0}});
            return frontends::exit_bad_script;
        }
        status = runner.run(in, /*interactive=*/false);
    }
    return status;
}
