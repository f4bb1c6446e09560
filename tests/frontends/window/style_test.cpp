// Reading the style objects of the scene files.
#include "frontends/window/style.h"

#include <gtest/gtest.h>

using namespace orv::frontends::window;

// Six digits get full alpha, eight carry their own alpha last, and three are doubled: "#f80"
// becomes ff 88 00 plus ff, that is 0xff8800ff. Five or seven digits, or a missing "#", give no
// colour.
TEST(Style, ColoursInTheirThreeFormsAndNothingElse)
{
    struct Case {
        const char* text;
        std::optional<Rgba> colour;
    };
    const Case cases[] = {
        {"#2f4858", 0x2f4858ff}, {"#F4F1EA", 0xf4f1eaff}, {"#f4f1eacc", 0xf4f1eacc}, {"#f80", 0xff8800ff},
        {"2f4858", std::nullopt}, {"#2f485", std::nullopt}, {"#2f48588", std::nullopt}, {"#ggg", std::nullopt},
        {"", std::nullopt},       {"#", std::nullopt},      {"red", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_colour(c.text), c.colour) << c.text;
}

TEST(Style, ReadsTheKnownKeysAndIgnoresWrongOrUnknownOnes)
{
    const auto s = parse_style(nlohmann::json::parse(R"({
        "background": "#ffffff", "border": "#2f4858", "radius": 12, "color": "#5b5b5b", "font_size": 40,
        "bold": true, "italic": true, "align": "center", "valign": "bottom", "wrap": false, "fit_height": true,
        "transparent": true, "scroll": "vertical", "scrollbar": "Scrollbar_Vertical", "clip": true,
        "fit": "cover", "placeholder": "Procurar", "direction": "bottom_to_top"})"));
    // The colour fields are optional, so comparing with a plain number fails both for a wrong
    // value and for a key that was not read.
    EXPECT_EQ(s.background, 0xffffffffu);
    EXPECT_EQ(s.border, 0x2f4858ffu);
    EXPECT_EQ(s.radius, 12);
    EXPECT_EQ(s.color, 0x5b5b5bffu);
    EXPECT_EQ(s.font_size, 40);
    EXPECT_TRUE(s.bold && s.italic && s.fit_height && s.transparent && s.clip);
    // Wrapping is on by default, so the JSON has to turn it off for this check to show that the
    // key is read.
    EXPECT_FALSE(s.wrap);
    EXPECT_EQ(s.align, Align::Center);
    EXPECT_EQ(s.valign, VAlign::Bottom);
    EXPECT_EQ(s.scroll, ScrollDirection::Vertical);
    EXPECT_EQ(s.scrollbar, "Scrollbar_Vertical");
    EXPECT_EQ(s.fit, ImageFit::Cover);
    EXPECT_EQ(s.placeholder, "Procurar");

    // Values of the wrong kind or sense leave the defaults, and so does a style that is no object.
    for (const char* text : {R"({"background": 3, "font_size": "big", "bold": "yes", "align": "middle",
                                 "radius": -4, "font_size": -1, "fit": "stretch", "scroll": "sideways",
                                 "shadow": "#000000"})",
                             "[]", "null"}) {
        // For the array and for null the parser must return a default style instead of throwing,
        // since an exception here would fail the test.
        const auto d = parse_style(nlohmann::json::parse(text));
        EXPECT_FALSE(d.background);
        EXPECT_EQ(d.font_size, 32);
        EXPECT_FALSE(d.bold);
        EXPECT_FALSE(d.align);
        // The negative radius in the first text is refused and the default 0 stays, where a valid
        // 12 was kept above.
        EXPECT_EQ(d.radius, 0);
        EXPECT_EQ(d.fit, ImageFit::Fill);
        EXPECT_EQ(d.scroll, ScrollDirection::None);
        EXPECT_TRUE(d.wrap);
    }
}
