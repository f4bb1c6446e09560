#pragma once

#include "app/app.h"
#include "engine/engine.h"
#include "engine/result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct SDL_Window;

namespace orv::frontends::window {

struct WindowOptions {
    // Where the text scale is kept across runs (window.json in it).
    std::filesystem::path data_folder;
    // The window's first size in logical pixels (a 96-dpi point; larger on a dense display).
    int width = 540;
    int height = 960;
    // The D-Bus address of the session bus whose desktop portal gives the default theme; nullopt:
    // the bus this process would use, an empty text: none (the theme is light unless one was chosen).
    std::optional<std::string> session_bus = std::nullopt;
    // The PNG the window shows as its icon (a task bar's, a window list's); none when empty. It is
    // read on the workers and set once it arrives; one that does not read is said in the log.
    std::filesystem::path icon = {};
};

// Names the app's windows for the desktop after its desktop entry (their class on X11, their app
// id on Wayland), so that a task bar shows the entry's name and icon for them. SDL reads the names
// from the environment when its video starts; the environment may only change while no other
// thread runs, so main calls this first. Names the user set already are kept.
void name_windows_for_desktop();

// The desktop window: opens an SDL window, draws the engine's current scene and the device modals
// every frame that changed something, and turns the user's clicks, wheel, keys, text input and
// window focus into the engine's events. The real frame clock drives the loop; an idle window
// sleeps until the next event or frame instead of drawing again.
class WindowFrontend {
public:
    // Fails with a clear text when no video driver can open a window or the fonts are missing.
    static Result<std::unique_ptr<WindowFrontend>> create(engine::Engine& engine, app::App& app, WindowOptions options);
    ~WindowFrontend();
    WindowFrontend(const WindowFrontend&) = delete;
    WindowFrontend& operator=(const WindowFrontend&) = delete;

    // Runs frames until the app asks to quit or the window is closed; closing the window is first a
    // focus loss, then a quit. Returns the exit status.
    int run();

    // One iteration of the loop without waiting: the pending SDL events, one engine frame, and a
    // draw when something changed. For tests, which push SDL events and then step.
    void step();
    // Whether the last step drew (false: nothing had changed, so the frame was skipped).
    bool drew_last_step() const;
    bool quit_requested() const;
    // The SDL window, for tests that resize it as a user would.
    SDL_Window* sdl_window() const;

private:
    struct Impl;
    explicit WindowFrontend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace orv::frontends::window
