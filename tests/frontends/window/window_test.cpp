/*
 * Drives a real window frontend with synthetic SDL events and checks what reaches the engine and
 * the app. The fixture loads a small scene whose behaviour writes each widget call and focus
 * change into a shared vector, opens a window over it and clears the vector. A pushed event only
 * waits in SDL's queue: nothing reacts until the window is stepped, so the tests push, step, then
 * look. Besides the recorded calls they check whether a step drew, the viewport, the theme, the
 * back key and the quit flag.
 */
#include "frontends/window/window_frontend.h"

#include "app/app.h"
#include "platform/device/app_files.h"
#include "platform/dialogs/dialogs.h"
#include "platform/device/quit_request.h"
#include "platform/notifications/notification_kit.h"
#include "platform/share/share_sheet.h"
#include "engine/log.h"
#include "support/desktop_portal.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::frontends::window {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Notes what the screen's widgets report and what focus changes it hears; a tap writes the
// status label, which the window then has to draw.
class Recorder : public engine::Behaviour {
public:
    // Keeps a reference to the fixture's vector, so the record can be read from outside the scene
    // and has to outlive this behaviour.
    explicit Recorder(std::vector<std::string>& calls) : m_calls(calls) {}
    void awake() override
    {
        m_status = &widget<engine::Label>("status_txt");
        // The lambda copies the pointer `name`, not the text; that holds because it points at a
        // string literal. The entry joins name and argument, so the OK button's "ok" is recorded
        // as "tap ok".
        for (const char* name : {"tap", "typed", "moved"})
            bind(name, [this, name](const engine::EventArg& a) {
                m_calls.push_back(std::string(name) + " " + a.to_string());
                if (std::string_view(name) == "tap")
                    m_status->set_text("tocado");
            });
    }
    void on_application_focus(bool focused) override { m_calls.push_back(focused ? "focus gained" : "focus lost"); }

private:
    std::vector<std::string>& m_calls;
    engine::Label* m_status = nullptr;
};

// The tests click and scroll by these rectangles: the button spans x 50 to 250 and y 50 to 125, so
// (150, 87) is its middle. The body text is 1500 high in a view of 400, which leaves something to
// scroll, and the bar runs bottom to top, so its value is 1 at the top of the text and falls on
// the way down.
constexpr const char* scene_text = R"({
  "widgets": [
    {"name": "Canvas", "rect": [0, 0, 540, 960], "style": {"background": "page"}},
    {"name": "ok_btn", "type": "button", "parent": "Canvas", "rect": [50, 50, 200, 75], "text": "OK",
     "on_click": {"handler": "tap", "arg": "ok"}},
    {"name": "status_txt", "type": "label", "parent": "Canvas", "rect": [50, 150, 400, 40], "text": "Pronto"},
    {"name": "name_field", "type": "input_field", "parent": "Canvas", "rect": [50, 225, 400, 50],
     "on_change": {"handler": "typed"}},
    {"name": "body_view", "parent": "Canvas", "rect": [0, 350, 500, 400],
     "style": {"scroll": "vertical", "scrollbar": "body_bar"}},
    {"name": "body_txt", "type": "label", "parent": "body_view", "rect": [0, 0, 500, 1500],
     "text": "Uma lição longa", "style": {"valign": "top"}},
    {"name": "body_bar", "type": "scrollbar", "parent": "Canvas", "rect": [500, 350, 40, 400],
     "style": {"direction": "bottom_to_top"}, "on_change": {"handler": "moved"}}
  ],
  "behaviours": [{"type": "Recorder"}]
})";

// SDL copies the event, so a local one will do. It returns 1 only when the event was queued; 0
// means a filter dropped it. A failed ASSERT here leaves this helper, not the test that called it.
void push(SDL_Event e)
{
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

// A click at window points (logical pixels at a pixel ratio of 1).
void push_click(int x, int y)
{
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        push(e);
    }
}

void push_key(Uint32 type, SDL_Keycode sym)
{
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    push(e);
}

// The queue and the record are declared before the engine that uses them, so they are also
// destroyed after it.
struct WindowFixture : ::testing::Test {
    test::TempDir dir{"orvessa-window"};
    engine::MainThreadQueue queue;
    std::vector<std::string> calls;
    std::unique_ptr<app::App> application;
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<WindowFrontend> window;

    void SetUp() override
    {
        // No display here: SDL's dummy driver opens real windows that nobody sees, drawn by the
        // software renderer (the offscreen driver would load a GL driver, whose own allocations
        // the leak checker then reports).
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        test::write_file(dir / "scenes" / "Window_Probe.json", scene_text);
        test::write_file(dir / "config.json", "{}");
        engine = std::make_unique<engine::Engine>(
            engine::EngineOptions{dir / "scenes", engine::ClockMode::Virtual, 1.0 / 60.0}, queue);
        app::AppOptions options;
        options.config_file = dir / "config.json";
        options.data_dir = dir / "data";
        options.frontend = app::Frontend::Window;
        auto created = app::App::create(options, *engine);
        ASSERT_TRUE(created) << created.error();
        application = std::move(*created);
        // The scene names "Recorder" among its behaviours, so the type has to be registered before
        // the scene is loaded.
        engine->register_behaviour("Recorder", [this](const nlohmann::json&) { return std::make_unique<Recorder>(calls); });
        ASSERT_TRUE(engine->load_scene_now("Window_Probe").ok());
        // No session bus: the theme is light whatever the desktop of whoever runs the tests prefers.
        open_window("");
        // Opening a window may itself report focus changes; dropping them lets the tests compare
        // the whole record with ElementsAre.
        calls.clear();
    }
    void open_window(const std::string& session_bus)
    {
        // The old window is destroyed before the next is created, so two never share the engine.
        // If creation fails, `window` stays null.
        window = nullptr;
        auto made = WindowFrontend::create(*engine, *application, WindowOptions{dir / "data", 540, 960, session_bus});
        ASSERT_TRUE(made) << made.error();
        window = std::move(*made);
        // The window's own first events (shown, exposed, focus) settle in the first frames.
        for (int i = 0; i < 5; ++i)
            window->step();
    }
    // Steps the window until the engine's theme is `theme`, at most `seconds`.
    bool until_theme(engine::Theme theme, double seconds = 5)
    {
        // The deadline is in real time, because the desktop's answer comes over a bus from outside
        // the engine, however many frames that takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (engine->theme() != theme && std::chrono::steady_clock::now() < deadline) {
            window->step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Asks the engine again instead of trusting the loop's end, so a theme that arrived in the
        // very last step still counts.
        return engine->theme() == theme;
    }
    void TearDown() override
    {
        // The window before the engine, the engine before the services its scene still uses.
        window = nullptr;
        engine = nullptr;
        application = nullptr;
    }
};

TEST_F(WindowFixture, DrawsOnlyWhenSomethingChanged)
{
    window->step();
    EXPECT_FALSE(window->drew_last_step());
    window->step();
    EXPECT_FALSE(window->drew_last_step());

    // One change is worth exactly one drawn step; the step after it is idle again.
    engine->scene()->find_as<engine::Label>("status_txt")->set_text("Mudou");
    window->step();
    EXPECT_TRUE(window->drew_last_step());
    window->step();
    EXPECT_FALSE(window->drew_last_step());
}

TEST_F(WindowFixture, TheCanvasIsTheWindowAtItsLogicalSizeAndRedrawsWhenItOrTheTextScaleChanges)
{
    EXPECT_EQ(engine->viewport().width, 540);
    EXPECT_EQ(engine->viewport().height, 960);
    SDL_SetWindowSize(window->sdl_window(), 1600, 900);
    window->step();
    EXPECT_TRUE(window->drew_last_step());
    EXPECT_EQ(engine->viewport().width, 1600);
    EXPECT_EQ(engine->viewport().height, 900);
    window->step();
    EXPECT_FALSE(window->drew_last_step());
    // The button keeps its logical place after the resize, so the same point must still hit it.
    push_click(150, 87);
    window->step();
    EXPECT_THAT(calls, ElementsAre("tap ok"));

    engine->set_text_scale(1.5f);
    window->step();
    EXPECT_TRUE(window->drew_last_step());
    window->step();
    EXPECT_FALSE(window->drew_last_step());
}

TEST_F(WindowFixture, TakesItsIconFromAPngOnTheWorkersAndSaysWhenOneDoesNotRead)
{
    engine::MemorySink log;
    auto attached = engine::log().attach(log);
    const auto& files = platform::app_files();
    ASSERT_TRUE(files.ok()) << files.error();
    // The name says PNG but the bytes begin like a GIF, so this case is refused for its content,
    // where the missing file is refused for not being there.
    test::write_file(dir / "not_a.png", "GIF89a");
    struct Case {
        std::filesystem::path icon;
        bool refused;
    };
    for (const Case& c : {Case{files->icon(48), false}, Case{dir / "missing.png", true}, Case{dir / "not_a.png", true}}) {
        // Closing comes before clearing the log, so nothing the previous window wrote while
        // closing counts for this case.
        window = nullptr;
        log.clear();
        WindowOptions options{dir / "data", 540, 960, ""};
        options.icon = c.icon;
        auto made = WindowFrontend::create(*engine, *application, options);
        ASSERT_TRUE(made) << made.error();
        window = std::move(*made);
        // The picture is read on a worker; its answer comes back through the main-thread queue.
        for (int i = 0; i < 200 && (i < 5 || queue.outstanding() > 0); ++i) {
            // At least five steps give the read a chance to be queued at all; after that the loop
            // ends once nothing is outstanding, or after 200 rounds, about 0.4 s of sleep.
            window->step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Compares both ways: a refused icon must be warned about, and a good one must not be.
        EXPECT_EQ(log.contains("window: no icon"), c.refused) << c.icon;
        if (c.refused) {
            EXPECT_TRUE(log.contains(c.icon.string())) << "the warning names the file";
        }
    }
}

TEST_F(WindowFixture, ADenseDisplayDrawsMorePixelsPerLogicalPixel)
{
    window = nullptr;
    ::setenv("ORVESSA_PIXEL_RATIO", "2", 1);
    auto made = WindowFrontend::create(*engine, *application, WindowOptions{dir / "data", 540, 960});
    ::unsetenv("ORVESSA_PIXEL_RATIO");
    // The variable is already unset when this can fail, so the ratio of 2 does not leak into later
    // tests.
    ASSERT_TRUE(made) << made.error();
    window = std::move(*made);
    for (int i = 0; i < 3; ++i)
        window->step();
    calls.clear();
    // The window is twice the logical size in pixels (a point is a pixel here), and the engine
    // lays out for the logical size.
    int w = 0, h = 0;
    SDL_GetWindowSize(window->sdl_window(), &w, &h);
    EXPECT_EQ(w, 1080);
    EXPECT_EQ(h, 1920);
    EXPECT_EQ(engine->viewport().width, 540);
    EXPECT_EQ(engine->viewport().height, 960);
    push_click(300, 174); // the OK button, at (150, 87) logical
    window->step();
    EXPECT_THAT(calls, ElementsAre("tap ok"));
}

TEST_F(WindowFixture, ItsOwnEventsReachTheEngine)
{
    // Press and release are both queued before the step, so a single step sees the whole click.
    push_click(150, 87);
    window->step();
    EXPECT_THAT(calls, ElementsAre("tap ok"));
    EXPECT_TRUE(window->drew_last_step());

    // A click on the field starts editing; the text the keyboard sends arrives whole.
    push_click(250, 250);
    window->step();
    SDL_Event typed{};
    typed.type = SDL_TEXTINPUT;
    // The event holds its text in a fixed array of 32 bytes; "olá" takes 4 in UTF-8, plus the
    // terminator.
    std::strcpy(typed.text.text, "olá");
    push(typed);
    window->step();
    EXPECT_THAT(calls, Contains("typed olá"));
    push_key(SDL_KEYDOWN, SDLK_RETURN);
    window->step();

    // The wheel over the body scrolls it down, through its scrollbar.
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    // In SDL a negative y turns the wheel towards the user, which scrolls down. Nothing fills in
    // the precise value or the pointer position of a synthetic event, so they are set by hand;
    // (250, 500) lies inside the body view.
    wheel.wheel.y = -1;
    wheel.wheel.preciseY = -1;
    wheel.wheel.mouseX = 250;
    wheel.wheel.mouseY = 500;
    push(wheel);
    window->step();
    EXPECT_LT(engine->scene()->find_as<engine::Scrollbar>("body_bar")->value(), 1.0);
    ASSERT_FALSE(calls.empty());
    // rfind from position 0 is a prefix test: the last call must come from the scrollbar, whatever
    // value it reports.
    EXPECT_EQ(calls.back().rfind("moved ", 0), 0u) << calls.back();

    // Press and release go in separate steps, because the held state can only be seen between
    // them.
    push_key(SDL_KEYDOWN, SDLK_ESCAPE);
    window->step();
    EXPECT_TRUE(engine->input().back_key_held());
    push_key(SDL_KEYUP, SDLK_ESCAPE);
    window->step();
    EXPECT_FALSE(engine->input().back_key_held());
}

TEST_F(WindowFixture, TheDeviceModalsAnswerTheKeyboard)
{
    app::Services& services = application->services();
    bool dismissed = false;
    // Both modals are requested before the first step, so the alert and the share sheet are
    // pending together and the keys show which one answers first.
    services.dialogs.alert("Aviso", "Sem conexão", "OK", [&] { dismissed = true; });
    std::optional<Status> shared;
    services.share.share("Lição 1", [&](Status st) { shared = st; });
    window->step();
    ASSERT_TRUE(window->drew_last_step());

    // The alert is on top: Escape presses its one button, and the back key stays up.
    push_key(SDL_KEYDOWN, SDLK_ESCAPE);
    window->step();
    EXPECT_FALSE(engine->input().back_key_held());
    // The key is taken in one step and the answer is checked after a second; the sheet and the
    // prompt below are given two steps as well.
    window->step();
    EXPECT_TRUE(dismissed);

    // Then the share sheet: Enter is "Copiar".
    push_key(SDL_KEYDOWN, SDLK_RETURN);
    window->step();
    window->step();
    ASSERT_TRUE(shared.has_value());
    EXPECT_TRUE(shared->ok());
    // The string belongs to the caller and is released with SDL_free. The check on it is an
    // EXPECT, so a mismatch still reaches that call.
    char* clipboard = SDL_GetClipboardText();
    EXPECT_STREQ(clipboard, "Lição 1");
    SDL_free(clipboard);
}

TEST_F(WindowFixture, TheNotificationPrePromptTakesTheKeysAndEscapeDeclines)
{
    app::Services& services = application->services();
    // A list rather than a single value, so a second answer to the same request would fail the
    // test too.
    std::vector<platform::PermissionStatus> answers;
    auto ask = [&] {
        services.notifications.request_permission(platform::PermissionOption::Alert, true,
                                                  [&](platform::PermissionStatus s, const std::string&) { answers.push_back(s); });
    };
    ask();
    window->step();
    ASSERT_TRUE(window->drew_last_step());
    // Without the prompt up, Escape would go to the screen as the back key, and the checks below
    // would prove nothing about the prompt.
    ASSERT_TRUE(services.notifications.pending_prompt());
    // Behind the prompt the screen takes no keys; Escape is "Agora não".
    push_key(SDL_KEYDOWN, SDLK_ESCAPE);
    window->step();
    window->step();
    EXPECT_FALSE(engine->input().back_key_held());
    EXPECT_FALSE(services.notifications.pending_prompt());
    EXPECT_THAT(answers, ElementsAre(platform::PermissionStatus::Denied));
}

TEST_F(WindowFixture, QuittingFromTheAppIsAFocusLossThenAQuitToo)
{
    application->services().quit.request();
    window->step();
    EXPECT_TRUE(window->quit_requested());
    // The exact match also requires that the loss is reported once, not once for the request and
    // again for the quit.
    EXPECT_THAT(calls, ElementsAre("focus lost"));
}

TEST_F(WindowFixture, ClosingIsAFocusLossThenAQuit)
{
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    // Still false, because the event is only queued; the next step is what reads it.
    EXPECT_FALSE(window->quit_requested());
    window->step();
    EXPECT_TRUE(window->quit_requested());
    EXPECT_THAT(calls, ElementsAre("focus lost"));
    // Once closed, further steps run no frames.
    const auto frames = engine->frame_count();
    window->step();
    EXPECT_EQ(engine->frame_count(), frames);
}

TEST_F(WindowFixture, TheThemeFollowsTheDesktopUntilTheUserChoosesOneWhichIsKept)
{
    test::PrivateSessionBus bus;
    if (!test::have_dbus_daemon())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/deps.sh installs it)";
    ASSERT_FALSE(bus.address.empty());
    // The portal starts at preference 1, which the test expects as dark; 2 is light.
    test::DesktopPortal portal(bus.address, 1);
    ASSERT_TRUE(portal.ready());
    open_window(bus.address);
    EXPECT_TRUE(until_theme(engine::Theme::Dark)) << "the desktop prefers dark";
    portal.change(2);
    EXPECT_TRUE(until_theme(engine::Theme::Light)) << "and then light";

    // Built by hand because push_key sets no modifiers, and the shortcut needs Ctrl.
    SDL_Event ctrl_t{};
    ctrl_t.type = SDL_KEYDOWN;
    ctrl_t.key.state = SDL_PRESSED;
    ctrl_t.key.keysym.sym = SDLK_t;
    ctrl_t.key.keysym.mod = KMOD_LCTRL;
    // Uses up any redraw still owed to the change to light, so the one checked below comes from
    // the shortcut.
    window->step();
    push(ctrl_t);
    window->step();
    EXPECT_EQ(engine->theme(), engine::Theme::Dark);
    EXPECT_TRUE(window->drew_last_step()) << "a new theme is a new picture";
    portal.change(2);
    // Nothing should happen here, so a pass waits out the full time; hence 0.3 s instead of the
    // default 5.
    EXPECT_FALSE(until_theme(engine::Theme::Light, 0.3)) << "the user's choice wins over the desktop";

    // The file is read only after the window is gone, so a choice saved as late as closing counts
    // too.
    window = nullptr;
    EXPECT_THAT(test::read_file(dir / "data" / "window.json"), HasSubstr(R"("theme":"dark")"));
    // The engine outlives the window and would still be dark by itself. With it set to light, and
    // the portal last at 2, a dark theme after reopening can only come from the kept choice.
    engine->set_theme(engine::Theme::Light);
    open_window(bus.address);
    EXPECT_EQ(engine->theme(), engine::Theme::Dark) << "a kept choice, from the first frame";
}

} // namespace
} // namespace orv::frontends::window
