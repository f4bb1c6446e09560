#include "engine/engine.h"
#include "engine/field_editing.h"
#include "engine/interaction.h"

#include "half_em_measurer.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::engine {
namespace {

using ::testing::ElementsAre;

// Records every handler call of the test scene as "handler arg", and every key it hears.
class Recorder : public Behaviour {
public:
    explicit Recorder(std::vector<std::string>& calls) : m_calls(calls) {}
    void awake() override
    {
        for (const char* name : {"tap", "picked", "typed", "moved"})
            bind(name, [this, name](const EventArg& a) { m_calls.push_back(std::string(name) + " " + a.to_string()); });
    }
    bool on_key(const KeyChord& key) override
    {
        m_calls.push_back("key " + to_string(key));
        return true;
    }

private:
    std::vector<std::string>& m_calls;
};

// A 1080x1920 screen with one of each thing the pointer and the keys reach: buttons side by side
// and below, a dropdown, an input field, a scroll view of its own, one that follows a scrollbar,
// a panel over a button, nested modal panels and a PDF viewer over everything (hidden at first).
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
    {"name": "body_view", "parent": "Canvas", "rect": [0, 1300, 1000, 500],
     "style": {"scroll": "vertical", "scrollbar": "body_bar"}},
    {"name": "body_txt", "parent": "body_view", "rect": [0, 0, 1000, 2000]},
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

struct InteractionFixture : ::testing::Test {
    test::TempDir dir{"orvessa-interaction"};
    MainThreadQueue queue;
    std::vector<std::string> calls;
    Engine engine{EngineOptions{dir.path(), ClockMode::Virtual, 1.0 / 60.0}, queue};
    const Interaction& state = engine.interaction();

    void SetUp() override
    {
        test::write_file(dir / "Probe_Screen.json", scene_text);
        engine.register_behaviour("Recorder", [this](const nlohmann::json&) { return std::make_unique<Recorder>(calls); });
        ASSERT_TRUE(engine.load_scene_now("Probe_Screen").ok());
        engine.set_viewport(1080, 1920);
        engine.run_frame();
    }

    Widget* w(const char* name) { return engine.scene()->find(name); }
    void click(float x, float y)
    {
        engine.pointer_down(x, y, 1);
        engine.pointer_up(x, y);
    }
    // A key pressed and let go on a keyboard.
    void key(const char* name)
    {
        const auto chord = key_named(name);
        ASSERT_TRUE(chord) << name;
        engine.key_down(*chord);
        engine.key_up(*chord);
    }
    const std::string& field_text() { return static_cast<InputField*>(w("name_field"))->text(); }
    float list_offset() { return w("list_view")->scroll_state()->offset; }
    double bar_value() { return static_cast<Scrollbar*>(w("body_bar"))->value(); }
    PdfViewer& pdf() { return *static_cast<PdfViewer*>(w("pages_pdf")); }
    const PdfViewer::PdfView& shown() { return pdf().view(); }
};

TEST_F(InteractionFixture, AClickIsAPressAndAReleaseOnTheSameTarget)
{
    click(150, 150);
    // Pressed on one button, released on its neighbour: nothing.
    engine.pointer_down(150, 150, 1);
    EXPECT_EQ(state.pressed(), w("ok_btn"));
    engine.pointer_move(600, 150);
    EXPECT_EQ(state.pressed(), nullptr) << "a button shows pressed only while the pointer is on it";
    engine.pointer_up(600, 150);
    // Released on empty canvas: nothing either.
    engine.pointer_down(600, 150, 1);
    engine.pointer_up(950, 150);
    click(600, 150);
    EXPECT_THAT(calls, ElementsAre("tap ok", "tap other"));

    const auto before = state.revision();
    engine.pointer_move(150, 350);
    EXPECT_EQ(state.hovered(), w("low_btn"));
    EXPECT_GT(state.revision(), before);
    engine.pointer_left();
    EXPECT_EQ(state.hovered(), nullptr);
}

TEST_F(InteractionFixture, APanelOverAButtonHidesItFromThePointerAndTheKeyboard)
{
    w("notice_panel")->set_active(true);
    engine.lay_out();
    key("Tab");
    EXPECT_EQ(engine.focused(), w("other_btn"));
    key("Tab");
    EXPECT_EQ(engine.focused(), w("notice_close_btn"));
    click(150, 150);
    click(400, 220); // the panel's own button, on top of it
    EXPECT_THAT(calls, ElementsAre("tap close"));
}

TEST_F(InteractionFixture, AModalPanelKeepsThePointerAndTheKeyboardInsideIt)
{
    key("Tab");
    ASSERT_EQ(engine.focused(), w("ok_btn"));
    // A panel opens over the screen, as the format panel does over the lessons.
    w("format_panel")->set_active(true);
    engine.lay_out();
    // Enter on the focus left behind it presses nothing there, nor does a click there, and the
    // list behind it does not scroll.
    key("Return");
    key("Space");
    click(150, 150);
    EXPECT_FALSE(engine.wheel(500, 900, -1));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(list_offset(), 0);
    std::vector<std::string> seen;
    for (const char* k : {"Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab"}) {
        key(k);
        seen.push_back(engine.focused() ? engine.focused()->name() : "");
    }
    EXPECT_THAT(seen, ElementsAre("format_a_btn", "format_b_btn", "format_a_btn", "format_b_btn", "format_a_btn"));
    key("Return");
    click(560 + 260, 300 + 20); // format_b_btn
    EXPECT_THAT(calls, ElementsAre("tap a", "tap b"));
    // A panel over the panel takes the keyboard and the pointer in its turn.
    w("confirm_panel")->set_active(true);
    engine.lay_out();
    for (int i = 0; i < 2; ++i) {
        key("Tab");
        EXPECT_EQ(engine.focused(), w("confirm_btn"));
    }
    click(560 + 260, 300 + 20);
    key("Return");
    EXPECT_THAT(calls, ElementsAre("tap a", "tap b", "tap confirm"));
}

TEST_F(InteractionFixture, AnInertButtonIsSkippedAndPressesNothing)
{
    w("other_btn")->set_disabled(true);
    engine.lay_out();
    engine.pointer_move(600, 150);
    EXPECT_EQ(state.hovered(), nullptr);
    engine.pointer_down(600, 150, 1);
    EXPECT_EQ(state.pressed(), nullptr);
    engine.pointer_up(600, 150);
    key("Tab");
    key("Tab");
    EXPECT_EQ(engine.focused(), w("low_btn"));
    EXPECT_TRUE(calls.empty());
}

TEST_F(InteractionFixture, DraggingTheContentOrTheThumbScrollsAndFiresNoClick)
{
    engine.pointer_down(500, 900, 1); // on item_btn, inside the list
    engine.pointer_move(500, 895);   // a tremor is still a tap
    EXPECT_EQ(list_offset(), 0);
    EXPECT_EQ(state.pressed(), w("item_btn"));
    engine.pointer_move(500, 800);
    EXPECT_EQ(list_offset(), 100);
    EXPECT_EQ(state.pressed(), nullptr) << "a drag is no press of the button under it";
    engine.pointer_move(500, -2000); // past the end: held at the largest offset
    EXPECT_EQ(list_offset(), 700);
    engine.pointer_up(500, 900);
    EXPECT_TRUE(calls.empty());

    // The view that follows a scrollbar moves through the bar, whose event fires.
    engine.pointer_down(500, 1500, 1);
    engine.pointer_move(500, 1200);
    engine.pointer_up(500, 1200);
    EXPECT_DOUBLE_EQ(bar_value(), 0.8);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "moved 0.8");

    // Taking the thumb where it was grabbed and dragging it to the bottom of its track scrolls
    // the view to its end.
    calls.clear();
    engine.lay_out();
    const Rect thumb = scroll_thumb(w("body_bar")->geometry().frame, *w("body_view")->scroll_state());
    engine.pointer_down(1040, thumb.y + 10, 1);
    EXPECT_EQ(state.dragging_scroll(), w("body_view"));
    EXPECT_DOUBLE_EQ(bar_value(), 0.8) << "a press on the thumb does not move it";
    engine.pointer_move(1040, 1900);
    engine.pointer_up(1040, 1900);
    EXPECT_EQ(state.dragging_scroll(), nullptr);
    EXPECT_DOUBLE_EQ(bar_value(), 0.0);
    EXPECT_EQ(calls.back(), "moved 0");
    // A press on the track brings the thumb's middle under the pointer.
    engine.pointer_down(1040, 1300, 1);
    engine.pointer_up(1040, 1300);
    EXPECT_DOUBLE_EQ(bar_value(), 1.0);
}

TEST_F(InteractionFixture, APressOnSelectableTextSelectsInItInsteadOfScrolling)
{
    engine.set_text_measurer(std::make_shared<test::HalfEmMeasurer>());
    engine.lay_out();
    // The text lies at 1050 in the window; its characters are 10 px wide.
    auto& verse = *static_cast<Label*>(w("verse_txt"));
    EXPECT_TRUE(engine.pointer_down(30, 1055, 1));
    engine.pointer_move(100, 990); // above the text: its first line still
    engine.pointer_up(100, 990);
    EXPECT_EQ(list_offset(), 0);
    EXPECT_EQ(verse.selection().range(), (TextRange{3, 10}));
    key("Ctrl+C");
    EXPECT_EQ(engine.clipboard().text(), "ha beta");
    // A double click takes the word; the content around it still scrolls by a drag elsewhere.
    engine.pointer_down(130, 1060, 2);
    engine.pointer_up(130, 1060);
    EXPECT_EQ(verse.selection().range(), (TextRange{11, 16}));
    engine.pointer_down(500, 900, 1);
    engine.pointer_move(500, 800);
    engine.pointer_up(500, 800);
    EXPECT_EQ(list_offset(), 100);
    EXPECT_TRUE(calls.empty());
}

TEST_F(InteractionFixture, TheWheelScrollsTheViewUnderThePointerWithinItsBounds)
{
    struct Case {
        float notches;
        float offset;
    } cases[] = {{-1, 60}, {-2, 180}, {-100, 700}, {1, 640}, {100, 0}};
    for (const auto& c : cases) {
        EXPECT_TRUE(engine.wheel(500, 900, c.notches));
        EXPECT_EQ(list_offset(), c.offset) << c.notches;
    }
    EXPECT_FALSE(engine.wheel(500, 100, -1)) << "nothing scrolls there: the front end's canvas may";
    EXPECT_FALSE(engine.wheel(500, 900, 0, 0));

    engine.wheel(500, 1500, -3);
    EXPECT_NEAR(bar_value(), 1 - 180.0 / 1500, 1e-9);
    engine.wheel(500, 1500, 50);
    EXPECT_DOUBLE_EQ(bar_value(), 1.0);
}

TEST_F(InteractionFixture, TabWalksTheFocusAndReturnActivatesWhatItHolds)
{
    const std::vector<std::string> expected = {"ok_btn", "other_btn", "low_btn", "choice_dd",
                                               "name_field", "item_btn", "far_btn"};
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        key("Tab");
        seen.push_back(engine.focused() ? engine.focused()->name() : "");
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(list_offset(), 700) << "far_btn lay below the view: reaching it scrolled it into sight";
    key("Shift+Tab");
    key("Return");
    key("Space");
    EXPECT_THAT(calls, ElementsAre("tap item", "tap item"));
    // A held Return repeats nothing.
    engine.key_down(*key_named("Return"), true);
    EXPECT_THAT(calls, ElementsAre("tap item", "tap item"));

    // Return on the focused list opens it. On the focused field Return is the screen's (it
    // submits what was typed, as a phone keyboard's action key does), and Space edits it.
    ASSERT_TRUE(engine.set_focus("choice_dd").ok());
    key("Return");
    ASSERT_TRUE(state.popup());
    EXPECT_EQ(state.popup()->dropdown, w("choice_dd"));
    key("Escape");
    ASSERT_TRUE(engine.set_focus("name_field").ok());
    calls.clear();
    key("Return");
    EXPECT_FALSE(state.editing());
    EXPECT_THAT(calls, ElementsAre("key Return"));
    key("Space");
    ASSERT_TRUE(state.editing());
    EXPECT_EQ(state.editing()->field, w("name_field"));
    // The pointer hides the ring again.
    click(600, 150);
    EXPECT_FALSE(engine.focus_ring_shown());
    EXPECT_FALSE(state.editing());
}

TEST_F(InteractionFixture, KeysNothingUsesGoToTheScreen)
{
    key("Return");
    key("Shift+Right");
    key("Home");
    key("Ctrl+C");
    key("Ctrl+plus"); // the text scale and the theme are the engine's own
    key("Ctrl+T");
    EXPECT_THAT(calls, ElementsAre("key Return", "key Shift+Right", "key Home", "key Ctrl+C"));

    // The arrows and the page keys scroll while the view can move; at its end the screen hears them.
    calls.clear();
    key("PageDown");
    key("PageDown");
    EXPECT_EQ(list_offset(), 700);
    EXPECT_TRUE(calls.empty());
    key("PageDown");
    key("Down");
    key("Up");
    EXPECT_LT(list_offset(), 700);
    EXPECT_THAT(calls, ElementsAre("key PageDown", "key Down"));
}

TEST_F(InteractionFixture, EscapeAndBackspaceHoldTheBackKeyUnlessAListOrAFieldTakesThem)
{
    const KeyChord escape{Key::Escape}, backspace{Key::Backspace};
    // A tap taken in whole between two frames still reaches one frame as held.
    engine.key_down(escape);
    EXPECT_TRUE(engine.input().back_key_held());
    engine.key_up(escape);
    EXPECT_TRUE(engine.input().back_key_held()) << "no frame has seen it yet";
    engine.run_frame();
    EXPECT_FALSE(engine.input().back_key_held());
    // Held across frames, it is let go as the key comes up; two keys hold it until both are up.
    engine.key_down(backspace);
    engine.run_frame();
    engine.key_down(escape);
    engine.key_up(backspace);
    EXPECT_TRUE(engine.input().back_key_held());
    engine.key_up(escape);
    EXPECT_FALSE(engine.input().back_key_held());
    // A focus lost with the key down lets it go.
    engine.key_down(escape);
    engine.run_frame();
    engine.release_keys();
    EXPECT_FALSE(engine.input().back_key_held());
    // press_key (a script's key) is a press alone: the screen hears Escape, nothing is held.
    EXPECT_TRUE(engine.press_key(escape));
    EXPECT_FALSE(engine.input().back_key_held());
    EXPECT_THAT(calls, ElementsAre("key Escape"));

    click(200, 480);
    ASSERT_TRUE(state.popup());
    engine.key_down(escape);
    EXPECT_FALSE(state.popup());
    EXPECT_FALSE(engine.input().back_key_held());
    engine.key_up(escape);

    click(200, 640);
    ASSERT_TRUE(state.editing());
    engine.key_down(backspace);
    EXPECT_FALSE(engine.input().back_key_held());
    engine.key_down(escape);
    EXPECT_FALSE(state.editing());
    EXPECT_FALSE(engine.input().back_key_held());
}

TEST_F(InteractionFixture, ADropdownsListIsLaidOutByTheEngineAndItsOptionSelects)
{
    click(200, 480);
    ASSERT_TRUE(state.popup());
    const Interaction::Popup& p = *state.popup();
    // Under the dropdown, one row per option, no narrower than the dropdown.
    EXPECT_EQ(p.list.x, 100);
    EXPECT_EQ(p.list.y, 530);
    EXPECT_EQ(p.list.w, 400);
    EXPECT_EQ(p.list.h, 3 * p.row_height);
    EXPECT_EQ(p.highlight, 0) << "it opens on the current value";
    click(200, p.row(2).y + 5); // the third option, over the input field below
    EXPECT_FALSE(state.popup());
    EXPECT_FALSE(state.editing());

    // The keyboard: move up from the current value, select.
    click(200, 480);
    key("Up");
    key("Return");
    EXPECT_FALSE(state.popup());

    // A click elsewhere only closes the list; the button under it does not fire.
    click(200, 480);
    click(150, 150);
    EXPECT_FALSE(state.popup());
    EXPECT_THAT(calls, ElementsAre("picked 2", "picked 1"));
}

TEST_F(InteractionFixture, ALongListStaysOnTheCanvasIsAsWideAsItsWidestOptionAndScrolls)
{
    engine.set_text_measurer(std::make_shared<test::HalfEmMeasurer>());
    auto& dd = *static_cast<Dropdown*>(w("choice_dd"));
    std::vector<std::string> options;
    for (int i = 0; i < 30; ++i)
        options.push_back("opção " + std::to_string(i));
    options[7] = std::string(90, 'x'); // 90 characters of half the default font size
    dd.set_options(options);
    dd.rect = Rect{100, 1700, 400, 80};
    dd.layout_changed();
    engine.lay_out();
    click(200, 1720);
    ASSERT_TRUE(state.popup());
    const Interaction::Popup& p = *state.popup();
    EXPECT_EQ(p.list.h, dropdown_rows * p.row_height);
    EXPECT_LE(p.list.y + p.list.h, 1920) << "over the dropdown, as the canvas ends under it";
    EXPECT_EQ(p.list.y + p.list.h, 1700);
    EXPECT_GT(p.list.w, 400);
    EXPECT_LE(p.list.x + p.list.w, 1080);
    EXPECT_EQ(p.max_scroll, (30 - dropdown_rows) * p.row_height);

    // The keys keep the highlight in sight; the wheel scrolls within bounds.
    for (int i = 0; i < 10; ++i)
        key("Down");
    EXPECT_EQ(state.popup()->highlight, 10);
    EXPECT_EQ(state.popup()->scroll, (10 + 1 - dropdown_rows) * p.row_height);
    engine.wheel(200, p.list.y + 10, -100);
    EXPECT_EQ(state.popup()->scroll, p.max_scroll);
    engine.pointer_move(200, state.popup()->row(29).y + 5);
    EXPECT_EQ(state.popup()->highlight, 29);
    click(200, state.popup()->row(29).y + 5);
    EXPECT_EQ(dd.value(), 29);
}

TEST_F(InteractionFixture, EditingTakesWholeUtf8CharactersAndReportsEveryChange)
{
    click(200, 640);
    ASSERT_TRUE(state.editing());
    const auto caret = [&] { return state.editing()->caret; };
    engine.text_input("ação");
    engine.text_input("!");
    EXPECT_EQ(field_text(), "ação!");
    EXPECT_EQ(caret(), field_text().size());

    key("Left");
    key("Left");
    EXPECT_EQ(caret(), std::string("açã").size());
    key("Backspace"); // the two bytes of "ã" go together
    EXPECT_EQ(field_text(), "aço!");
    key("Delete");
    EXPECT_EQ(field_text(), "aç!");

    // Shift+Home selects back to the start; the paste replaces it, without its line break.
    key("Shift+Home");
    key("Ctrl+C");
    EXPECT_EQ(engine.clipboard().text(), "aç");
    engine.clipboard().set_text("linha\n2");
    key("Ctrl+V");
    EXPECT_EQ(field_text(), "linha2!");
    EXPECT_EQ(caret(), std::string("linha2").size());

    // An input method's composition shows at the caret until its text comes.
    engine.composition("ç\n");
    EXPECT_EQ(state.editing()->composition, "ç");
    EXPECT_EQ(field_text(), "linha2!");
    key("Ctrl+A");
    engine.text_input("é");
    EXPECT_EQ(state.editing()->composition, "");
    EXPECT_EQ(field_text(), "é");
    key("Ctrl+X");
    EXPECT_EQ(field_text(), "é") << "nothing selected: nothing cut";
    key("Return");
    EXPECT_FALSE(state.editing());
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "typed ação");
    EXPECT_EQ(calls[calls.size() - 2], "typed é");
    EXPECT_EQ(calls.back(), "key Return") << "Return ends the editing and goes on to the screen";

    // A press outside the field ends the editing too, and the press still lands; Tab ends it and
    // moves on.
    click(200, 640);
    click(150, 150);
    EXPECT_FALSE(state.editing());
    EXPECT_EQ(calls.back(), "tap ok");
    click(200, 640);
    key("Tab");
    EXPECT_FALSE(state.editing());
    EXPECT_EQ(engine.focused(), w("item_btn"));
}

TEST(FieldEditing, EditsKeepWholeCharactersAndLeaveTheCaretAfterTheEdit)
{
    const std::string text = "aço!"; // 'ç' is two bytes: a0 ç1-2 o3 !4
    struct Case {
        const char* what;
        std::optional<FieldEdit> got, want;
    } cases[] = {
        {"insert at the caret", insert_text(text, 1, 1, "b"), FieldEdit{"abço!", 2}},
        {"insert over the selection", insert_text(text, 3, 1, "c"), FieldEdit{"aco!", 2}},
        {"a caret inside a character goes to its start", insert_text(text, 2, 2, "-"), FieldEdit{"a-ço!", 2}},
        {"no line breaks", insert_text(text, 0, 0, "x\r\ny"), FieldEdit{"xyaço!", 2}},
        {"nothing typed, nothing selected", insert_text(text, 1, 1, "\n"), std::nullopt},
        {"backspace takes the character before", erase_text(text, 3, 3, false), FieldEdit{"ao!", 1}},
        {"delete takes the one after", erase_text(text, 1, 1, true), FieldEdit{"ao!", 1}},
        {"either takes the selection", erase_text(text, 0, 4, true), FieldEdit{"!", 0}},
        {"nothing before the start", erase_text(text, 0, 0, false), std::nullopt},
        {"nothing after the end", erase_text(text, 5, 5, true), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    struct Move {
        const char* key;
        std::size_t caret, anchor, want;
    } moves[] = {
        {"Left", 3, 3, 1},       {"Right", 1, 1, 3},      {"Left", 4, 1, 1} /* collapses to the start */,
        {"Right", 1, 4, 4},      {"Shift+Left", 4, 1, 3}, {"Home", 3, 3, 0},
        {"End", 0, 0, 5},        {"Left", 0, 0, 0},
    };
    for (const auto& m : moves)
        EXPECT_EQ(moved_caret(text, m.caret, m.anchor, *key_named(m.key)), m.want) << m.key << " from " << m.caret;
    EXPECT_FALSE(moved_caret(text, 0, 0, KeyChord{Key::Up}));
}

TEST_F(InteractionFixture, ThePdfViewerStepsItsPagesWithinTheDocumentAndZoomsByQuarters)
{
    pdf().set_active(true);
    pdf().show("licao.pdf", 1, 3, nullptr); // the screens count pages from 1
    engine.lay_out();
    const PdfControls controls = pdf_controls(pdf().geometry().frame);
    click(controls.next.x + 5, controls.next.y + 5);
    EXPECT_EQ(shown().page, 1);
    for (int i = 0; i < 4; ++i)
        key("Right");
    EXPECT_EQ(shown().page, 2);
    key("Left");
    EXPECT_EQ(shown().page, 1);
    click(controls.previous.x + 5, controls.previous.y + 5);
    EXPECT_EQ(shown().page, 0);

    for (int i = 0; i < 20; ++i)
        key("plus");
    EXPECT_FLOAT_EQ(shown().zoom, 4);
    for (int i = 0; i < 11; ++i)
        key("minus");
    EXPECT_FLOAT_EQ(shown().zoom, 1.25f);
    // Zoomed in, the wheel pans down the page, never above its top; the list under the viewer
    // stays where it was.
    key("plus");
    const float top = shown().offset_y;
    engine.wheel(500, 900, -1);
    EXPECT_GT(shown().offset_y, top);
    engine.wheel(500, 900, 50);
    EXPECT_EQ(shown().offset_y, 0);
    EXPECT_EQ(list_offset(), 0);

    // Another document starts again at the page its widget names, fitted to the width.
    pdf().show("outra.pdf", 4, 5, nullptr);
    key("Right");
    EXPECT_EQ(shown().page, 4);
    EXPECT_FLOAT_EQ(shown().zoom, 1);
}

TEST_F(InteractionFixture, AZoomedPdfPageZoomsAroundThePointerAndPansWithinItsEdges)
{
    pdf().set_active(true);
    pdf().show("licao.pdf", 1, 3, nullptr);
    engine.interaction().set_pdf_page_aspect(pdf(), 1.5f); // as the front end drew it
    engine.lay_out();
    const Rect area = engine.interaction().pdf_frame(pdf()).area;
    ASSERT_EQ(area.w, 1080);
    const float bottom = 2160 * 1.5f - area.h; // the lowest offset of a page zoomed twice
    // Where on the page (as fractions of its size) a canvas point of the page's area lies.
    auto page_point = [&](float x, float y) {
        const float page_w = 1080 * shown().zoom, page_h = page_w * 1.5f;
        return std::pair{(x + shown().offset_x) / page_w, (y + shown().offset_y) / page_h};
    };
    auto expect_offsets = [&](float x, float y, const char* what) {
        EXPECT_FLOAT_EQ(shown().offset_x, x) << what;
        EXPECT_FLOAT_EQ(shown().offset_y, y) << what;
    };

    // Ctrl and the wheel zoom in around the pointer: the page's point under it stays there.
    const auto held = page_point(270, 450);
    engine.wheel(270, 450, 4, 0, true);
    EXPECT_FLOAT_EQ(shown().zoom, 2);
    EXPECT_FLOAT_EQ(page_point(270, 450).first, held.first);
    EXPECT_FLOAT_EQ(page_point(270, 450).second, held.second);
    expect_offsets(270, 450, "zoomed around the pointer");

    // Shift and the wheel pan sideways, as a sideways wheel does, within the page's edges; one
    // notch is the step the arrows move by too.
    engine.wheel(500, 900, -1, 0, false, true);
    expect_offsets(270 + wheel_step, 450, "Shift+wheel");
    engine.wheel(500, 900, 0, -10);
    expect_offsets(0, 450, "a sideways wheel stops at the left edge");
    EXPECT_EQ(list_offset(), 0) << "the list under the viewer stays";

    // A drag carries the page along, and stops at its edges; releasing it clicks nothing.
    engine.pointer_down(540, 900, 1);
    engine.pointer_move(340, 700);
    expect_offsets(200, 650, "dragged");
    engine.pointer_move(-5000, -5000);
    expect_offsets(1080, bottom, "dragged past the corner");
    engine.pointer_up(-5000, -5000);
    EXPECT_TRUE(calls.empty());

    // The arrows across pan, and at the page's edge turn the page; the page keys pan a screen
    // and at the top or bottom turn the page, the one before opening at its end.
    key("Right");
    EXPECT_EQ(shown().page, 1);
    expect_offsets(1080, 0, "the next page opens at its top");
    key("Left");
    expect_offsets(1080 - wheel_step, 0, "panned left");
    key("PageDown");
    expect_offsets(1080 - wheel_step, bottom, "a screen down, to the bottom");
    key("PageUp");
    key("PageUp");
    EXPECT_EQ(shown().page, 0);
    expect_offsets(1080 - wheel_step, bottom, "the page before, at its end");
    for (int i = 0; i < 4; ++i)
        key("PageDown");
    EXPECT_EQ(shown().page, 2) << "the last page";
    key("PageDown");
    EXPECT_EQ(shown().page, 2) << "and no further";
    for (int i = 0; i < 3; ++i)
        key("Up");
    expect_offsets(1080 - wheel_step, bottom - 3 * wheel_step, "three steps up");

    // The zoom control zooms around the middle of what shows; all the way out the page fits the
    // width again and its offsets come back within it.
    pdf().set_view({.page = 0, .zoom = 2, .offset_x = 600, .offset_y = 800});
    const auto middle = page_point(540, area.h / 2);
    const PdfControls controls = pdf_controls(pdf().geometry().frame);
    click(controls.zoom_out.x + 5, controls.zoom_out.y + 5);
    EXPECT_FLOAT_EQ(shown().zoom, 1.75f);
    EXPECT_NEAR(page_point(540, area.h / 2).first, middle.first, 1e-5);
    EXPECT_NEAR(page_point(540, area.h / 2).second, middle.second, 1e-5);
    for (int i = 0; i < 5; ++i)
        key("minus");
    EXPECT_FLOAT_EQ(shown().zoom, 1);
    EXPECT_FLOAT_EQ(shown().offset_x, 0);
    EXPECT_FLOAT_EQ(shown().offset_y, 0) << "a page shorter than the area has nowhere to go";
}

TEST_F(InteractionFixture, TheTextScaleStepsWithinItsBoundsAndCtrlTTurnsTheTheme)
{
    key("Ctrl+plus");
    key("Ctrl+plus");
    EXPECT_FLOAT_EQ(engine.text_scale(), 1.21f);
    for (int i = 0; i < 20; ++i)
        key("Ctrl+plus");
    EXPECT_FLOAT_EQ(engine.text_scale(), 2.0f);
    for (int i = 0; i < 20; ++i)
        key("Ctrl+minus");
    EXPECT_FLOAT_EQ(engine.text_scale(), min_text_scale);
    key("Ctrl+0");
    key("Ctrl+plus");
    EXPECT_FLOAT_EQ(engine.text_scale(), 1.1f);

    std::vector<Theme> seen;
    for (int i = 0; i < 3; ++i) {
        key("Ctrl+T");
        seen.push_back(engine.theme());
    }
    EXPECT_EQ(seen, (std::vector{Theme::Dark, Theme::Sepia, Theme::Light}));
    EXPECT_TRUE(calls.empty());
}

TEST_F(InteractionFixture, ANewSceneForgetsWhatNamedTheOldOnesWidgets)
{
    click(200, 640);
    engine.pointer_move(150, 150);
    ASSERT_TRUE(state.editing());
    const auto before = state.revision();
    ASSERT_TRUE(engine.load_scene_now("Probe_Screen").ok());
    EXPECT_FALSE(state.editing());
    EXPECT_FALSE(state.popup());
    EXPECT_EQ(state.hovered(), nullptr);
    EXPECT_GT(state.revision(), before);
}

} // namespace
} // namespace orv::engine
