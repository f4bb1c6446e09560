#include "probe.h"

#include "engine/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace orv;
using namespace orv::engine;
using orv::test::EngineFixture;
using orv::test::succeeded;

namespace {

// Every character is half the font size wide and every line as tall as the font size; words
// wrap greedily at spaces, and a word alone wider than the width is cut to it (ending in "…").
class HalfEmMeasurer final : public TextMeasurer {
public:
    TextMetrics measure(std::span<const TextRun> runs, const TextStyle& style, float width) override
    {
        ++calls;
        std::string text;
        for (const auto& run : runs)
            text += run.text;
        const float advance = style.size / 2;
        TextMetrics m;
        std::istringstream paragraphs(text);
        for (std::string paragraph; std::getline(paragraphs, paragraph);) {
            float line = 0;
            int lines = 1;
            std::istringstream words(paragraph);
            for (std::string word; words >> word;) {
                float w = static_cast<float>(word.size()) * advance;
                if (width > 0 && w > width) {
                    w = width;
                    m.ellipsized = true;
                }
                const float with_space = line > 0 ? line + advance + w : w;
                if (style.wrap && width > 0 && line > 0 && with_space > width) {
                    m.width = std::max(m.width, line);
                    ++lines;
                    line = w;
                } else {
                    line = with_space;
                }
            }
            if (!style.wrap && width > 0 && line > width) {
                line = width;
                m.ellipsized = true;
            }
            m.width = std::max(m.width, line);
            m.lines += lines;
        }
        m.lines = std::max(m.lines, 1);
        m.height = static_cast<float>(m.lines) * style.size;
        return m;
    }
    float char_width(const TextStyle& style) override { return style.size / 2; }
    int calls = 0;
};

struct LayoutFixture : EngineFixture {
    std::shared_ptr<HalfEmMeasurer> measurer = std::make_shared<HalfEmMeasurer>();

    LayoutFixture() { engine.set_text_measurer(measurer); }

    Scene& load(const nlohmann::json& widgets)
    {
        scene_file("Screen", {{"widgets", widgets}});
        EXPECT_TRUE(succeeded(engine.load_scene_now("Screen")));
        engine.lay_out();
        return *engine.scene();
    }
    const Widget& widget(const std::string& name) const { return *engine.scene()->find(name); }
    const Geometry& geometry(const std::string& name) const { return widget(name).geometry(); }
};

std::ostream& print_rect(std::ostream& out, const Rect& r)
{
    return out << "[" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "]";
}

} // namespace

namespace orv::engine {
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
         {{"name", "bar"}, {"type", "scrollbar"}, {"parent", "view"}, {"rect", {290, 0, 10, 200}}}}));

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
    EXPECT_EQ(f.geometry("tail").visible, std::nullopt) << "its top edge meets the viewport's bottom: none of it shows";
    EXPECT_EQ(f.geometry("bar").frame, (Rect{340, 100, 10, 200})) << "the bar stays put";

    // Scrolling the view moves its bar, within the content.
    f.engine.set_scroll_offset(f.widget("view"), 1000);
    f.engine.lay_out();
    EXPECT_EQ(f.widget("view").scroll_state()->offset, 200);
    EXPECT_DOUBLE_EQ(f.engine.scene()->find_as<Scrollbar>("bar")->value(), 0.0);
    EXPECT_EQ(f.geometry("tail").visible, (Rect{50, 200, 300, 100}));
}

TEST(Layout, ClipBoxesTheCanvasAndModalPanelsShapeVisibilityAndLayers)
{
    LayoutFixture f;
    f.engine.set_viewport(500, 300);
    EXPECT_EQ(f.engine.canvas(), (Rect{0, 0, 500, 480})) << "never shorter than 480";
    f.engine.set_viewport(200, 900);
    EXPECT_EQ(f.engine.canvas(), (Rect{0, 0, 360, 900})) << "never narrower than 360";
    f.load(nlohmann::json::array({{{"name", "card"}, {"rect", {300, 10, 100, 100}}, {"style", {{"clip", true}}}},
                                  {{"name", "inside"}, {"parent", "card"}, {"rect", {50, 50, 100, 100}}},
                                  {{"name", "panel"}, {"rect", {0, 0, 100, 100}}},
                                  {{"name", "button"}, {"type", "button"}, {"parent", "panel"}, {"rect", {0, 0, 10, 10}}}}));
    EXPECT_EQ(f.geometry("card").visible, (Rect{300, 10, 60, 100})) << "cut by the canvas";
    EXPECT_EQ(f.geometry("inside").visible, (Rect{350, 60, 10, 50})) << "cut by the card and the canvas";
    EXPECT_EQ(f.geometry("button").layer, 0);

    // A panel made modal lifts its whole subtree one layer up.
    f.engine.scene()->find("panel")->layout.modal = true;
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
    const int first = f.measurer->calls;
    EXPECT_EQ(first, 2);
    EXPECT_EQ(f.geometry("a").frame.h, 64) << "\"one two\" is 112 px at 32 px: two lines";
    const std::uint64_t revision = f.engine.scene()->revision();
    f.engine.run_frames(3);
    EXPECT_EQ(f.measurer->calls, first) << "nothing changed";
    EXPECT_EQ(f.engine.scene()->revision(), revision) << "an unchanged layout changes nothing";

    f.engine.scene()->find_as<Label>("a")->set_text("one");
    f.engine.lay_out();
    EXPECT_EQ(f.measurer->calls, first + 1) << "only the label whose text changed";
    EXPECT_EQ(f.geometry("a").frame.h, 32);
    EXPECT_GT(f.engine.scene()->revision(), revision);

    f.engine.set_text_scale(5);
    EXPECT_EQ(f.engine.text_scale(), max_text_scale);
    f.engine.lay_out();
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
    go.set_disabled(true);
    Status refused = f.engine.click("go");
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("disabled"));

    nlohmann::json out;
    go.describe(out);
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
