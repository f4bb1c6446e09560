/*
 * Feeds hand-made SDL events to Input and checks what reaches the engine, the view and the hooks,
 * then tests the file that keeps the window's settings. InputFixture loads one scene and connects
 * the hooks to plain members, so a test sends events and compares what was recorded. Recorder
 * writes the scene's handler calls and the keys it hears into one shared list, which shows their
 * order as well as their number. The last tests work on TextScaleFile alone, with background
 * workers or without, and reopen the folder to see what was kept.
 */
#include "frontends/window/input.h"
#include "frontends/window/text_scale.h"

#include "engine/layout.h"
#include "engine/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::frontends::window {
namespace {

using Kind = FrameLayout::Target::Kind;
using ::testing::ElementsAre;

// Records every handler call of the test scene as "handler arg", and every key it hears.
class Recorder : public engine::Behaviour {
public:
    // The list lives in the fixture, so the calls can still be read after a reload has replaced
    // the behaviour.
    explicit Recorder(std::vector<std::string>& calls) : m_calls(calls) {}
    void awake() override
    {
        for (const char* name : {"tap", "typed"})
            bind(name, [this, name](const engine::EventArg& a) { m_calls.push_back(std::string(name) + " " + a.to_string()); });
    }
    bool on_key(const engine::KeyChord& key) override
    {
        m_calls.push_back("key " + engine::to_string(key));
        // Takes whatever key it is given, so a key that is absent from the list did not get as far
        // as the screen.
        return true;
    }

private:
    std::vector<std::string>& m_calls;
};

// What the window's events reach: a button, an input field and a list that scrolls (the engine's
// interaction does the rest, tests/engine/interaction_test.cpp).
constexpr const char* scene_text = R"({
  "widgets": [
    {"name": "Canvas", "rect": [0, 0, 1080, 1920]},
    {"name": "ok_btn", "type": "button", "parent": "Canvas", "rect": [100, 100, 300, 100],
     "on_click": {"handler": "tap", "arg": "ok"}},
    {"name": "name_field", "type": "input_field", "parent": "Canvas", "rect": [100, 600, 600, 80],
     "on_change": {"handler": "typed"}},
    {"name": "list_view", "parent": "Canvas", "rect": [0, 800, 1080, 400], "style": {"scroll": "vertical"}},
    {"name": "far_btn", "type": "button", "parent": "list_view", "rect": [0, 900, 1080, 200]}
  ],
  "behaviours": [{"type": "Recorder"}]
})";

// Motion and button events keep their position in different members of the SDL union, so the type
// decides which one is filled. Coordinates are cut to whole numbers.
SDL_Event mouse(Uint32 type, float x, float y)
{
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.x = static_cast<Sint32>(x);
        e.motion.y = static_cast<Sint32>(y);
    } else {
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = static_cast<Sint32>(x);
        e.button.y = static_cast<Sint32>(y);
    }
    return e;
}

// Fills the whole and the precise amounts alike, so the event reads the same whichever pair is
// used. The position travels in the event itself.
SDL_Event wheel(float x, float y, int notches, int sideways = 0)
{
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = notches;
    e.wheel.preciseY = static_cast<float>(notches);
    e.wheel.x = sideways;
    e.wheel.preciseX = static_cast<float>(sideways);
    e.wheel.mouseX = static_cast<Sint32>(x);
    e.wheel.mouseY = static_cast<Sint32>(y);
    return e;
}

SDL_Event key(Uint32 type, SDL_Keycode sym, Uint16 mod = KMOD_NONE)
{
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

// Typed text and an unfinished composition use different members. strncpy pads a short text with
// zeros, which ends it; the limit is one byte less than the buffer.
SDL_Event text(Uint32 type, const char* typed)
{
    SDL_Event e{};
    e.type = type;
    if (type == SDL_TEXTINPUT)
        std::strncpy(e.text.text, typed, sizeof e.text.text - 1);
    else
        std::strncpy(e.edit.text, typed, sizeof e.edit.text - 1);
    return e;
}

SDL_Event window_event(Uint8 what)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}

// `input` is declared last and so destroyed first: it works on the engine, the view and the
// layout, and its hooks point back into this fixture.
struct InputFixture : ::testing::Test {
    test::TempDir dir{"orvessa-input"};
    engine::MainThreadQueue queue;
    std::vector<std::string> calls;
    engine::Engine engine{engine::EngineOptions{dir.path(), engine::ClockMode::Virtual, 1.0 / 60.0}, queue};
    ViewState view;
    FrameLayout layout;
    std::vector<bool> text_input;
    std::string clipboard;
    std::vector<float> saved_scales;
    // What the key_modifiers hook reports. Wheel and text events carry no modifiers of their own,
    // so tests set this around them; key events bring theirs in `mod`.
    unsigned modifiers = 0;
    std::unique_ptr<Input> input;

    void SetUp() override
    {
        test::write_file(dir / "Probe_Screen.json", scene_text);
        engine.register_behaviour("Recorder", [this](const nlohmann::json&) { return std::make_unique<Recorder>(calls); });
        ASSERT_TRUE(engine.load_scene_now("Probe_Screen").ok());
        // The same size as the scene's Canvas, so at a ratio of 1 a position in the scene is also
        // the pointer's position.
        engine.set_viewport(1080, 1920);
        engine.run_frame();
        InputHooks hooks;
        // Keeps every switch in order, so a test sees a repeated or a missing one, not just the
        // last state.
        hooks.text_input = [this](bool on) { text_input.push_back(on); };
        hooks.clipboard_text = [this] { return clipboard; };
        hooks.set_clipboard_text = [this](const std::string& t) { clipboard = t; };
        hooks.text_scale_changed = [this](float s) { saved_scales.push_back(s); };
        hooks.key_modifiers = [this] { return modifiers; };
        input = std::make_unique<Input>(engine, nullptr, view, layout, std::move(hooks));
        input->set_transform(CanvasTransform::at(1));
        input->sync_scene();
    }

    engine::Widget* w(const char* name) { return engine.scene()->find(name); }
    void click(float x, float y)
    {
        input->handle(mouse(SDL_MOUSEBUTTONDOWN, x, y));
        input->handle(mouse(SDL_MOUSEBUTTONUP, x, y));
    }
    void press_key(SDL_Keycode sym, Uint16 mod = KMOD_NONE)
    {
        input->handle(key(SDL_KEYDOWN, sym, mod));
        input->handle(key(SDL_KEYUP, sym, mod));
    }
    // The cast is unchecked: `name_field` has to stay an input_field in the scene text above.
    const std::string& field_text() { return static_cast<engine::InputField*>(w("name_field"))->text(); }
    // Needs the `scroll` style on `list_view`, since the scroll state is used without a check.
    float list_offset() { return w("list_view")->scroll_state()->offset; }
};

TEST(SdlKeys, TheKeysTheScreensMayHearAreNamedAsTheEngineNamesThem)
{
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        const char* chord; // "" for none
    } cases[] = {
        {SDLK_TAB, KMOD_LSHIFT, "Shift+Tab"},
        {SDLK_KP_ENTER, KMOD_NONE, "Return"},
        {SDLK_LEFT, KMOD_LCTRL | KMOD_RSHIFT, "Ctrl+Shift+Left"},
        {SDLK_v, KMOD_RCTRL, "Ctrl+V"},
        {SDLK_v, KMOD_NONE, ""}, // a letter without Ctrl is text
        {SDLK_EQUALS, KMOD_LCTRL | KMOD_LSHIFT, "Ctrl+plus"}, // Shift is how some layouts reach plus
        {SDLK_KP_PLUS, KMOD_NONE, "plus"},
        {SDLK_KP_MINUS, KMOD_NONE, "minus"},
        {SDLK_0, KMOD_NONE, ""},
        {SDLK_KP_0, KMOD_LCTRL, "Ctrl+0"},
        {SDLK_F5, KMOD_NONE, ""},
    };
    for (const auto& c : cases) {
        SDL_Keysym keysym{};
        keysym.sym = c.sym;
        keysym.mod = c.mod;
        const auto chord = chord_of(keysym);
        // A key without a chord gives an empty optional, shown here as the "" of the table.
        EXPECT_EQ(chord ? engine::to_string(*chord) : std::string(), c.chord) << SDL_GetKeyName(c.sym);
    }
}

TEST_F(InputFixture, ThePointerReachesTheEngineInLogicalPixels)
{
    click(150, 150);
    // At a ratio of 2: on a dense display whose system does not scale the window (a point is a
    // pixel), and on one that gives the window two pixels per point itself.
    input->set_transform(CanvasTransform::at(2), 1, 1);
    // At a ratio of 2 with one pixel per point, 300 / 2 = 150, inside the button that spans 100 to
    // 400 across and 100 to 200 down.
    click(300, 300);
    input->set_transform(CanvasTransform::at(2), 2, 2);
    // Here the window doubles the point itself: 150 * 2 / 2 = 150 again.
    click(150, 150);
    // A canvas scrolled 100 to the right and 50 down shows (150, 150) at (50, 100).
    input->set_transform(CanvasTransform::at(1, 100, 50));
    click(50, 100);
    // Four clicks by three different routes all hit the same button; one that missed would shorten
    // the list.
    EXPECT_THAT(calls, ElementsAre("tap ok", "tap ok", "tap ok", "tap ok"));

    input->set_transform(CanvasTransform::at(1));
    input->handle(mouse(SDL_MOUSEMOTION, 150, 150));
    EXPECT_EQ(engine.interaction().hovered(), w("ok_btn"));
    // Once the pointer has left the window no motion arrives to clear the hover, so the leave
    // event has to do it.
    input->handle(window_event(SDL_WINDOWEVENT_LEAVE));
    EXPECT_EQ(engine.interaction().hovered(), nullptr);
    // Only the left button presses.
    SDL_Event right = mouse(SDL_MOUSEBUTTONDOWN, 150, 150);
    right.button.button = SDL_BUTTON_RIGHT;
    input->handle(right);
    EXPECT_EQ(engine.interaction().pressed(), nullptr);
}

TEST_F(InputFixture, TheWheelScrollsWhatTheEngineScrollsAndElseTheCanvas)
{
    // (500, 900) lies in the list, which covers 800 to 1200 down. One notch towards the user moves
    // it by 60.
    input->handle(wheel(500, 900, -1));
    EXPECT_EQ(list_offset(), 60);
    SDL_Event flipped = wheel(500, 900, 1);
    // A flipped wheel reports the opposite sign, so +1 here means the same as -1 above and adds
    // another 60.
    flipped.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    input->handle(flipped);
    EXPECT_EQ(list_offset(), 120);
    // Over nothing that scrolls, the wheel moves the canvas (which the window keeps in bounds),
    // sideways with Shift.
    const auto before = view.revision;
    // At (500, 100) the pointer is right of the button, which ends at 400, and far above the list.
    input->handle(wheel(500, 100, -1));
    EXPECT_EQ(view.canvas_scroll_y, 60);
    modifiers = KMOD_LSHIFT;
    input->handle(wheel(500, 100, -2));
    modifiers = 0;
    // Two notches of 60 go to x because the hook reports Shift.
    EXPECT_EQ(view.canvas_scroll_x, 120);
    EXPECT_GT(view.revision, before);
    // The list has not moved since its own two events, so the canvas took these.
    EXPECT_EQ(list_offset(), 120);
}

TEST_F(InputFixture, TextGoesToTheFieldBeingEditedAndTheWindowsTextInputFollowsIt)
{
    // It must leave no trace: a `typed` call from it would show up in the list compared at the
    // end.
    input->handle(text(SDL_TEXTINPUT, "perdido")); // nothing edited
    click(200, 640);
    EXPECT_THAT(text_input, ElementsAre(true));
    input->handle(text(SDL_TEXTEDITING, "a"));
    ASSERT_TRUE(engine.interaction().editing());
    // A composition is held apart from the text of the field, so it causes no `typed` call until
    // it is committed.
    EXPECT_EQ(engine.interaction().editing()->composition, "a");
    input->handle(text(SDL_TEXTINPUT, "ação"));
    // Shortcuts are keys, not text: some platforms also report Ctrl+V as the text "v".
    modifiers = KMOD_LCTRL;
    input->handle(text(SDL_TEXTINPUT, "v"));
    modifiers = 0;
    // The field's keys come through the engine: Backspace edits (no back key), Ctrl+C copies to
    // the window's clipboard.
    press_key(SDLK_BACKSPACE);
    EXPECT_FALSE(engine.input().back_key_held());
    press_key(SDLK_a, KMOD_LCTRL);
    press_key(SDLK_c, KMOD_LCTRL);
    // Backspace removed the whole last character of `ação`, and Ctrl+A with Ctrl+C then copied the
    // three that remain.
    EXPECT_EQ(clipboard, "açã");
    press_key(SDLK_RETURN);
    EXPECT_THAT(text_input, ElementsAre(true, false));
    // The exact list also shows what is absent: neither the composition, nor the `v`, nor the keys
    // the field used itself. Return is the one key that goes on to the screen.
    EXPECT_THAT(calls, ElementsAre("typed ação", "typed açã", "key Return")) << "Return ends the editing and submits";
}

TEST_F(InputFixture, EscapeHoldsTheBackKeyUntilItComesUpOrTheWindowLosesTheFocus)
{
    input->handle(key(SDL_KEYDOWN, SDLK_ESCAPE));
    engine.run_frame();
    EXPECT_TRUE(engine.input().back_key_held());
    input->handle(key(SDL_KEYUP, SDLK_ESCAPE));
    EXPECT_FALSE(engine.input().back_key_held());
    // With no field being edited, Backspace acts as the back key just as Escape does.
    input->handle(key(SDL_KEYDOWN, SDLK_BACKSPACE));
    engine.run_frame();
    input->handle(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
    EXPECT_FALSE(engine.input().back_key_held()) << "its key-up goes to another window";
    EXPECT_FALSE(input->close_requested());
    input->handle(window_event(SDL_WINDOWEVENT_CLOSE));
    // The event sets a flag for the owner of the loop to read; Input goes on working.
    EXPECT_TRUE(input->close_requested());
}

TEST_F(InputFixture, TheDeviceModalsTakeThePointerAndTheKeysBeforeTheScreen)
{
    // The advert banner blocks the clicks aimed under it, yet the screen keeps its keys.
    layout.targets.push_back({Kind::ModalBlocker, Rect{0, 0, 1080, 260}});
    click(150, 150);
    EXPECT_TRUE(calls.empty());
    input->handle(key(SDL_KEYDOWN, SDLK_ESCAPE));
    EXPECT_TRUE(engine.input().back_key_held());
    input->handle(key(SDL_KEYUP, SDLK_ESCAPE));
    engine.run_frame();
    // An alert takes them all, the wheel too; the text scale still answers.
    layout.targets.push_back({Kind::ModalBlocker, Rect{0, 0, 1080, 1920}});
    layout.targets.push_back({Kind::AlertButton, Rect{300, 900, 480, 120}});
    input->handle(key(SDL_KEYDOWN, SDLK_ESCAPE));
    input->handle(key(SDL_KEYDOWN, SDLK_TAB));
    input->handle(wheel(500, 900, -1));
    EXPECT_FALSE(engine.input().back_key_held());
    EXPECT_EQ(engine.focused(), nullptr);
    EXPECT_EQ(list_offset(), 0);
    press_key(SDLK_EQUALS, KMOD_LCTRL);
    // Ctrl and = still takes one step up from 1 and saves it, yet the screen hears no key, as the
    // empty list below shows.
    EXPECT_THAT(saved_scales, ElementsAre(1.1f));
    EXPECT_TRUE(calls.empty());
    // Gone with a new scene's frame layout.
    ASSERT_TRUE(engine.load_scene_now("Probe_Screen").ok());
    // True reports that the scene has changed. The targets belonged to the old scene's picture, so
    // they are cleared before a click can land on them.
    EXPECT_TRUE(input->sync_scene());
    EXPECT_TRUE(layout.targets.empty());
}

TEST_F(InputFixture, WhatTheEngineCopiesGoesToTheWindowsClipboardWhileTheWindowLives)
{
    engine.clipboard().set_text("Gn 1:1");
    EXPECT_EQ(clipboard, "Gn 1:1");
    // The engine outlives the Input, so the link to the window's clipboard has to be cut here; the
    // later text must not arrive through it.
    input.reset();
    engine.clipboard().set_text("other");
    EXPECT_EQ(clipboard, "Gn 1:1");
}

TEST_F(InputFixture, TheTextScaleStepsWithinItsBoundsAndIsKeptAcrossRuns)
{
    engine::WorkerPool workers(queue, 1);
    auto file = std::make_unique<TextScaleFile>(dir / "data", &workers);
    EXPECT_EQ(file->load(), 1); // no file yet
    // The old Input goes first. A direct assignment would build the new one while the old one was
    // still connected to the same engine.
    input = nullptr;
    InputHooks hooks;
    hooks.text_scale_changed = [&](float s) { file->save(s); };
    input = std::make_unique<Input>(engine, nullptr, view, layout, std::move(hooks));

    press_key(SDLK_EQUALS, KMOD_LCTRL);
    press_key(SDLK_KP_PLUS, KMOD_RCTRL);
    // Two steps up, from the main key and from the keypad: 1 * 1.1 * 1.1 = 1.21.
    EXPECT_FLOAT_EQ(engine.text_scale(), 1.21f);
    // Twenty steps are more than it takes to reach the bound, so the last ones must leave the
    // scale where it is.
    for (int i = 0; i < 20; ++i)
        press_key(SDLK_MINUS, KMOD_LCTRL);
    EXPECT_FLOAT_EQ(engine.text_scale(), engine::min_text_scale);
    // Ctrl+0 goes back to 1, not to the value before the steps down, so one step up gives 1.1.
    press_key(SDLK_0, KMOD_LCTRL);
    press_key(SDLK_EQUALS, KMOD_LCTRL);
    EXPECT_FLOAT_EQ(engine.text_scale(), 1.1f);

    // Closing finishes the save still queued; the next run starts at that scale.
    file = nullptr;
    EXPECT_FLOAT_EQ(TextScaleFile(dir / "data", nullptr).load(), 1.1f);

    engine::MemorySink log;
    auto attached = engine::log().attach(log);
    // In turn: JSON that is cut off, a value that is not an object, a scale of the wrong type, and
    // one out of range. Each falls back to 1 instead of failing the start.
    for (const char* corrupt : {"{\"text_scale\": ", "[1.5]", "{\"text_scale\": \"big\"}", "{\"text_scale\": 40}"}) {
        test::write_file(dir / "data" / "window.json", corrupt);
        EXPECT_EQ(TextScaleFile(dir / "data", nullptr).load(), 1) << corrupt;
    }
    EXPECT_TRUE(log.contains("window.json"));
}

TEST(TextScaleFile, ASaveNeverWaitsForTheWriteUnderWayAndTheNewestScaleIsTheLastWritten)
{
    test::TempDir dir{"orvessa-text-scale"};
    engine::MainThreadQueue queue;
    // With two workers a second write could begin beside the stuck one, so the order of the writes
    // cannot rest on there being a single thread.
    engine::WorkerPool workers(queue, 2);
    std::mutex mutex;
    std::condition_variable changed;
    // All three flags are read and written under the mutex, as is the list of scales.
    bool writing = false, release = false, saved = false;
    std::vector<float> written;
    // The first write stops half-way, as one stuck in fsync on a slow disk would.
    auto writer = [&](const std::filesystem::path& file, const WindowSettings& settings) -> Status {
        {
            std::unique_lock lock(mutex);
            written.push_back(settings.text_scale);
            writing = true;
            changed.notify_all();
            // Waiting gives the mutex back, so the test can go on meanwhile. `release` stays true
            // once set, and later writes pass straight through.
            changed.wait(lock, [&] { return release; });
        }
        return write_window_settings(file, settings);
    };
    {
        // The inner scope ends the file before `written` is read without the lock: its destructor
        // finishes the saves that are still queued.
        TextScaleFile file(dir.path(), &workers, writer);
        file.save(1.1f);
        {
            std::unique_lock lock(mutex);
            // Makes sure the first write has begun, so that the next two saves really meet one
            // under way.
            changed.wait(lock, [&] { return writing; });
        }
        // Lets the write go on after a while if save() waits for it, so that the fault fails the
        // test rather than hanging it.
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return saved; });
            release = true;
            changed.notify_all();
        });
        file.save(1.21f);
        file.save(1.331f);
        {
            std::lock_guard lock(mutex);
            // `release` is set by the watchdog alone, which waits for `saved` or ten seconds.
            // Finding it still false means both saves came back by themselves.
            EXPECT_FALSE(release) << "save() waited for the write under way";
            saved = true;
        }
        changed.notify_all();
        // Joined inside the scope, because the stuck write needs the watchdog's release before the
        // file can finish.
        watchdog.join();
    }
    EXPECT_EQ(written.front(), 1.1f);
    // Just the first and the last write are fixed. 1.21 may be written in between or skipped, as a
    // newer scale had already replaced it.
    EXPECT_EQ(written.back(), 1.331f);
    EXPECT_EQ(TextScaleFile(dir.path(), nullptr).load(), 1.331f) << "the newest scale is the one kept";
}

TEST(TextScaleFile, KeepsTheChosenThemeBesideTheScaleAndReadsAnOlderFileWithoutOne)
{
    test::TempDir dir{"orvessa-window-theme"};
    const auto file = dir / "window.json";
    test::write_file(file, R"({"text_scale": 1.21})"); // as runs before themes wrote it
    {
        TextScaleFile settings(dir.path(), nullptr);
        EXPECT_EQ(settings.load_settings(), (WindowSettings{1.21f, std::nullopt})) << "the desktop's theme";
        settings.save_theme(engine::Theme::Sepia);
        // A second object reads the folder while the first is still alive, so without workers a
        // save has to be on disk when it returns.
        EXPECT_EQ(TextScaleFile(dir.path(), nullptr).load_settings(), (WindowSettings{1.21f, engine::Theme::Sepia}))
            << "a theme saved keeps the scale read";
        settings.save(1.5f);
    }
    EXPECT_EQ(TextScaleFile(dir.path(), nullptr).load_settings(), (WindowSettings{1.5f, engine::Theme::Sepia}))
        << "a scale saved keeps the theme";

    engine::MemorySink log;
    auto attached = engine::log().attach(log);
    // The scale of 1.5 is valid in both rows, yet it is dropped together with the bad theme: one
    // wrong field sends the whole file back to the defaults.
    for (const char* broken : {R"({"text_scale": 1.5, "theme": "blue"})", R"({"text_scale": 1.5, "theme": 2})"}) {
        test::write_file(file, broken);
        EXPECT_EQ(TextScaleFile(dir.path(), nullptr).load_settings(), WindowSettings{}) << broken;
    }
    EXPECT_TRUE(log.contains("\"theme\" that is not"));
}

} // namespace
} // namespace orv::frontends::window
