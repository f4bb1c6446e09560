#include "frontends/window/input.h"
#include "frontends/window/text_scale.h"

#include "../../engine/half_em_measurer.h"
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

// Records every handler call of the test scene as "handler arg".
class Recorder : public engine::Behaviour {
public:
    explicit Recorder(std::vector<std::string>& calls) : m_calls(calls) {}
    void awake() override
    {
        for (const char* name : {"tap", "picked", "typed", "moved"})
            bind(name, [this, name](const engine::EventArg& a) { m_calls.push_back(std::string(name) + " " + a.to_string()); });
    }
    bool on_key(const engine::KeyChord& key) override
    {
        m_calls.push_back("key " + engine::to_string(key));
        return true;
    }

private:
    std::vector<std::string>& m_calls;
};

// A screen with one of each thing the input side handles: buttons side by side and below, a
// dropdown, an input field, a scroll view of its own and one that follows a scrollbar.
constexpr const char* scene_text = R"({
  "widgets": [
    {"name": "Canvas", "rect": [0, 0, 1080, 1920]},
    {"name": "ok_btn", "type": "button", "parent": "Canvas", "rect": [100, 100, 300, 100],
     "on_click": {"handler": "tap", "arg": "ok"}},
    {"name": "other_btn", "type": "button", "parent": "Canvas", "rect": [500, 100, 300, 100],
     "on_click": {"handler": "tap", "arg": "other"}},
    {"name": "low_btn", "type": "button", "parent": "Canvas", "rect": [100, 300, 300, 100],
     "on_click": {"handler": "tap", "arg": "low"}},
    {"name": "choice_dd", "type": "dropdown", "parent": "Canvas", "rect": [100, 450, 400, 80],
     "options": ["um", "dois", "três"], "on_change": {"handler": "picked"}},
    {"name": "name_field", "type": "input_field", "parent": "Canvas", "rect": [100, 600, 600, 80],
     "on_change": {"handler": "typed"}},
    {"name": "list_view", "parent": "Canvas", "rect": [0, 800, 1080, 400], "style": {"scroll": "vertical"}},
    {"name": "item_btn", "type": "button", "parent": "list_view", "rect": [0, 0, 1080, 200],
     "on_click": {"handler": "tap", "arg": "item"}},
    {"name": "far_btn", "type": "button", "parent": "list_view", "rect": [0, 900, 1080, 200],
     "on_click": {"handler": "tap", "arg": "far"}},
    {"name": "verse_txt", "type": "label", "parent": "list_view", "rect": [0, 250, 1080, 100],
     "text": "alpha beta gamma", "style": {"selectable": true, "font_size": 20}},
    {"name": "body_view", "parent": "Canvas", "rect": [0, 1300, 1000, 500], "style": {"scroll": "vertical"}},
    {"name": "body_bar", "type": "scrollbar", "parent": "Canvas", "rect": [1020, 1300, 60, 500],
     "on_change": {"handler": "moved"}},
    {"name": "pages_pdf", "type": "pdf_viewer", "parent": "Canvas", "rect": [0, 0, 1080, 1920], "active": false},
    {"name": "notice_panel", "parent": "Canvas", "rect": [50, 50, 450, 200], "active": false,
     "style": {"background": "surface"}},
    {"name": "notice_close_btn", "type": "button", "parent": "notice_panel", "rect": [300, 150, 100, 40],
     "on_click": {"handler": "tap", "arg": "close"}},
    {"name": "format_panel", "parent": "Canvas", "active": false,
     "layout": {"left": 540, "top": 280, "width": 500, "height": 150, "modal": true}, "style": {"background": "surface"}},
    {"name": "format_a_btn", "type": "button", "parent": "format_panel", "rect": [20, 20, 200, 100],
     "on_click": {"handler": "tap", "arg": "a"}},
    {"name": "format_b_btn", "type": "button", "parent": "format_panel", "rect": [260, 20, 200, 100],
     "on_click": {"handler": "tap", "arg": "b"}},
    {"name": "confirm_panel", "parent": "format_panel", "active": false,
     "layout": {"left": 0, "top": 0, "width": 240, "height": 150, "modal": true}, "style": {"background": "surface"}},
    {"name": "confirm_btn", "type": "button", "parent": "confirm_panel", "rect": [20, 20, 200, 100],
     "on_click": {"handler": "tap", "arg": "confirm"}}
  ],
  "behaviours": [{"type": "Recorder"}]
})";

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

SDL_Event wheel(float x, float y, int notches)
{
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = notches;
    e.wheel.preciseY = static_cast<float>(notches);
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

SDL_Event text(const char* typed)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, typed, sizeof e.text.text - 1);
    return e;
}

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
    unsigned modifiers = 0;
    // The shape of the PDF page the renderer would have drawn: height over width.
    float pdf_aspect = 1.5f;
    std::unique_ptr<Input> input;

    void SetUp() override
    {
        test::write_file(dir / "Probe_Screen.json", scene_text);
        engine.register_behaviour("Recorder", [this](const nlohmann::json&) { return std::make_unique<Recorder>(calls); });
        ASSERT_TRUE(engine.load_scene_now("Probe_Screen").ok());
        engine.run_frame();
        InputHooks hooks;
        hooks.text_input = [this](bool on) { text_input.push_back(on); };
        hooks.clipboard_text = [this] { return clipboard; };
        hooks.set_clipboard_text = [this](const std::string& t) { clipboard = t; };
        hooks.text_scale_changed = [this](float s) { saved_scales.push_back(s); };
        hooks.key_modifiers = [this] { return modifiers; };
        input = std::make_unique<Input>(engine, nullptr, view, layout, std::move(hooks));
        input->set_transform(CanvasTransform::at(1));
        input->sync_scene();
        text_input.clear();
        draw();
    }

    engine::Widget* w(const char* name) { return engine.scene()->find(name); }

    // What a renderer would have put where: every widget where the engine laid it out in a
    // 1080x1920 window, one target per interactive widget, and the two scroll areas: the list's
    // as the engine has it, and one for the body that follows the scrollbar beside it.
    void draw()
    {
        engine.set_viewport(1080, 1920);
        engine.lay_out();
        layout.clear();
        for (const auto& owned : engine.scene()->widgets()) {
            engine::Widget* widget = owned.get();
            if (!widget->active_in_hierarchy())
                continue;
            const engine::Geometry& g = widget->geometry();
            const Rect visible = g.visible ? *g.visible : Rect{g.frame.x, g.frame.y, 0, 0};
            layout.widgets.push_back({widget, g.frame, visible, g.layer});
            const auto t = widget->type();
            if ((t == engine::WidgetType::Button || t == engine::WidgetType::Dropdown ||
                 t == engine::WidgetType::InputField || t == engine::WidgetType::Scrollbar) &&
                visible.h > 0)
                layout.targets.push_back({Kind::Widget, widget, -1, visible});
        }
        if (const engine::ScrollState* list = w("list_view")->scroll_state())
            layout.scroll_areas.push_back(
                {w("list_view"), nullptr, list->viewport, list->content, list->max_offset, list->offset, {}});
        const auto* bar = static_cast<const engine::Scrollbar*>(w("body_bar"));
        const float body_max = 1500;
        const float thumb_y = 1300 + static_cast<float>(1.0 - bar->value()) * (500 - 100);
        layout.scroll_areas.push_back({w("body_view"), bar, Rect{0, 1300, 1000, 500}, 2000, body_max,
                                       static_cast<float>(1.0 - bar->value()) * body_max, Rect{1020, thumb_y, 60, 100}});
        // The viewer shows its page above a bar of controls 110 high.
        if (const auto* pdf = static_cast<const engine::PdfViewer*>(w("pages_pdf")); pdf->active_in_hierarchy()) {
            const auto found = view.pdf.find(pdf);
            const float zoom = found != view.pdf.end() ? found->second.zoom : 1;
            layout.pdf_pages.push_back({pdf, Rect{0, 0, 1080, 1810}, 1080 * zoom, 1080 * zoom * pdf_aspect});
        }
        if (view.open_dropdown) {
            layout.dropdown_list = Rect{100, 530, 400, 240};
            for (int i = 0; i < 3; ++i)
                layout.targets.push_back({Kind::DropdownOption, view.open_dropdown, i,
                                          Rect{100, 530 + 80.0f * static_cast<float>(i), 400, 80}});
        }
    }

    void send(const SDL_Event& e)
    {
        input->handle(e);
        draw();
    }
    void click(float x, float y)
    {
        send(mouse(SDL_MOUSEBUTTONDOWN, x, y));
        send(mouse(SDL_MOUSEBUTTONUP, x, y));
    }
    void press_key(SDL_Keycode sym, Uint16 mod = KMOD_NONE)
    {
        send(key(SDL_KEYDOWN, sym, mod));
        send(key(SDL_KEYUP, sym, mod));
    }
    const std::string& field_text() { return static_cast<engine::InputField*>(w("name_field"))->text(); }
    float list_offset()
    {
        const engine::ScrollState* list = w("list_view")->scroll_state();
        return list ? list->offset : -1;
    }
};

TEST_F(InputFixture, AClickIsAPressAndAReleaseOnTheSameTarget)
{
    click(150, 150);
    // Pressed on one button, released on its neighbour: nothing.
    send(mouse(SDL_MOUSEBUTTONDOWN, 150, 150));
    EXPECT_EQ(view.pressed, w("ok_btn"));
    send(mouse(SDL_MOUSEMOTION, 600, 150));
    EXPECT_EQ(view.pressed, nullptr);
    send(mouse(SDL_MOUSEBUTTONUP, 600, 150));
    EXPECT_EQ(view.pressed, nullptr);
    // Released on empty canvas: nothing either.
    send(mouse(SDL_MOUSEBUTTONDOWN, 600, 150));
    send(mouse(SDL_MOUSEBUTTONUP, 950, 150));
    click(600, 150);
    EXPECT_THAT(calls, ElementsAre("tap ok", "tap other"));

    // The pointer's position maps from window points to logical pixels at a ratio of 2: on a
    // dense display whose system does not scale the window (a point is a pixel), and on one that
    // gives the window two pixels per point itself.
    input->set_transform(CanvasTransform::at(2), 1, 1);
    click(300, 300);
    input->set_transform(CanvasTransform::at(2), 2, 2);
    click(150, 150);
    // A canvas scrolled 100 to the right and 50 down shows (150, 150) at (50, 100).
    input->set_transform(CanvasTransform::at(1, 100, 50));
    click(50, 100);
    EXPECT_THAT(calls, ElementsAre("tap ok", "tap other", "tap ok", "tap ok", "tap ok"));

    const auto before = view.revision;
    input->set_transform(CanvasTransform::at(1));
    send(mouse(SDL_MOUSEMOTION, 150, 350));
    EXPECT_EQ(view.hovered, w("low_btn"));
    EXPECT_GT(view.revision, before);
}

TEST_F(InputFixture, APanelOverAButtonHidesItFromThePointerAndTheKeyboard)
{
    w("notice_panel")->set_active(true);
    draw();
    send(key(SDL_KEYDOWN, SDLK_TAB));
    EXPECT_EQ(engine.focused(), w("other_btn"));
    send(key(SDL_KEYDOWN, SDLK_TAB));
    EXPECT_EQ(engine.focused(), w("notice_close_btn"));
    click(150, 150);
    click(400, 220); // the panel's own button, on top of it
    EXPECT_THAT(calls, ElementsAre("tap close"));
}

TEST_F(InputFixture, AModalPanelKeepsThePointerAndTheKeyboardInsideIt)
{
    send(key(SDL_KEYDOWN, SDLK_TAB));
    ASSERT_EQ(engine.focused(), w("ok_btn"));
    // A panel opens over the screen, as the format panel does over the lessons.
    w("format_panel")->set_active(true);
    draw();
    // Enter on the focus left behind it presses nothing there (it used to open another lesson),
    // nor does a click there, and the list behind it does not scroll.
    press_key(SDLK_RETURN);
    press_key(SDLK_SPACE);
    click(150, 150);
    send(wheel(500, 900, -1));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(list_offset(), 0);
    // Tab goes into the panel and round inside it, both ways.
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        send(key(SDL_KEYDOWN, SDLK_TAB));
        seen.push_back(engine.focused() ? engine.focused()->name() : "");
    }
    EXPECT_THAT(seen, ElementsAre("format_a_btn", "format_b_btn", "format_a_btn"));
    send(key(SDL_KEYDOWN, SDLK_TAB, KMOD_LSHIFT));
    EXPECT_EQ(engine.focused(), w("format_b_btn"));
    send(key(SDL_KEYDOWN, SDLK_TAB, KMOD_LSHIFT));
    EXPECT_EQ(engine.focused(), w("format_a_btn"));
    press_key(SDLK_RETURN);
    click(560 + 260, 300 + 20); // format_b_btn
    EXPECT_THAT(calls, ElementsAre("tap a", "tap b"));
    // A panel over the panel takes the keyboard and the pointer in its turn.
    w("confirm_panel")->set_active(true);
    draw();
    for (int i = 0; i < 2; ++i) {
        send(key(SDL_KEYDOWN, SDLK_TAB));
        EXPECT_EQ(engine.focused(), w("confirm_btn"));
    }
    click(560 + 260, 300 + 20);
    press_key(SDLK_RETURN);
    EXPECT_THAT(calls, ElementsAre("tap a", "tap b", "tap confirm"));
    w("confirm_panel")->set_active(false);
    // Closed, the screen's order is back.
    w("format_panel")->set_active(false);
    draw();
    send(key(SDL_KEYDOWN, SDLK_TAB));
    EXPECT_EQ(engine.focused(), w("ok_btn"));
}

TEST_F(InputFixture, AnInertButtonIsSkippedByTheFocusAndPressesNothing)
{
    w("other_btn")->set_disabled(true);
    draw();
    send(key(SDL_KEYDOWN, SDLK_TAB));
    send(key(SDL_KEYDOWN, SDLK_TAB));
    EXPECT_EQ(engine.focused(), w("low_btn"));
    send(mouse(SDL_MOUSEMOTION, 600, 150));
    EXPECT_EQ(view.hovered, nullptr);
    send(mouse(SDL_MOUSEBUTTONDOWN, 600, 150));
    EXPECT_EQ(view.pressed, nullptr);
    send(mouse(SDL_MOUSEBUTTONUP, 600, 150));
    EXPECT_TRUE(calls.empty());
    // Made inert while it has the focus (the last day's button once pressed): the focus is
    // dropped, so Enter presses nothing (the screen hears it), and Tab goes on to its neighbour.
    send(key(SDL_KEYDOWN, SDLK_TAB, KMOD_LSHIFT));
    ASSERT_EQ(engine.focused(), w("ok_btn"));
    w("ok_btn")->set_disabled(true);
    draw();
    EXPECT_EQ(engine.focused(), nullptr);
    press_key(SDLK_RETURN);
    EXPECT_THAT(calls, ElementsAre("key Return"));
    send(key(SDL_KEYDOWN, SDLK_TAB));
    EXPECT_EQ(engine.focused(), w("low_btn"));
}

TEST_F(InputFixture, DraggingTheContentScrollsItAndFiresNoClick)
{
    send(mouse(SDL_MOUSEBUTTONDOWN, 500, 900));
    send(mouse(SDL_MOUSEMOTION, 500, 895)); // a tremor is still a tap
    EXPECT_EQ(list_offset(), 0);
    send(mouse(SDL_MOUSEMOTION, 500, 800));
    EXPECT_EQ(list_offset(), 100);
    send(mouse(SDL_MOUSEMOTION, 500, -2000)); // past the end: held at the largest offset
    EXPECT_EQ(list_offset(), 700);
    send(mouse(SDL_MOUSEBUTTONUP, 500, 1100));
    EXPECT_TRUE(calls.empty());

    // The view that follows a scrollbar moves through the bar, whose event fires.
    send(mouse(SDL_MOUSEBUTTONDOWN, 500, 1500));
    send(mouse(SDL_MOUSEMOTION, 500, 1200));
    send(mouse(SDL_MOUSEBUTTONUP, 500, 1200));
    EXPECT_DOUBLE_EQ(static_cast<engine::Scrollbar*>(w("body_bar"))->value(), 0.8);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "moved 0.8");

    // Dragging the thumb to the bottom of its track scrolls the view to its end.
    calls.clear();
    const Rect thumb = layout.scroll_areas[1].thumb;
    send(mouse(SDL_MOUSEBUTTONDOWN, 1040, thumb.y + 10));
    EXPECT_EQ(view.dragging_scroll, w("body_view"));
    send(mouse(SDL_MOUSEMOTION, 1040, 1900));
    send(mouse(SDL_MOUSEBUTTONUP, 1040, 1900));
    EXPECT_EQ(view.dragging_scroll, nullptr);
    EXPECT_DOUBLE_EQ(static_cast<engine::Scrollbar*>(w("body_bar"))->value(), 0.0);
    EXPECT_EQ(calls.back(), "moved 0");
}

TEST_F(InputFixture, APressOnSelectableTextSelectsInItInsteadOfScrolling)
{
    engine.set_text_measurer(std::make_shared<test::HalfEmMeasurer>());
    draw();
    // The text lies at 1050 in the window; its characters are 10 px wide.
    auto& verse = *static_cast<engine::Label*>(w("verse_txt"));
    send(mouse(SDL_MOUSEBUTTONDOWN, 30, 1055));
    send(mouse(SDL_MOUSEMOTION, 100, 990)); // above the text: its first line still
    send(mouse(SDL_MOUSEBUTTONUP, 100, 990));
    EXPECT_EQ(list_offset(), 0);
    EXPECT_EQ(verse.selection().range(), (engine::TextRange{3, 10}));
    press_key(SDLK_c, KMOD_CTRL);
    EXPECT_EQ(engine.clipboard().text(), "ha beta");
    // A double click takes the word; the content around it still scrolls by a drag elsewhere.
    SDL_Event twice = mouse(SDL_MOUSEBUTTONDOWN, 130, 1060);
    twice.button.clicks = 2;
    send(twice);
    send(mouse(SDL_MOUSEBUTTONUP, 130, 1060));
    EXPECT_EQ(verse.selection().range(), (engine::TextRange{11, 16}));
    send(mouse(SDL_MOUSEBUTTONDOWN, 500, 900));
    send(mouse(SDL_MOUSEMOTION, 500, 800));
    send(mouse(SDL_MOUSEBUTTONUP, 500, 800));
    EXPECT_EQ(list_offset(), 100);
    EXPECT_TRUE(calls.empty());
}

TEST_F(InputFixture, TheWheelScrollsTheViewUnderThePointerWithinItsBounds)
{
    struct Case {
        int notches;
        float offset;
    } cases[] = {{-1, 60}, {-2, 180}, {-100, 700}, {1, 640}, {100, 0}};
    for (const auto& c : cases) {
        send(wheel(500, 900, c.notches));
        EXPECT_EQ(list_offset(), c.offset) << c.notches;
    }
    // Over nothing that scrolls, the wheel moves the canvas (which the window keeps in bounds).
    send(wheel(500, 100, -1));
    EXPECT_EQ(list_offset(), 0);
    EXPECT_EQ(view.canvas_scroll_y, 60);

    send(wheel(500, 1500, -3));
    EXPECT_NEAR(static_cast<engine::Scrollbar*>(w("body_bar"))->value(), 1 - 180.0 / 1500, 1e-9);
    send(wheel(500, 1500, 50));
    EXPECT_DOUBLE_EQ(static_cast<engine::Scrollbar*>(w("body_bar"))->value(), 1.0);
}

TEST_F(InputFixture, TabWalksTheFocusInReadingOrderAndEnterActivatesIt)
{
    const std::vector<std::string> expected = {"ok_btn", "other_btn", "low_btn", "choice_dd",
                                               "name_field", "item_btn", "far_btn"};
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        send(key(SDL_KEYDOWN, SDLK_TAB));
        seen.push_back(engine.focused() ? engine.focused()->name() : "");
    }
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(engine.focus_ring_shown());
    // far_btn lay below the view's bottom edge: reaching it scrolled it into sight.
    EXPECT_EQ(list_offset(), 700);

    send(key(SDL_KEYDOWN, SDLK_TAB));
    EXPECT_EQ(engine.focused(), w("ok_btn"));
    send(key(SDL_KEYDOWN, SDLK_TAB, KMOD_LSHIFT));
    EXPECT_EQ(engine.focused(), w("far_btn"));
    send(key(SDL_KEYDOWN, SDLK_TAB, KMOD_LSHIFT));
    press_key(SDLK_RETURN);
    press_key(SDLK_SPACE);
    EXPECT_THAT(calls, ElementsAre("tap item", "tap item"));
    // The mouse hides the ring again.
    click(600, 150);
    EXPECT_FALSE(engine.focus_ring_shown());
}

TEST_F(InputFixture, WhatTheEngineCopiesGoesToTheWindowsClipboardWhileTheWindowLives)
{
    engine.clipboard().set_text("Gn 1:1");
    EXPECT_EQ(clipboard, "Gn 1:1");
    input.reset();
    engine.clipboard().set_text("other");
    EXPECT_EQ(clipboard, "Gn 1:1");
}

TEST_F(InputFixture, KeysTheWindowDoesNotUseGoToTheScreen)
{
    // Nothing focused takes Enter, nothing in the window takes the arrows across or Home; text
    // and the window's own shortcuts (Ctrl+T turns the theme, Ctrl+plus the text) stay in the window.
    press_key(SDLK_RETURN);
    press_key(SDLK_RIGHT, KMOD_LSHIFT);
    press_key(SDLK_HOME);
    press_key(SDLK_c, KMOD_RCTRL);
    press_key(SDLK_a);
    press_key(SDLK_EQUALS, KMOD_LCTRL);
    press_key(SDLK_t, KMOD_LCTRL);
    EXPECT_THAT(calls, ElementsAre("key Return", "key Shift+Right", "key Home", "key Ctrl+C"));

    // The arrows and the page keys scroll while the view can move; at its end the screen hears them.
    calls.clear();
    for (int i = 0; i < 2; ++i)
        press_key(SDLK_PAGEDOWN);
    EXPECT_EQ(list_offset(), 700);
    EXPECT_TRUE(calls.empty());
    press_key(SDLK_PAGEDOWN);
    press_key(SDLK_DOWN);
    press_key(SDLK_UP);
    EXPECT_LT(list_offset(), 700);
    EXPECT_THAT(calls, ElementsAre("key PageDown", "key Down"));
}

TEST_F(InputFixture, EscapeAndBackspaceHoldTheBackKeyUnlessAListOrAFieldTakesThem)
{
    // A tap taken in whole between two frames still reaches one frame as held.
    send(key(SDL_KEYDOWN, SDLK_ESCAPE));
    EXPECT_TRUE(engine.input().back_key_held());
    send(key(SDL_KEYUP, SDLK_ESCAPE));
    EXPECT_TRUE(engine.input().back_key_held()) << "no frame has seen it yet";
    input->frame_ran();
    EXPECT_FALSE(engine.input().back_key_held());
    input->frame_ran();
    EXPECT_FALSE(engine.input().back_key_held());
    // Held across frames, it is let go as the key comes up.
    send(key(SDL_KEYDOWN, SDLK_BACKSPACE));
    input->frame_ran();
    EXPECT_TRUE(engine.input().back_key_held());
    send(key(SDL_KEYUP, SDLK_BACKSPACE));
    EXPECT_FALSE(engine.input().back_key_held());

    // The advert banner blocks the clicks aimed under it, yet the screen keeps its keys; an alert
    // takes them all.
    layout.targets.push_back({Kind::ModalBlocker, nullptr, -1, Rect{0, 0, 1080, 160}});
    input->handle(key(SDL_KEYDOWN, SDLK_ESCAPE));
    EXPECT_TRUE(engine.input().back_key_held());
    input->handle(key(SDL_KEYUP, SDLK_ESCAPE));
    input->frame_ran();
    layout.targets.push_back({Kind::ModalBlocker, nullptr, -1, Rect{0, 0, 1080, 1920}});
    layout.targets.push_back({Kind::AlertButton, nullptr, -1, Rect{300, 900, 480, 120}});
    input->handle(key(SDL_KEYDOWN, SDLK_ESCAPE));
    input->handle(key(SDL_KEYDOWN, SDLK_TAB));
    EXPECT_FALSE(engine.input().back_key_held());
    EXPECT_EQ(engine.focused(), nullptr);
    draw();

    click(200, 480);
    ASSERT_EQ(view.open_dropdown, w("choice_dd"));
    send(key(SDL_KEYDOWN, SDLK_ESCAPE));
    EXPECT_EQ(view.open_dropdown, nullptr);
    EXPECT_FALSE(engine.input().back_key_held());
    send(key(SDL_KEYUP, SDLK_ESCAPE));

    click(200, 640);
    ASSERT_EQ(view.editing, w("name_field"));
    send(key(SDL_KEYDOWN, SDLK_BACKSPACE));
    EXPECT_FALSE(engine.input().back_key_held());
    send(key(SDL_KEYDOWN, SDLK_ESCAPE));
    EXPECT_EQ(view.editing, nullptr);
    EXPECT_FALSE(engine.input().back_key_held());
}

TEST_F(InputFixture, ADropdownOpensAndItsOptionSelects)
{
    click(200, 480);
    ASSERT_EQ(view.open_dropdown, w("choice_dd"));
    click(200, 700); // the third option, over the input field below
    EXPECT_EQ(view.open_dropdown, nullptr);
    EXPECT_EQ(view.editing, nullptr);

    // The keyboard: open with Enter on the focused list, move down from the current value, select.
    click(200, 480);
    press_key(SDLK_UP);
    press_key(SDLK_RETURN);
    EXPECT_EQ(view.open_dropdown, nullptr);

    // A click elsewhere only closes the list; the button under it does not fire.
    click(200, 480);
    click(150, 150);
    EXPECT_EQ(view.open_dropdown, nullptr);
    EXPECT_THAT(calls, ElementsAre("picked 2", "picked 1"));
}

TEST_F(InputFixture, EditingTakesWholeUtf8CharactersAndReportsEveryChange)
{
    click(200, 640);
    ASSERT_EQ(view.editing, w("name_field"));
    EXPECT_THAT(text_input, ElementsAre(true));
    send(text("ação"));
    send(text("!"));
    EXPECT_EQ(field_text(), "ação!");
    EXPECT_EQ(view.caret, field_text().size());

    press_key(SDLK_LEFT);
    press_key(SDLK_LEFT);
    EXPECT_EQ(view.caret, std::string("aç").size() + std::string("ã").size());
    press_key(SDLK_BACKSPACE); // the two bytes of "ã" go together
    EXPECT_EQ(field_text(), "aço!");
    press_key(SDLK_DELETE);
    EXPECT_EQ(field_text(), "aç!");

    // Shift+Home selects back to the start; the paste replaces it, without its line break.
    press_key(SDLK_HOME, KMOD_LSHIFT);
    press_key(SDLK_c, KMOD_LCTRL);
    EXPECT_EQ(clipboard, "aç");
    clipboard = "linha\n2";
    press_key(SDLK_v, KMOD_LCTRL);
    EXPECT_EQ(field_text(), "linha2!");
    EXPECT_EQ(view.caret, std::string("linha2").size());

    press_key(SDLK_a, KMOD_LCTRL);
    send(text("é"));
    EXPECT_EQ(field_text(), "é");
    // Return ends the editing and goes on to the screen, which submits what was typed.
    press_key(SDLK_RETURN);
    EXPECT_EQ(view.editing, nullptr);
    EXPECT_THAT(text_input, ElementsAre(true, false));
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "typed ação");
    EXPECT_EQ(calls[calls.size() - 2], "typed é");
    EXPECT_EQ(calls.back(), "key Return");

    // A press outside the field ends the editing too, and the press still lands.
    click(200, 640);
    click(150, 150);
    EXPECT_EQ(view.editing, nullptr);
    EXPECT_EQ(calls.back(), "tap ok");
}

TEST_F(InputFixture, ThePdfViewerStepsItsPagesWithinTheDocumentAndZoomsByQuarters)
{
    auto* pdf = static_cast<engine::PdfViewer*>(w("pages_pdf"));
    pdf->set_active(true);
    pdf->show("licao.pdf", 1, 3, nullptr); // the screens count pages from 1
    draw();
    auto& shown = view.pdf[pdf];
    layout.targets.push_back({Kind::PdfNext, pdf, -1, Rect{900, 1810, 180, 110}});
    input->handle(mouse(SDL_MOUSEBUTTONDOWN, 950, 1850));
    input->handle(mouse(SDL_MOUSEBUTTONUP, 950, 1850));
    EXPECT_EQ(shown.page, 1);
    for (int i = 0; i < 4; ++i)
        press_key(SDLK_RIGHT);
    EXPECT_EQ(shown.page, 2);
    press_key(SDLK_LEFT);
    EXPECT_EQ(shown.page, 1);

    for (int i = 0; i < 20; ++i)
        press_key(SDLK_PLUS);
    EXPECT_FLOAT_EQ(shown.zoom, 4);
    for (int i = 0; i < 11; ++i)
        press_key(SDLK_MINUS);
    EXPECT_FLOAT_EQ(shown.zoom, 1.25f);
    // Zoomed in, the wheel pans down the page, never above its top; the list under the viewer
    // stays where it was.
    press_key(SDLK_EQUALS);
    const float top = shown.offset_y;
    send(wheel(500, 900, -1));
    EXPECT_GT(shown.offset_y, top);
    send(wheel(500, 900, 50));
    EXPECT_EQ(shown.offset_y, 0);
    EXPECT_EQ(list_offset(), 0);

    // Another document starts again at the page its widget names.
    pdf->show("outra.pdf", 4, 5, nullptr);
    press_key(SDLK_RIGHT);
    EXPECT_EQ(view.pdf[pdf].page, 4);
    EXPECT_FLOAT_EQ(view.pdf[pdf].zoom, 1);
}

TEST_F(InputFixture, AZoomedPdfPageZoomsAroundThePointerAndPansWithinItsEdges)
{
    auto* pdf = static_cast<engine::PdfViewer*>(w("pages_pdf"));
    pdf->set_active(true);
    pdf->show("licao.pdf", 1, 3, nullptr);
    draw();
    const auto& shown = view.pdf[pdf];
    // Where on the page (as fractions of its size) a canvas point of the page's area lies.
    auto page_point = [&](float x, float y) {
        const float page_w = 1080 * shown.zoom, page_h = page_w * pdf_aspect;
        return std::pair{(x + shown.offset_x) / page_w, (y + shown.offset_y) / page_h};
    };
    auto expect_offsets = [&](float x, float y, const char* what) {
        EXPECT_FLOAT_EQ(shown.offset_x, x) << what;
        EXPECT_FLOAT_EQ(shown.offset_y, y) << what;
    };

    // Ctrl and the wheel zoom in around the pointer: the page's point under it stays there.
    const auto held = page_point(270, 450);
    modifiers = KMOD_LCTRL;
    send(wheel(270, 450, 4));
    modifiers = 0;
    EXPECT_FLOAT_EQ(shown.zoom, 2);
    EXPECT_FLOAT_EQ(page_point(270, 450).first, held.first);
    EXPECT_FLOAT_EQ(page_point(270, 450).second, held.second);
    expect_offsets(270, 450, "zoomed around the pointer");

    // Shift and the wheel pan sideways, as a sideways wheel does, within the page's edges; one
    // notch is the step the arrows move by too.
    modifiers = KMOD_LSHIFT;
    send(wheel(500, 900, -1));
    modifiers = 0;
    const float step = shown.offset_x - 270;
    ASSERT_GT(step, 0);
    expect_offsets(270 + step, 450, "Shift+wheel");
    SDL_Event across = wheel(500, 900, 0);
    across.wheel.x = -10;
    across.wheel.preciseX = -10;
    send(across);
    expect_offsets(0, 450, "a sideways wheel stops at the left edge");
    EXPECT_EQ(list_offset(), 0) << "the list under the viewer stays";

    // A drag carries the page along, and stops at its edges (2160 x 3240 in an area of
    // 1080 x 1810); releasing it clicks nothing.
    send(mouse(SDL_MOUSEBUTTONDOWN, 540, 900));
    send(mouse(SDL_MOUSEMOTION, 340, 700));
    expect_offsets(200, 650, "dragged");
    send(mouse(SDL_MOUSEMOTION, -5000, -5000));
    expect_offsets(1080, 1430, "dragged past the corner");
    send(mouse(SDL_MOUSEBUTTONUP, -5000, -5000));
    EXPECT_TRUE(calls.empty());

    // The arrows across pan, and at the page's edge turn the page; the page keys pan a screen
    // and at the top or bottom turn the page, the one before opening at its end.
    press_key(SDLK_RIGHT);
    EXPECT_EQ(shown.page, 1);
    expect_offsets(1080, 0, "the next page opens at its top");
    press_key(SDLK_LEFT);
    EXPECT_EQ(shown.page, 1);
    expect_offsets(1080 - step, 0, "panned left");
    press_key(SDLK_PAGEDOWN);
    expect_offsets(1080 - step, 1430, "a screen down, to the bottom");
    press_key(SDLK_PAGEUP);
    press_key(SDLK_PAGEUP);
    EXPECT_EQ(shown.page, 0);
    expect_offsets(1080 - step, 1430, "the page before, at its end");
    press_key(SDLK_PAGEDOWN);
    press_key(SDLK_PAGEDOWN);
    press_key(SDLK_PAGEDOWN);
    press_key(SDLK_PAGEDOWN);
    EXPECT_EQ(shown.page, 2) << "the last page";
    press_key(SDLK_PAGEDOWN);
    EXPECT_EQ(shown.page, 2) << "and no further";
    for (int i = 0; i < 3; ++i)
        press_key(SDLK_UP);
    expect_offsets(1080 - step, 1430 - 3 * step, "three steps up");

    // The zoom control zooms around the middle of what shows; all the way out the page fits the
    // width again and its offsets come back within it.
    view.pdf[pdf].offset_x = 600;
    view.pdf[pdf].offset_y = 800;
    const auto middle = page_point(540, 905);
    layout.targets.push_back({Kind::PdfZoomOut, pdf, -1, Rect{840, 1810, 120, 110}});
    input->handle(mouse(SDL_MOUSEBUTTONDOWN, 900, 1850));
    input->handle(mouse(SDL_MOUSEBUTTONUP, 900, 1850));
    draw();
    EXPECT_FLOAT_EQ(shown.zoom, 1.75f);
    EXPECT_NEAR(page_point(540, 905).first, middle.first, 1e-5);
    EXPECT_NEAR(page_point(540, 905).second, middle.second, 1e-5);
    for (int i = 0; i < 5; ++i)
        press_key(SDLK_MINUS);
    EXPECT_FLOAT_EQ(shown.zoom, 1);
    EXPECT_FLOAT_EQ(shown.offset_x, 0);
    EXPECT_FLOAT_EQ(shown.offset_y, 0) << "a page shorter than the area has nowhere to go";
}

TEST_F(InputFixture, TheTextScaleStepsWithinItsBoundsAndIsKeptAcrossRuns)
{
    engine::WorkerPool workers(queue, 1);
    auto file = std::make_unique<TextScaleFile>(dir / "data", &workers);
    EXPECT_EQ(file->load(), 1); // no file yet
    input = nullptr;
    InputHooks hooks;
    hooks.text_scale_changed = [&](float s) { file->save(s); };
    input = std::make_unique<Input>(engine, nullptr, view, layout, std::move(hooks));

    press_key(SDLK_EQUALS, KMOD_LCTRL);
    press_key(SDLK_KP_PLUS, KMOD_RCTRL);
    EXPECT_FLOAT_EQ(engine.text_scale(), 1.21f);
    for (int i = 0; i < 20; ++i)
        press_key(SDLK_PLUS, KMOD_LCTRL);
    EXPECT_FLOAT_EQ(engine.text_scale(), 2.0f);
    for (int i = 0; i < 20; ++i)
        press_key(SDLK_MINUS, KMOD_LCTRL);
    EXPECT_FLOAT_EQ(engine.text_scale(), engine::min_text_scale);
    press_key(SDLK_0, KMOD_LCTRL);
    press_key(SDLK_EQUALS, KMOD_LCTRL);
    EXPECT_FLOAT_EQ(engine.text_scale(), 1.1f);

    // Closing finishes the save still queued; the next run starts at that scale.
    file = nullptr;
    EXPECT_FLOAT_EQ(TextScaleFile(dir / "data", nullptr).load(), 1.1f);

    engine::MemorySink log;
    auto attached = engine::log().attach(log);
    for (const char* corrupt : {"{\"text_scale\": ", "[1.5]", "{\"text_scale\": \"big\"}", "{\"text_scale\": 40}"}) {
        test::write_file(dir / "data" / "window.json", corrupt);
        EXPECT_EQ(TextScaleFile(dir / "data", nullptr).load(), 1) << corrupt;
    }
    EXPECT_TRUE(log.contains("window.json"));
}

TEST_F(InputFixture, CtrlTTurnsTheEnginesThemeAndAPlainTDoesNot)
{
    press_key(SDLK_t);
    EXPECT_EQ(engine.theme(), engine::Theme::Light);
    std::vector<engine::Theme> seen;
    for (int i = 0; i < 3; ++i) {
        press_key(SDLK_t, KMOD_LCTRL);
        seen.push_back(engine.theme());
    }
    EXPECT_EQ(seen, (std::vector{engine::Theme::Dark, engine::Theme::Sepia, engine::Theme::Light}));
}

TEST(TextScaleFile, ASaveNeverWaitsForTheWriteUnderWayAndTheNewestScaleIsTheLastWritten)
{
    test::TempDir dir{"orvessa-text-scale"};
    engine::MainThreadQueue queue;
    engine::WorkerPool workers(queue, 2);
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false, release = false, saved = false;
    std::vector<float> written;
    // The first write stops half-way, as one stuck in fsync on a slow disk would.
    auto writer = [&](const std::filesystem::path& file, const WindowSettings& settings) -> Status {
        {
            std::unique_lock lock(mutex);
            written.push_back(settings.text_scale);
            writing = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        }
        return write_window_settings(file, settings);
    };
    {
        TextScaleFile file(dir.path(), &workers, writer);
        file.save(1.1f);
        {
            std::unique_lock lock(mutex);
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
            EXPECT_FALSE(release) << "save() waited for the write under way";
            saved = true;
        }
        changed.notify_all();
        watchdog.join();
    }
    EXPECT_EQ(written.front(), 1.1f);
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
        EXPECT_EQ(TextScaleFile(dir.path(), nullptr).load_settings(), (WindowSettings{1.21f, engine::Theme::Sepia}))
            << "a theme saved keeps the scale read";
        settings.save(1.5f);
    }
    EXPECT_EQ(TextScaleFile(dir.path(), nullptr).load_settings(), (WindowSettings{1.5f, engine::Theme::Sepia}))
        << "a scale saved keeps the theme";

    engine::MemorySink log;
    auto attached = engine::log().attach(log);
    for (const char* broken : {R"({"text_scale": 1.5, "theme": "blue"})", R"({"text_scale": 1.5, "theme": 2})"}) {
        test::write_file(file, broken);
        EXPECT_EQ(TextScaleFile(dir.path(), nullptr).load_settings(), WindowSettings{}) << broken;
    }
    EXPECT_TRUE(log.contains("\"theme\" that is not"));
}

} // namespace
} // namespace orv::frontends::window
