/*
 * Exercises the layout pass: how rectangles, edges, stacks and grids become frames, visible parts
 * and layers, and how scrolling, text scale and text measuring feed into it. The tests write a
 * scene as JSON, load it, lay it out and read the geometry back by widget name; after a change,
 * another lay_out or frame has to run before the geometry is read. Except where a test brings its
 * own failing measurer, a character is half the font size wide and a line is one font size high,
 * so the expected numbers can be worked out by hand.
 */
#include "half_em_measurer.h"
#include "probe.h"

#include "engine/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace orv;
using namespace orv::engine;
using orv::test::EngineFixture;
using orv::test::HalfEmMeasurer;
using orv::test::succeeded;

namespace {

// Shares one measurer between the engine and the test, so that a test can read how often the
// engine called it. The constructor installs it before any scene is loaded.
struct LayoutFixture : EngineFixture {
    std::shared_ptr<HalfEmMeasurer> measurer = std::make_shared<HalfEmMeasurer>();

    LayoutFixture() { engine.set_text_measurer(measurer); }

    // Writes the widgets and behaviours as the scene "Screen", loads it at once and lays it out,
    // so geometry can be read straight after the call. The returned reference is to the engine's
    // current scene.
    Scene& load(const nlohmann::json& widgets, const nlohmann::json& behaviours = nlohmann::json::array())
    {
        scene_file("Screen", {{"widgets", widgets}, {"behaviours", behaviours}});
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
        // method must return a scene.
        EXPECT_TRUE(succeeded(engine.load_scene_now("Screen")));
        engine.lay_out();
        return *engine.scene();
    }
    // The result of find is dereferenced unchecked, so the name must exist in the loaded scene.
    const Widget& widget(const std::string& name) const { return *engine.scene()->find(name); }
    const Geometry& geometry(const std::string& name) const { return widget(name).geometry(); }
};

std::ostream& print_rect(std::ostream& out, const Rect& r)
{
    return out << "[" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "]";
}

} // namespace

namespace orv::engine {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// Rect; a failed comparison then shows the four numbers.
void PrintTo(const Rect& r, std::ostream* out) { print_rect(*out, r); }
} // namespace orv::engine

TEST(Layout, ScrollViewsTakeTheirContentFromTheirChildrenAndFollowTheirScrollbar)
{
    LayoutFixture f;
    // A 200-high view over a heading, a label as tall as its two lines of text (16 characters of
    // 10 px in 100 px: "aaaa bbbb cccc" breaks after "bbbb") and a box below it.
    f.load(nlohmann::json::array(
        {{{"name", "page"}, {"rect", {0, 0, 400, 800}}},
         {{"name", "view"}, {"parent", "page"}, {"rect", {50, 100, 300, 200}},
          {"style", {{"scroll", "vertical"}, {"scrollbar", "bar"}}}},
         {{"name", "heading"}, {"parent", "view"}, {"rect", {0, 0, 300, 40}}},
         {{"name", "body"}, {"type", "label"}, {"parent", "view"}, {"rect", {0, 250, 100, 10}},
          {"text", "aaaa bbbb cccc"}, {"style", {{"font_size", 20}, {"fit_height", true}}}},
         {{"name", "tail"}, {"parent", "view"}, {"rect", {0, 300, 300, 100}}},
         {{"name", "hidden"}, {"parent", "view"}, {"rect", {0, 900, 300, 100}}, {"active", false}},
         {{"name", "bar"}, {"type", "scrollbar"}, {"parent", "view"}, {"rect", {290, 0, 10, 200}},
          {"on_change", {{"handler", "ping"}}}}}),
           nlohmann::json::array({{{"type", "Probe"}}}));

    // Rects are relative to the parent, frames are on the canvas: body at 250 in a view at 100
    // gives y 350. The content is 300 + 100 = 400 from tail, past body's bottom at 290, and the
    // largest offset is that less the viewport, 400 - 200.
    const ScrollState* s = f.widget("view").scroll_state();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(f.widget("page").scroll_state(), nullptr) << "only scroll views have one";
    EXPECT_EQ(s->content, 400) << "the lowest active child's bottom; the inactive one takes no room";
    EXPECT_EQ(s->max_offset, 200);
    EXPECT_EQ(s->offset, 0) << "the bar stands at the top";
    EXPECT_EQ(s->viewport, (Rect{50, 100, 300, 200}));
    EXPECT_EQ(f.geometry("body").frame, (Rect{50, 350, 100, 40})) << "two lines of 20 px";
    EXPECT_EQ(f.geometry("heading").visible, (Rect{50, 100, 300, 40}));
    EXPECT_EQ(f.geometry("tail").visible, std::nullopt) << "below the viewport";
    EXPECT_EQ(f.geometry("hidden").visible, std::nullopt);

    // Halfway down: everything but the bar moves up by 100.
    ASSERT_TRUE(succeeded(f.engine.scroll("bar", 0.5)));
    f.engine.lay_out();
    EXPECT_EQ(f.widget("view").scroll_state()->offset, 100);
    EXPECT_EQ(f.geometry("heading").frame, (Rect{50, 0, 300, 40}));
    EXPECT_EQ(f.geometry("heading").visible, std::nullopt) << "above the viewport";
    // Tail now spans 300 to 400 and the viewport ends at 300. Touching edges leave no visible
    // part, not an empty rectangle.
    EXPECT_EQ(f.geometry("tail").visible, std::nullopt) << "its top edge meets the viewport's bottom: none of it shows";
    EXPECT_EQ(f.geometry("bar").frame, (Rect{340, 100, 10, 200})) << "the bar stays put";

    // Scrolling the view moves its bar, within the content.
    f.engine.set_scroll_offset(f.widget("view"), 1000);
    f.engine.lay_out();
    EXPECT_EQ(f.widget("view").scroll_state()->offset, 200);
    EXPECT_DOUBLE_EQ(f.engine.scene()->find_as<Scrollbar>("bar")->value(), 0.0);
    EXPECT_THAT(f.journal, ::testing::Contains(::testing::StartsWith("probe ping"))) << "as a drag of the bar would";
    EXPECT_EQ(f.geometry("tail").visible, (Rect{50, 200, 300, 100}));
}

TEST(Layout, ClipBoxesTheCanvasAndModalPanelsShapeVisibilityAndLayers)
{
    LayoutFixture f;
    // The canvas follows the viewport but has a minimum in each direction, applied separately:
    // 500x300 grows only in height and 200x900 only in width.
    f.engine.set_viewport(500, 300);
    EXPECT_EQ(f.engine.canvas(), (Rect{0, 0, 500, 480})) << "never shorter than 480";
    f.engine.set_viewport(200, 900);
    EXPECT_EQ(f.engine.canvas(), (Rect{0, 0, 360, 900})) << "never narrower than 360";
    // The canvas is 360 wide, so card, from 300 to 400, shows 60. Inside starts at (350, 60) and
    // reaches past both: the canvas cuts it at x 360 and the card's clip at y 110, which leaves 10
    // x 50.
    f.load(nlohmann::json::array({{{"name", "card"}, {"rect", {300, 10, 100, 100}}, {"style", {{"clip", true}}}},
                                  {{"name", "inside"}, {"parent", "card"}, {"rect", {50, 50, 100, 100}}},
                                  {{"name", "panel"}, {"rect", {0, 0, 100, 100}}},
                                  {{"name", "button"}, {"type", "button"}, {"parent", "panel"}, {"rect", {0, 0, 10, 10}}}}));
    EXPECT_EQ(f.geometry("card").visible, (Rect{300, 10, 60, 100})) << "cut by the canvas";
    EXPECT_EQ(f.geometry("inside").visible, (Rect{350, 60, 10, 50})) << "cut by the card and the canvas";
    EXPECT_EQ(f.geometry("button").layer, 0);

    // A panel made modal lifts its whole subtree one layer up.
    f.engine.scene()->find("panel")->layout.modal = true;
    // The flag above is a plain write to a field, whereas set_active is a call on the widget.
    // Switching off and on again leaves the panel active as before, ready for the new layout.
    f.engine.scene()->find("panel")->set_active(false);
    f.engine.scene()->find("panel")->set_active(true);
    f.engine.lay_out();
    EXPECT_EQ(f.geometry("panel").layer, 1);
    EXPECT_EQ(f.geometry("button").layer, 1);
}

TEST(Layout, ARelayoutMeasuresOnlyTextsWhoseTextOrScaleChanged)
{
    LayoutFixture f;
    f.load(nlohmann::json::array(
        {{{"name", "a"}, {"type", "label"}, {"rect", {0, 0, 100, 0}}, {"text", "one two"}, {"style", {{"fit_height", true}}}},
         {{"name", "b"}, {"type", "rich_label"}, {"rect", {0, 100, 100, 0}}, {"text", "<b>x</b>"},
          {"style", {{"fit_height", true}, {"font_size", 10}}}}}));
    // One call for each of the two labels. Later counts are given relative to this one, so they
    // show just the extra measuring that each change costs.
    const int first = f.measurer->calls;
    EXPECT_EQ(first, 2);
    // Seven characters of 16 px do not fit in 100, so the text breaks between the words into two
    // lines of 32.
    EXPECT_EQ(f.geometry("a").frame.h, 64) << "\"one two\" is 112 px at 32 px: two lines";
    const std::uint64_t revision = f.engine.scene()->revision();
    f.engine.run_frames(3);
    EXPECT_EQ(f.measurer->calls, first) << "nothing changed";
    EXPECT_EQ(f.engine.scene()->revision(), revision) << "an unchanged layout changes nothing";

    // A frame lays out what changed before it renders.
    float drawn_height = 0;
    // The hook reads the geometry at the moment of rendering; reading it after the frame would not
    // tell whether the layout came before or after the drawing.
    f.engine.set_render_hook([&] { drawn_height = f.geometry("a").frame.h; });
    f.engine.scene()->find_as<Label>("a")->set_text("one");
    f.engine.run_frame();
    EXPECT_EQ(drawn_height, 32);
    // The hook refers to drawn_height, a local that is destroyed before the fixture, so it is
    // removed once its value has been read.
    f.engine.set_render_hook({});
    EXPECT_EQ(f.measurer->calls, first + 1) << "only the label whose text changed";
    EXPECT_EQ(f.geometry("a").frame.h, 32);
    EXPECT_GT(f.engine.scene()->revision(), revision);

    // Out of range on purpose: the scale is clamped to max_text_scale. The 10 px label then
    // measures 20, so the limit in effect doubles the text.
    f.engine.set_text_scale(5);
    EXPECT_EQ(f.engine.text_scale(), max_text_scale);
    f.engine.lay_out();
    // One call for the changed text plus two for the new scale make three. Going back to scale 1
    // below adds none, since those measures are still held.
    EXPECT_EQ(f.measurer->calls, first + 3) << "a new scale measures every text again";
    EXPECT_EQ(f.geometry("b").frame.h, 20);
    f.engine.set_text_scale(1);
    f.engine.lay_out();
    EXPECT_EQ(f.measurer->calls, first + 3) << "the last scales' measures are kept";
}

TEST(Layout, ADisabledWidgetRefusesClicksAndTheDumpSaysWhereEachWidgetIs)
{
    LayoutFixture f;
    f.load(nlohmann::json::array({{{"name", "go"}, {"type", "button"}, {"rect", {10, 20, 30, 40}},
                                   {"on_click", {{"handler", "ping"}}}},
                                  {{"name", "off"}, {"rect", {0, 0, 5, 5}}, {"active", false}}}));
    Widget& go = *f.engine.scene()->find("go");
    // A disabled widget stays active and visible; what it loses is the click, which comes back as
    // an error status that names the reason.
    go.set_disabled(true);
    Status refused = f.engine.click("go");
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("disabled"));

    nlohmann::json out;
    go.describe(out);
    // The dump gives rectangles as arrays of x, y, width and height. The disabled and clipped
    // flags appear only when they hold, so their absence is tested with contains.
    EXPECT_EQ(out["rect"], nlohmann::json({10, 20, 30, 40}));
    EXPECT_EQ(out["visible"], nlohmann::json({10, 20, 30, 40}));
    EXPECT_EQ(out["layer"], 0);
    EXPECT_EQ(out["disabled"], true);
    EXPECT_FALSE(out.contains("clipped"));
    nlohmann::json off;
    f.widget("off").describe(off);
    EXPECT_TRUE(off["visible"].is_null());
    EXPECT_FALSE(off.contains("disabled"));
}

namespace {

// Builds a widget placed by a layout object instead of a fixed rect. A caller's {} arrives as a
// null json and is turned into an empty object, which keeps the layout key meaningful: no
// constraints. An empty parent name makes a root, with no parent key at all.
nlohmann::json box(const std::string& name, const std::string& parent, nlohmann::json layout)
{
    nlohmann::json w = {{"name", name}, {"layout", layout.is_null() ? nlohmann::json::object() : std::move(layout)}};
    if (!parent.empty())
        w["parent"] = parent;
    return w;
}

nlohmann::json text(const std::string& name, const std::string& parent, const std::string& words, nlohmann::json layout,
                    float size = 10)
{
    nlohmann::json w = box(name, parent, std::move(layout));
    w["type"] = "label";
    w["text"] = words;
    w["style"] = {{"font_size", size}};
    return w;
}

} // namespace

TEST(Layout, EdgesAndSizesPlaceAWidgetInItsParentsInnerBox)
{
    LayoutFixture f;
    f.engine.set_viewport(400, 600);
    // Each case: a child's layout inside a 400x600 root with 10 px of padding, and its frame.
    const std::vector<std::pair<nlohmann::json, Rect>> cases = {
        {nlohmann::json::object(), Rect{10, 10, 380, 580}},                                  // fills
        {{{"left", 5}, {"right", 15}, {"top", 0}, {"height", 50}}, Rect{15, 10, 360, 50}},   // a header
        {{{"right", 0}, {"width", 100}, {"bottom", 0}, {"height", 20}}, Rect{290, 570, 100, 20}},
        {{{"width", 100}, {"height", 100}}, Rect{150, 250, 100, 100}},                       // centred
        {{{"max_width", 200}}, Rect{100, 10, 200, 580}},                                     // capped, centred
        {{{"max_width", "10ch"}, {"top", 0}, {"height", "content"}}, Rect{120, 10, 160, 0}}, // 10 × 16 px
        {{{"width", 10}, {"min_width", 30}, {"left", 0}, {"top", 0}, {"height", 0}}, Rect{10, 10, 30, 0}},
        {{{"top", 100}, {"bottom", 100}, {"left", 0}, {"width", "fill"}}, Rect{10, 110, 380, 380}},
    };
    nlohmann::json widgets = nlohmann::json::array({box("root", "", {{"padding", 10}})});
    // The index in the name ties each child to its case, so all cases share one scene. The root is
    // not a stack, so the children overlap without affecting one another.
    for (std::size_t i = 0; i < cases.size(); ++i)
        widgets.push_back(box("c" + std::to_string(i), "root", cases[i].first));
    // Nine characters of 5 px give a natural width of 45. With left and top set it stays in the
    // corner instead of being centred.
    widgets.push_back(text("words", "root", "aaaa bbbb", {{"width", "content"}, {"height", "content"}, {"left", 0}, {"top", 0}}));
    f.load(widgets);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(f.geometry("c" + std::to_string(i)).frame, cases[i].second) << cases[i].first.dump();
    EXPECT_EQ(f.geometry("root").frame, (Rect{0, 0, 400, 600})) << "a root fills the canvas";
    EXPECT_EQ(f.geometry("words").frame, (Rect{10, 10, 45, 10})) << "its text's natural width, one line";
}

TEST(Layout, StacksShareTheirRoomAndTakeTheirContentsSize)
{
    LayoutFixture f;
    f.engine.set_viewport(400, 600);
    // Padding is listed as top, right, bottom, left. Align on a child places that child across its
    // parent's direction; without it the child is stretched, unless it has a size of its own
    // there.
    f.load(nlohmann::json::array({
        box("column", "", {{"stack", "vertical"}, {"spacing", 10}, {"padding", {20, 10, 20, 10}}}),
        text("title", "column", "aaaa bbbb cccc dddd eeee", {}),
        box("gone", "column", {{"height", 500}}),
        box("filler", "column", {{"grow", 1}}),
        box("card", "column", {{"stack", "vertical"}, {"padding", 5}, {"align", "center"}, {"width", 200}}),
        text("card_text", "card", "aaaa bbbb cccc dddd", {}),
        box("badge", "column", {{"float", true}, {"right", 0}, {"top", 0}, {"width", 30}, {"height", 30}}),
        box("row", "column", {{"stack", "horizontal"}, {"height", 40}, {"spacing", 4}}),
        box("back", "row", {{"width", 40}}),
        text("name", "row", "aaaa", {{"grow", 1}, {"align", "center"}}),
        box("end", "row", {{"width", 40}, {"align", "end"}, {"height", 10}}),
    }));
    // Made inactive only after the first layout, so the second one has to give back its 500 px and
    // the spacing next to it.
    f.engine.scene()->find("gone")->set_active(false);
    f.engine.lay_out();
    // Inside the padding: 380 x 560 from (10, 20).
    EXPECT_EQ(f.geometry("title").frame, (Rect{10, 20, 380, 10})) << "24 characters of 5 px: one line";
    EXPECT_EQ(f.geometry("gone").visible, std::nullopt) << "and it takes no room";
    // The filler takes what the others leave: 560 - (10 + 20 + 40) - 3 × 10 of spacing.
    EXPECT_EQ(f.geometry("filler").frame, (Rect{10, 40, 380, 460}));
    EXPECT_EQ(f.geometry("card").frame, (Rect{100, 510, 200, 20})) << "centred; its label and its padding";
    EXPECT_EQ(f.geometry("card_text").frame, (Rect{105, 515, 190, 10}));
    EXPECT_EQ(f.geometry("row").frame, (Rect{10, 540, 380, 40}));
    EXPECT_EQ(f.geometry("back").frame, (Rect{10, 540, 40, 40})) << "stretched across";
    // Along the row, 380 - 40 - 40 - 2 × 4 = 292 is left to grow into, starting at 10 + 40 + 4 =
    // 54. Across it, a 10 px line in 40 px is centred at 540 + 15.
    EXPECT_EQ(f.geometry("name").frame, (Rect{54, 555, 292, 10})) << "grows along, centred across";
    EXPECT_EQ(f.geometry("end").frame, (Rect{350, 570, 40, 10}));
    // A floating child is placed by its edges in the padded box, here 390 - 30 = 360 from the
    // left, and lies one layer above its siblings.
    EXPECT_EQ(f.geometry("badge").frame, (Rect{360, 20, 30, 30})) << "out of the stack, by its edges";
    EXPECT_EQ(f.geometry("badge").layer, 1);
    EXPECT_EQ(f.geometry("card").layer, 0);
}

TEST(Layout, ARowOrAGridRowIsAsTallAsTheMinimumHeightOfItsCells)
{
    // A button of one 10 px line that must be 40 tall makes its row 40 tall, so what follows the
    // row starts below it instead of under the button.
    LayoutFixture f;
    f.engine.set_viewport(400, 600);
    f.load(nlohmann::json::array({
        box("column", "", {{"stack", "vertical"}}),
        box("row", "column", {{"stack", "horizontal"}, {"height", "content"}}),
        text("tall", "row", "aaaa", {{"min_height", 40}}),
        text("after_row", "column", "bbbb", {}),
        box("cells", "column", {{"stack", "grid"}, {"height", "content"}, {"column_width", 100}}),
        text("cell", "cells", "cccc", {{"min_height", 30}}),
        text("after_grid", "column", "dddd", {}),
    }));
    f.engine.lay_out();
    EXPECT_EQ(f.geometry("row").frame.h, 40);
    EXPECT_EQ(f.geometry("after_row").frame.y, 40);
    EXPECT_EQ(f.geometry("cells").frame.h, 30);
    // Counts down the whole column: the row ends at 40, its follower at 50, the grid of 30 at 80.
    // Using the text's own 10 px for either container would pull this label upwards.
    EXPECT_EQ(f.geometry("after_grid").frame.y, 80);
}

TEST(Layout, AGridFitsAsManyColumnsAsItsWidthAllowsAndScrollsWhenTaller)
{
    LayoutFixture f;
    nlohmann::json cards = box("cards", "screen", {{"top", 0}, {"height", 200}, {"stack", "grid"}, {"column_width", 300},
                                                   {"spacing", 20}, {"padding", 20}});
    // The fixed height of 200 makes this a window onto the cells, so taller content turns into
    // scroll range instead of a taller grid.
    cards["style"] = {{"scroll", "vertical"}};
    nlohmann::json widgets = nlohmann::json::array({box("screen", "", {}), cards});
    // Labels of 40 px: 20 px a character, 40 a line.
    for (int i = 0; i < 5; ++i)
        widgets.push_back(text("card" + std::to_string(i), "cards", i == 1 ? "aaaa bbbb cccc dddd" : "aaaa", {}, 40));
    // Three columns of at least 300 need 3 × 300 + 2 × 20 = 940 of the 960 inside; a fourth would
    // need 1260. What is left over is shared: (960 - 40) / 3 = 306.67 each.
    f.engine.set_viewport(1000, 500);
    f.load(widgets);
    // 960 inside: three columns of 306.67, where card1's words take two lines.
    const Rect c0 = f.geometry("card0").frame, c1 = f.geometry("card1").frame;
    EXPECT_EQ(c0.x, 20);
    EXPECT_NEAR(c0.w, 306.67, 0.01);
    // Card0 has a single line of 40; it gets 80 because its neighbour card1, with 19 characters of
    // 20 px, wraps to two lines.
    EXPECT_EQ(c0.h, 80) << "as tall as the tallest cell of its row";
    EXPECT_NEAR(c1.x, 346.67, 0.01);
    EXPECT_EQ(f.geometry("card3").frame.y, 120) << "the next row";
    EXPECT_EQ(f.geometry("card4").frame.h, 40);
    // Top padding, the row of 80, the spacing, the row of 40 and bottom padding make 180. That is
    // less than the height of 200, so there is nothing to scroll.
    EXPECT_EQ(f.widget("cards").scroll_state()->content, 20 + 80 + 20 + 40 + 20);
    EXPECT_EQ(f.widget("cards").scroll_state()->max_offset, 0);

    // Now 660 inside: two columns need 620, three would need 940. Each gets (660 - 20) / 2 = 320,
    // and card2 moves to the second row.
    f.engine.set_viewport(700, 500);
    f.engine.lay_out();
    EXPECT_NEAR(f.geometry("card1").frame.w, 320, 0.01) << "two columns";
    EXPECT_EQ(f.geometry("card2").frame.y, 120);

    f.engine.set_viewport(360, 500);
    f.engine.lay_out();
    // The cells above are 40, 80, 40 and 40 high: 20 + 200 + 4 × 20 of spacing = 300. The bottom
    // padding after it brings the content to 360, which is 160 more than the view.
    EXPECT_EQ(f.geometry("card4").frame, (Rect{20, 300, 320, 40})) << "one column";
    const ScrollState& s = *f.widget("cards").scroll_state();
    EXPECT_EQ(s.content, 360);
    EXPECT_EQ(s.max_offset, 160);
    f.engine.set_scroll_offset(f.widget("cards"), 100);
    f.engine.lay_out();
    EXPECT_EQ(f.geometry("card0").frame.y, -80) << "the content moves up";
    EXPECT_EQ(f.geometry("card0").visible, std::nullopt);
    // Card2 stands at 20 + 40 + 20 + 80 + 20 = 180 in the content, so an offset of 100 brings it
    // to 80.
    EXPECT_EQ(f.geometry("card2").visible, (Rect{20, 80, 320, 40}));
}

TEST(Layout, TextScaleReflowsContentAndOnlyFixedBoxesClipTheirText)
{
    LayoutFixture f;
    f.engine.set_viewport(400, 600);
    // The button is written out because the text helper makes labels. It has no size in its
    // layout, so its frame follows from its caption and padding.
    nlohmann::json button = {{"name", "go"}, {"type", "button"}, {"parent", "buttons"}, {"text", "Voltar"},
                             {"style", {{"font_size", 10}}}, {"layout", {{"padding", {4, 8, 4, 8}}}}};
    f.load(nlohmann::json::array({
        box("column", "", {{"stack", "vertical"}}),
        text("grows", "column", "aaaa bbbb cccc dddd", {{"width", 60}, {"align", "start"}}),
        text("fixed", "column", "aaaa bbbb", {{"height", 10}, {"width", 100}, {"align", "start"}}),
        text("cut", "column", std::string(30, 'a'), {{"height", 10}, {"width", 100}, {"align", "start"}}),
        box("buttons", "column", {{"stack", "horizontal"}, {"height", "content"}}),
        button,
        box("column_of_ch", "column", {{"max_width", "10ch"}, {"height", 0}}),
        // Two words of 25 and 15 characters in a row 100 wide: each gives up room in proportion.
        box("tight", "column", {{"stack", "horizontal"}, {"width", 100}, {"align", "start"}}),
        text("left", "tight", "aaaa bbbb cccc dddd eeeee", {}),
        text("right", "tight", "aaaa bbbb ccccc", {}),
    }));
    // The natural widths are 25 × 5 = 125 and 15 × 5 = 75, together twice the 100 available. Each
    // shrinks by the same share, to 62.5 and 37.5, rather than the last one taking the whole loss.
    EXPECT_EQ(f.geometry("left").frame.w, 62.5);
    EXPECT_EQ(f.geometry("right").frame, (Rect{62.5, 58, 37.5, 30})) << "beside it, not over it; three lines";
    EXPECT_EQ(f.geometry("column_of_ch").frame.w, 160) << "10 characters of the default 32 px font";
    EXPECT_EQ(f.geometry("grows").frame.h, 20) << "19 characters of 5 px in 60: two lines";
    EXPECT_FALSE(f.geometry("fixed").clipped) << "one line fits";
    // Thirty characters of 5 px are 150 wide in a box of 100, with no place to break. The
    // shortened word still fits in height, and only lines that do not fit set the flag.
    EXPECT_FALSE(f.geometry("cut").clipped) << "a word cut with \"…\" is no clipping";
    EXPECT_EQ(f.geometry("go").frame, (Rect{0, 40, 46, 18})) << "its caption and its padding";

    f.engine.set_text_scale(2);
    f.engine.lay_out();
    EXPECT_EQ(f.geometry("grows").frame.h, 80) << "a word a line, of 20";
    EXPECT_EQ(f.geometry("fixed").frame.y, 80) << "what follows moves down";
    EXPECT_TRUE(f.geometry("fixed").clipped) << "a line of 20 in 10";
    // The caption doubles and the padding does not: 6 × 10 + 16 = 76 wide and 20 + 8 = 28 high.
    // Its y is 80 of the first label plus the two fixed boxes of 10.
    EXPECT_EQ(f.geometry("go").frame, (Rect{0, 100, 76, 28}));
    EXPECT_EQ(f.geometry("column_of_ch").frame.w, 320) << "characters of the scaled font";
    nlohmann::json out;
    f.widget("fixed").describe(out);
    EXPECT_EQ(out["clipped"], true);
}

TEST(Layout, AMeasurerThatThrowsNeitherStopsTheFrameNorLeavesAHalfLayoutForGood)
{
    struct Throwing final : TextMeasurer {
        // Answers with fixed metrics whatever the text, so a height of 10 in the result proves
        // that a measurement went through after the failures.
        TextMetrics measure(std::span<const TextRun>, const TextStyle&, float) override
        {
            if (fail)
                throw std::runtime_error("no fonts");
            return TextMetrics{10, 10, 1, false};
        }
        float char_width(const TextStyle&) override { return 1; }
        bool fail = true;
    };
    LayoutFixture f;
    auto throwing = std::make_shared<Throwing>();
    f.engine.set_text_measurer(throwing);
    // Set up without load(), which calls lay_out directly; here the measurer is to throw inside
    // the frames instead.
    f.scene_file("Screen", {{"widgets", nlohmann::json::array({text("words", "", "aaaa", {{"height", "content"}, {"top", 0}})})}});
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("Screen")));
    // Two frames, so the layout is tried again while the measurer still fails, and neither attempt
    // may let the exception out.
    EXPECT_NO_THROW(f.engine.run_frames(2));
    throwing->fail = false;
    // Nothing in the scene has changed since the failure, and clearing the flag is unknown to the
    // engine. The text gets its height only if the failed layout still counts as due.
    f.engine.run_frame();
    EXPECT_EQ(f.geometry("words").frame.h, 10) << "the next frame lays it out";
}

TEST(Layout, ARevealedTextLineComesToTheTopOfItsScrollViewOnceLaidOut)
{
    LayoutFixture f;
    // Ten lines of 20 px ("lineN" is 5 characters of 10 px in a 60 px column: one word a line)
    // under a 50 px heading, in a 100 px view with 10 px of padding.
    std::string text;
    // A space goes before each word but the first. Two words would need 11 × 10 = 110 px, so the
    // 60 px column holds one word a line and word N starts line N.
    for (int i = 0; i < 10; ++i)
        text += (i ? " line" : "line") + std::to_string(i);
    f.load(nlohmann::json::array(
        {{{"name", "view"},
          {"layout", {{"left", 0}, {"top", 0}, {"width", 200}, {"height", 100}, {"stack", "vertical"}, {"padding", {10, 0, 0, 0}}}},
          {"style", {{"scroll", "vertical"}}}},
         {{"name", "heading"}, {"parent", "view"}, {"layout", {{"height", 50}}}},
         {{"name", "body"}, {"type", "label"}, {"parent", "view"},
          {"layout", {{"width", 60}, {"height", "content"}}}, {"style", {{"font_size", 20}}}},
         {{"name", "tail"}, {"parent", "view"}, {"layout", {{"height", 200}}}}}));
    auto& body = *f.engine.scene()->find_as<Label>("body");

    // Asked right after a new text, before any layout has seen it.
    body.set_text(text);
    body.set_marks({{0, 5, "highlight_yellow"}});
    // The position is an index into the text, not a line number. The line it falls on is unknown
    // until the text has been measured, so the request waits for the next layout.
    f.engine.reveal_text(body, text.find("line6"));
    f.engine.lay_out();
    EXPECT_EQ(f.widget("view").scroll_state()->offset, 50 + 6 * 20) << "heading, then six lines above it";
    EXPECT_EQ(f.geometry("body").frame.y + 6 * 20, 10) << "the line stands below the view's padding";
    EXPECT_EQ(body.marks().size(), 1u);

    // Near the end the content stops it; a request outlives nothing: a new text drops the marks
    // and a later layout does not scroll again.
    f.engine.scene()->find("tail")->set_active(false);
    // The end of the text lies on the last line, which would need an offset of 50 + 9 × 20 = 230.
    // Without the tail the content is 10 + 50 + 200 = 260, so the range ends at 160.
    f.engine.reveal_text(body, text.size());
    f.engine.lay_out();
    EXPECT_EQ(f.widget("view").scroll_state()->offset, f.widget("view").scroll_state()->max_offset);
    EXPECT_LT(f.widget("view").scroll_state()->max_offset, 50 + 9 * 20);
    body.set_text(text + " more");
    EXPECT_TRUE(body.marks().empty()) << "marks belong to the text they were made on";
    // Moves the view away from the revealed line. If the earlier request were still pending, the
    // layout that follows would scroll back down and the offset would not stay 0.
    f.engine.set_scroll_offset(f.widget("view"), 0);
    f.engine.lay_out();
    EXPECT_EQ(f.widget("view").scroll_state()->offset, 0);
}
