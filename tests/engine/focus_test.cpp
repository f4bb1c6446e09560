#include "half_em_measurer.h"
#include "probe.h"

#include "engine/focus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::engine;
using orv::test::EngineFixture;
using orv::test::HalfEmMeasurer;
using orv::test::succeeded;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Hears the keys the focus leaves to the screen.
class KeyProbe : public Behaviour {
public:
    explicit KeyProbe(std::vector<std::string>& journal) : m_journal(journal) {}
    bool on_key(const KeyChord& key) override
    {
        m_journal.push_back("key " + to_string(key));
        return true;
    }
    bool on_link(std::string_view target) override
    {
        m_journal.push_back("link " + std::string(target));
        return true;
    }

private:
    std::vector<std::string>& m_journal;
};

// A screen of a 1080x1920 window: two buttons side by side and one below them (a label between),
// a dropdown, a field and a slider, a list that scrolls with a button below its bottom edge, a
// hidden and an inert button, a notice panel over part of the screen and a modal panel.
nlohmann::json screen()
{
    auto button = [](const char* name, const char* parent, std::vector<float> rect) {
        return nlohmann::json{{"name", name}, {"type", "button"}, {"parent", parent}, {"rect", rect},
                              {"on_click", {{"handler", "ping"}, {"arg", name}}}};
    };
    nlohmann::json w = nlohmann::json::array();
    w.push_back({{"name", "page"}, {"rect", {0, 0, 1080, 1920}}});
    // Listed out of reading order: the order comes from where they lie.
    w.push_back(button("low_btn", "page", {100, 300, 300, 100}));
    w.push_back(button("right_btn", "page", {500, 102, 300, 100})); // a row is a row, give or take a pixel
    w.push_back(button("left_btn", "page", {100, 100, 300, 100}));
    w.push_back({{"name", "caption"}, {"type", "label"}, {"parent", "page"}, {"rect", {100, 220, 300, 40}},
                 {"text", "a label"}});
    w.push_back({{"name", "choice_dd"}, {"type", "dropdown"}, {"parent", "page"}, {"rect", {100, 450, 400, 80}},
                 {"options", {"um", "dois"}}});
    w.push_back({{"name", "name_field"}, {"type", "input_field"}, {"parent", "page"}, {"rect", {600, 450, 400, 80}}});
    w.push_back({{"name", "size_slider"}, {"type", "slider"}, {"parent", "page"}, {"rect", {100, 600, 800, 60}}});
    w.push_back({{"name", "list_view"}, {"parent", "page"}, {"rect", {0, 800, 1080, 400}},
                 {"style", {{"scroll", "vertical"}}}});
    w.push_back(button("far_btn", "list_view", {0, 900, 1080, 200}));
    w.push_back(button("near_btn", "list_view", {0, 0, 1080, 200}));
    w.push_back(button("hidden_btn", "page", {100, 1300, 300, 100}));
    w.back()["active"] = false;
    w.push_back(button("inert_btn", "page", {500, 1300, 300, 100}));
    w.push_back(button("end_btn", "page", {100, 1500, 300, 100}));
    w.push_back({{"name", "notice_panel"}, {"parent", "page"}, {"rect", {0, 1450, 1080, 300}}, {"active", false},
                 {"style", {{"background", "surface"}}}});
    w.push_back(button("notice_btn", "notice_panel", {700, 200, 300, 80}));
    w.push_back({{"name", "format_panel"}, {"parent", "page"}, {"active", false},
                 {"layout", {{"float", true}, {"modal", true}, {"left", 90}, {"top", 480}, {"width", 900}, {"height", 500}}},
                 {"style", {{"background", "surface"}}}, {"on_close", {{"handler", "ping"}, {"arg", "closed"}}}});
    w.push_back(button("text_btn", "format_panel", {40, 40, 820, 140}));
    w.push_back(button("pdf_btn", "format_panel", {40, 200, 820, 140}));
    w.push_back(button("close_btn", "format_panel", {460, 360, 400, 100}));
    return w;
}

struct FocusFixture : EngineFixture {
    std::shared_ptr<HalfEmMeasurer> measurer = std::make_shared<HalfEmMeasurer>();

    FocusFixture()
    {
        engine.set_text_measurer(measurer);
        engine.set_viewport(1080, 1920);
        engine.register_behaviour("KeyProbe", [this](const nlohmann::json&) { return std::make_unique<KeyProbe>(journal); });
        scene_file("Screen", {{"widgets", screen()}, {"behaviours", {{{"type", "Probe"}}, {{"type", "KeyProbe"}}}}});
        EXPECT_TRUE(succeeded(engine.load_scene_now("Screen")));
        w("inert_btn")->set_disabled(true);
        engine.run_frame(); // the behaviours start, and hear keys from here on
        journal.clear();
    }

    Widget* w(const char* name) const { return engine.scene()->find(name); }
    std::string focused() const { return engine.focused() ? engine.focused()->name() : "(none)"; }
    // The focus after each of `count` presses of a key.
    std::vector<std::string> walk(int count, const char* key = "Tab")
    {
        std::vector<std::string> seen;
        for (int i = 0; i < count; ++i) {
            engine.press_key(*key_named(key));
            seen.push_back(focused());
        }
        return seen;
    }
    float list_offset() const { return w("list_view")->scroll_state()->offset; }
    void press(const char* key) { engine.press_key(*key_named(key)); }
};

} // namespace

TEST(Focus, TabWalksTheShownWidgetsInReadingOrderWrapsAndScrollsEachIntoView)
{
    FocusFixture f;
    // Rows from the top, each from the left; the label, the hidden and the inert button are
    // skipped; the list's buttons go by their place in its content, the one below its bottom edge
    // included.
    const std::vector<std::string> order = {"left_btn", "right_btn", "low_btn", "choice_dd", "name_field",
                                            "size_slider", "near_btn", "far_btn", "end_btn"};
    EXPECT_EQ(f.walk(9), order);
    EXPECT_TRUE(f.engine.focus_ring_shown());
    EXPECT_EQ(f.list_offset(), 700) << "far_btn (900 to 1100 in a 400-high view) is shown whole";
    EXPECT_THAT(f.walk(2), ElementsAre("left_btn", "right_btn")) << "it wraps";
    EXPECT_THAT(f.walk(3, "Shift+Tab"), ElementsAre("left_btn", "end_btn", "far_btn"));
    // Going back up the list scrolls it back to show near_btn's top.
    EXPECT_THAT(f.walk(1, "Shift+Tab"), ElementsAre("near_btn"));
    EXPECT_EQ(f.list_offset(), 0);
    // Scrolling the list does not reshuffle the order.
    f.engine.set_scroll_offset(*f.w("list_view"), 300);
    EXPECT_THAT(f.walk(2), ElementsAre("far_btn", "end_btn"));
    EXPECT_TRUE(f.journal.empty()) << "moving the focus presses nothing";
}

TEST(Focus, ReturnAndSpacePressTheFocusedButtonAndTheOtherKeysGoToTheScreen)
{
    FocusFixture f;
    f.press("Return"); // nothing focused: the screen's
    ASSERT_TRUE(succeeded(f.engine.set_focus("right_btn")));
    f.press("Return");
    f.press("Space");
    // The reader's arrows, and Shift+Return, stay the screen's while a widget has the focus.
    f.press("Left");
    f.press("Shift+Return");
    f.press("Ctrl+A");
    EXPECT_THAT(f.journal, ElementsAre("key Return", "probe ping right_btn", "probe ping right_btn", "key Left",
                                       "key Shift+Return", "key Ctrl+A"));
    // A focused list takes Return without pressing anything (the window opens its list); on a
    // focused field Return is the screen's, to submit what was typed, and Space the field's.
    f.journal.clear();
    ASSERT_TRUE(succeeded(f.engine.set_focus("choice_dd")));
    f.press("Return");
    EXPECT_TRUE(f.journal.empty());
    ASSERT_TRUE(succeeded(f.engine.set_focus("name_field")));
    f.press("Space");
    f.press("Return");
    EXPECT_THAT(f.journal, ElementsAre("key Return"));
}

TEST(Focus, AModalPanelKeepsTheFocusInsideItAndNothingBehindItIsPressed)
{
    FocusFixture f;
    ASSERT_TRUE(succeeded(f.engine.set_focus("low_btn")));
    f.w("format_panel")->set_active(true);
    f.engine.lay_out();
    // The focus left behind it presses nothing there (it used to open another lesson).
    f.press("Return");
    f.press("Space");
    EXPECT_TRUE(f.journal.empty());
    EXPECT_THAT(f.walk(4), ElementsAre("text_btn", "pdf_btn", "close_btn", "text_btn"));
    EXPECT_THAT(f.walk(2, "Shift+Tab"), ElementsAre("close_btn", "pdf_btn"));
    f.press("Return");
    EXPECT_THAT(f.journal, ElementsAre("probe ping pdf_btn"));
    const Status behind = f.engine.set_focus("left_btn");
    ASSERT_FALSE(behind.ok());
    EXPECT_THAT(behind.error(), HasSubstr("modal"));
    EXPECT_EQ(f.focused(), "pdf_btn");
    // Closed, the screen's order is back, from the top since the focus went with the panel.
    f.w("format_panel")->set_active(false);
    f.engine.lay_out();
    EXPECT_EQ(f.focused(), "(none)");
    EXPECT_THAT(f.walk(1), ElementsAre("left_btn"));
}

TEST(Focus, EscapeClosesTheTopmostModalPanelThatNamesItsWayOutAndIsTheScreensOtherwise)
{
    FocusFixture f;
    f.press("Escape"); // no panel: the screen's (the window's back key)
    f.w("format_panel")->set_active(true);
    f.engine.lay_out();
    f.press("Escape");
    f.press("Shift+Escape"); // not Escape alone: the screen's
    // A panel without a way out of its own leaves Escape to the screen as well.
    f.w("format_panel")->on_close = {};
    f.press("Escape");
    EXPECT_THAT(f.journal, ElementsAre("key Escape", "probe ping closed", "key Shift+Escape", "key Escape"));
}

TEST(Focus, TheFocusIsDroppedWithItsWidgetAndTabGoesOnFromWhereItWas)
{
    FocusFixture f;
    ASSERT_TRUE(succeeded(f.engine.set_focus("right_btn")));
    const auto before = f.engine.focus_revision();
    f.w("right_btn")->set_disabled(true);
    f.engine.lay_out();
    EXPECT_EQ(f.focused(), "(none)");
    EXPECT_GT(f.engine.focus_revision(), before) << "the window redraws without the ring";
    f.press("Return");
    EXPECT_THAT(f.journal, ElementsAre("key Return")) << "nothing pressed the inert button";
    EXPECT_THAT(f.walk(1), ElementsAre("low_btn"));
    EXPECT_THAT(f.walk(1, "Shift+Tab"), ElementsAre("left_btn")) << "the inert one is skipped";

    f.w("page")->set_active(false); // its whole screen goes away
    f.engine.lay_out();
    EXPECT_EQ(f.focused(), "(none)");
    EXPECT_THAT(f.walk(1), ElementsAre("(none)"));
    f.w("page")->set_active(true);

    // A new scene starts without a focus.
    ASSERT_TRUE(succeeded(f.engine.set_focus("left_btn")));
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("Screen")));
    EXPECT_EQ(f.focused(), "(none)");
}

TEST(Focus, OnlyAShownWidgetOfAFocusableKindTakesTheFocus)
{
    FocusFixture f;
    f.w("notice_panel")->set_active(true);
    struct Case {
        const char* widget;
        const char* refusal; // empty: taken
    } cases[] = {
        {"left_btn", ""},
        {"far_btn", ""}, // scrolled out of its view, and scrolled to
        {"caption", "takes no keyboard focus"},
        {"hidden_btn", "not active"},
        {"inert_btn", "disabled"},
        {"end_btn", "not shown"}, // under the notice panel
        {"notice_btn", ""},
        {"nowhere", "has no widget"},
    };
    for (const auto& c : cases) {
        const Status st = f.engine.set_focus(c.widget);
        if (*c.refusal) {
            ASSERT_FALSE(st.ok()) << c.widget;
            EXPECT_THAT(st.error(), HasSubstr(c.refusal)) << c.widget;
        } else {
            EXPECT_TRUE(succeeded(st)) << c.widget;
            EXPECT_EQ(f.focused(), c.widget);
        }
    }
    EXPECT_EQ(f.list_offset(), 700);
    // The panel hides end_btn from Tab as well.
    f.engine.clear_focus();
    EXPECT_THAT(f.walk(1, "Shift+Tab"), ElementsAre("notice_btn"));
    EXPECT_THAT(f.walk(1, "Shift+Tab"), ElementsAre("far_btn"));
}

TEST(TextView, CtrlASelectsTheShownTextViewAndCtrlCCopiesItAsPlainText)
{
    EngineFixture f;
    f.engine.register_behaviour("KeyProbe", [&f](const nlohmann::json&) { return std::make_unique<KeyProbe>(f.journal); });
    f.scene_file("Reader", {{"widgets",
                             {{{"name", "page"}, {"rect", {0, 0, 1080, 1920}}},
                              {{"name", "heading"}, {"type", "label"}, {"parent", "page"}, {"rect", {0, 0, 1080, 100}},
                               {"text", "Gênesis 1"}},
                              {{"name", "view"}, {"parent", "page"}, {"rect", {0, 100, 1080, 1000}},
                               {"style", {{"scroll", "vertical"}}}},
                              {{"name", "body"}, {"type", "rich_label"}, {"parent", "view"}, {"rect", {0, 0, 1080, 400}},
                               {"text", "<b>1</b> No princípio\n<b>2</b> A terra"}, {"style", {{"selectable", true}}}},
                              {{"name", "sheet"}, {"parent", "page"}, {"active", false},
                               {"layout", {{"float", true}, {"modal", true}}}}}},
                            {"behaviours", {{{"type", "KeyProbe"}}}}});
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("Reader")));
    f.engine.run_frame();
    auto press = [&](const char* key) { f.engine.press_key(*key_named(key)); };
    auto& body = *f.engine.scene()->find_as<RichLabel>("body");

    press("Ctrl+C"); // nothing selected: the screen's
    press("Ctrl+A");
    EXPECT_EQ(body.selection().range(), (TextRange{0, body.plain().size()}));
    nlohmann::json dumped;
    body.describe(dumped);
    EXPECT_EQ(dumped["selection"], nlohmann::json::array({0, body.plain().size()}));
    press("Ctrl+C");
    EXPECT_EQ(f.engine.clipboard().text(), "1 No princípio\n2 A terra") << "the verse numbers, without the markup";

    TextSelection word;
    word.select(word_at(body.plain(), 3));
    body.set_selection(word);
    press("Ctrl+C");
    EXPECT_EQ(f.engine.clipboard().text(), "No");
    body.set_text("<b>3</b> Outro");
    EXPECT_TRUE(body.selection().empty()) << "a new text starts unselected";

    // Behind a modal panel the text is not the keyboard's.
    f.engine.scene()->find("sheet")->set_active(true);
    press("Ctrl+A");
    EXPECT_TRUE(body.selection().empty());
    EXPECT_THAT(f.journal, ElementsAre("key Ctrl+C", "key Ctrl+A"));
}

TEST(TextView, ThePointerSelectsWhereItPressesAndDragsAndShiftArrowsExtendTheSelection)
{
    EngineFixture f;
    f.engine.set_text_measurer(std::make_shared<HalfEmMeasurer>());
    f.engine.set_viewport(1080, 1920);
    // Characters of 10 px and lines of 20 px; at 120 px the body is set "alpha beta" / "gamma" /
    // "delta" / "epsilon", starting at bytes 0, 11, 17 and 23.
    const nlohmann::json text_style = {{"selectable", true}, {"font_size", 20}};
    f.scene_file("Reader", {{"widgets",
                             {{{"name", "page"}, {"rect", {0, 0, 1080, 1920}}},
                              {{"name", "body"}, {"type", "label"}, {"parent", "page"}, {"rect", {100, 100, 120, 200}},
                               {"text", "alpha beta gamma\ndelta epsilon"}, {"style", text_style}},
                              {{"name", "note"}, {"type", "label"}, {"parent", "page"}, {"rect", {100, 400, 400, 40}},
                               {"text", "outra nota"}, {"style", text_style}},
                              {{"name", "caption"}, {"type", "label"}, {"parent", "page"}, {"rect", {100, 500, 400, 40}},
                               {"text", "legenda"}},
                              {{"name", "sheet"}, {"parent", "page"}, {"active", false},
                               {"layout", {{"float", true}, {"modal", true}, {"left", 0}, {"top", 0}, {"width", 50}, {"height", 50}}}}}}});
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("Reader")));
    f.engine.run_frame();
    auto press = [&](const char* key) { EXPECT_TRUE(f.engine.press_key(*key_named(key))) << key; };
    auto& body = *f.engine.scene()->find_as<Label>("body");
    auto& note = *f.engine.scene()->find_as<Label>("note");

    // A press puts the caret at the nearest boundary; a drag selects from there to the pointer,
    // across lines, and Ctrl+C copies it.
    ASSERT_TRUE(f.engine.pointer_down(130, 105, 1));
    EXPECT_TRUE(body.selection().empty());
    EXPECT_EQ(body.selection().caret(), 3u);
    f.engine.pointer_drag(120, 125);
    f.engine.pointer_up(120, 125);
    EXPECT_EQ(body.selection().range(), (TextRange{3, 13}));
    f.engine.pointer_drag(300, 300); // released: the pointer no longer selects
    press("Ctrl+C");
    EXPECT_EQ(f.engine.clipboard().text(), "ha beta ga");

    // A double click takes the word, a triple click the paragraph.
    const std::vector<std::tuple<int, float, float, TextRange>> clicks = {
        {2, 110, 145, {17, 22}}, {2, 105, 125, {11, 16}}, {3, 150, 125, {0, 16}}, {3, 110, 165, {17, 30}}};
    for (const auto& [count, x, y, range] : clicks) {
        ASSERT_TRUE(f.engine.pointer_down(x, y, count));
        f.engine.pointer_up(x, y);
        EXPECT_EQ(body.selection().range(), range) << count << " clicks at " << x << ", " << y;
    }

    // Shift+arrows move the caret end of the last selection: by a character, by a word with Ctrl,
    // to the ends with Home and End.
    ASSERT_TRUE(f.engine.pointer_down(150, 125, 3)); // {0, 16}, the caret at 16
    press("Shift+Right");
    EXPECT_EQ(body.selection().range(), (TextRange{0, 17}));
    press("Ctrl+Shift+Left");
    EXPECT_EQ(body.selection().range(), (TextRange{0, 11}));
    press("Shift+End");
    EXPECT_EQ(body.selection().range(), (TextRange{0, 30}));
    press("Shift+Home");
    EXPECT_TRUE(body.selection().empty());

    // Selecting in another view drops the first one's selection, and the keys follow it.
    ASSERT_TRUE(f.engine.pointer_down(105, 405, 2));
    EXPECT_TRUE(body.selection().empty());
    EXPECT_EQ(note.selection().range(), (TextRange{0, 5}));
    press("Shift+Right");
    EXPECT_EQ(note.selection().range(), (TextRange{0, 6}));
    // The engine's "copy_selection" copies it, or the whole text of that view when nothing is
    // selected.
    const EventBinding copy{"copy_selection", {}};
    ASSERT_TRUE(succeeded(f.engine.fire(copy, {}, "Copy_btn")));
    EXPECT_EQ(f.engine.clipboard().text(), "outra ");
    ASSERT_TRUE(f.engine.pointer_down(105, 405, 1));
    ASSERT_TRUE(succeeded(f.engine.fire(copy, {}, "Copy_btn")));
    EXPECT_EQ(f.engine.clipboard().text(), "outra nota");

    // Plain text, empty space and text behind a modal panel are not the pointer's.
    EXPECT_FALSE(f.engine.pointer_down(105, 505, 1));
    EXPECT_FALSE(f.engine.pointer_down(700, 105, 1));
    f.engine.scene()->find("sheet")->set_active(true);
    f.engine.lay_out();
    EXPECT_FALSE(f.engine.pointer_down(130, 105, 2));
    EXPECT_EQ(note.selection().caret(), 1u);
    EXPECT_TRUE(body.selection().empty());
}

TEST(TextView, AClickOnALinkOffersItsTargetToTheScreen)
{
    EngineFixture f;
    f.engine.set_text_measurer(std::make_shared<HalfEmMeasurer>());
    f.engine.set_viewport(1080, 1920);
    f.engine.register_behaviour("KeyProbe", [&f](const nlohmann::json&) { return std::make_unique<KeyProbe>(f.journal); });
    f.scene_file("Verses", {{"widgets",
                             {{{"name", "page"}, {"rect", {0, 0, 1080, 1920}}},
                              {{"name", "refs"}, {"type", "rich_label"}, {"parent", "page"}, {"rect", {100, 100, 400, 40}},
                               {"text", "<link=gn1>Genesis</link> e mais"}, {"style", {{"font_size", 20}}}}}},
                            {"behaviours", {{{"type", "KeyProbe"}}}}});
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("Verses")));
    f.engine.run_frame();
    f.journal.clear();
    EXPECT_TRUE(f.engine.pointer_down(130, 105, 1));
    f.engine.pointer_up(130, 105);
    EXPECT_FALSE(f.engine.pointer_down(200, 105, 1)) << "the text after the link";
    EXPECT_THAT(f.journal, ElementsAre("link gn1"));
}

TEST(TextView, EachLinkIsATabStopAndReturnOnItDoesWhatAClickDoes)
{
    EngineFixture f;
    f.engine.set_text_measurer(std::make_shared<HalfEmMeasurer>());
    f.engine.set_viewport(1080, 1920);
    f.engine.register_behaviour("KeyProbe", [&f](const nlohmann::json&) { return std::make_unique<KeyProbe>(f.journal); });
    f.scene_file("Verses", {{"widgets",
                             {{{"name", "page"}, {"rect", {0, 0, 1080, 1920}}},
                              {{"name", "before_btn"}, {"type", "button"}, {"parent", "page"}, {"rect", {0, 0, 100, 50}}},
                              {{"name", "refs"}, {"type", "rich_label"}, {"parent", "page"}, {"rect", {100, 100, 600, 40}},
                               {"text", "<link=gn1>Gênesis <b>1</b></link> e <link=ex2>Êxodo 2</link>"},
                               {"style", {{"font_size", 20}}}},
                              {{"name", "plain"}, {"type", "rich_label"}, {"parent", "page"}, {"rect", {100, 200, 400, 40}},
                               {"text", "<b>sem</b> links"}},
                              {{"name", "after_btn"}, {"type", "button"}, {"parent", "page"}, {"rect", {0, 300, 100, 50}}}}},
                            {"behaviours", {{{"type", "KeyProbe"}}}}});
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("Verses")));
    f.engine.run_frame();
    f.journal.clear();
    // The links come in reading order between the widgets around them; a label without links
    // is no stop. Back again the other way.
    std::vector<std::string> seen;
    for (const char* key : {"Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab"}) {
        f.engine.press_key(*key_named(key));
        const Widget* w = f.engine.focused();
        seen.push_back(!w ? "(none)" : w->name() + (f.engine.focused_link() >= 0 ? "#" + std::to_string(f.engine.focused_link()) : ""));
    }
    EXPECT_THAT(seen, ElementsAre("before_btn", "refs#0", "refs#1", "after_btn", "refs#1", "refs#0"));
    EXPECT_TRUE(f.engine.press_key(*key_named("Return")));
    f.engine.press_key(*key_named("Tab"));
    f.engine.press_key(*key_named("Space"));
    EXPECT_THAT(f.journal, ElementsAre("link gn1", "link ex2"));

    // Both links as the automation lists them, and the same ones followed by number.
    nlohmann::json dump;
    f.engine.scene()->find("refs")->describe(dump);
    EXPECT_EQ(dump["links"], nlohmann::json::parse(R"([{"text": "Gênesis 1", "target": "gn1"},
                                                        {"text": "Êxodo 2", "target": "ex2"}])"));
    EXPECT_TRUE(succeeded(f.engine.follow_link("refs", 1)));
    EXPECT_FALSE(f.engine.follow_link("refs", 2));
    EXPECT_FALSE(f.engine.follow_link("plain", 0));
    EXPECT_THAT(f.journal, ElementsAre("link gn1", "link ex2", "link ex2"));
}
