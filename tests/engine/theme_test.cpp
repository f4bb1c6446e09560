#include "engine/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

using namespace orv::engine;

namespace {

constexpr Theme themes[] = {Theme::Light, Theme::Dark, Theme::Sepia};

Rgba colour(Theme theme, std::string_view role)
{
    auto c = theme_colour(theme, role);
    EXPECT_TRUE(c) << role;
    return c.value_or(0);
}

// `top` drawn over the opaque `under`, as the renderer blends it.
Rgba over(Rgba top, Rgba under)
{
    const double a = static_cast<double>(top & 0xff) / 255;
    Rgba out = 0xff;
    for (int shift : {24, 16, 8}) {
        const double t = (top >> shift) & 0xff, u = (under >> shift) & 0xff;
        out |= static_cast<Rgba>(std::lround(t * a + u * (1 - a))) << shift;
    }
    return out;
}

// WCAG 2 relative luminance and contrast ratio.
double luminance(Rgba c)
{
    auto linear = [](Rgba channel) {
        const double v = static_cast<double>(channel & 0xff) / 255;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c >> 24) + 0.7152 * linear(c >> 16) + 0.0722 * linear(c >> 8);
}

double contrast(Rgba a, Rgba b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST(Themes, TextKeepsItsContrastWithWhatItIsSetOnInEveryTheme)
{
    // Each pair is a text role and a background it is drawn on, in the scenes or by the renderer.
    // A background that lets the page show through is taken over the page.
    struct Pair {
        const char* text;
        const char* background;
        double at_least;
    };
    constexpr double body = 7, secondary = 4.5, hint = 3;
    const Pair pairs[] = {
        // Body text.
        {"text", "page", body},
        {"text", "page_veil", body},
        {"text", "surface", body},
        {"text", "warning", body},
        {"on_primary", "primary", body},
        {"on_primary", "splash", body},
        {"on_splash", "splash", body},
        {"accent_text", "secondary", body},
        {"accent_text", "surface", body},
        {"accent_text", "page", body},
        {"accent_text", "page_veil", body},
        {"on_console", "console", body},
        {"on_primary", "pdf_bar", body},
        {"label_text", "canvas", body},
        {"label_text", "field", body},
        {"label_text", "surface", body},
        {"label_text", "secondary", body},
        {"label_text", "card", body},
        {"label_text", "card_button", body},
        {"label_text", "option_highlight", body},
        {"label_text", "selection", body},
        {"card_message", "card", body},
        {"text", "highlight_yellow", body},
        {"text", "highlight_green", body},
        {"text", "highlight_blue", body},
        {"text", "highlight_pink", body},
        {"text", "verse_mark", body},
        // Muted and secondary text, header buttons' captions, status lines.
        {"text_muted", "page", secondary},
        {"text_muted", "surface", secondary},
        {"on_splash_muted", "splash", secondary},
        {"danger", "surface", secondary},
        {"on_primary", "header_button", secondary},
        {"on_success_soft", "success_soft", secondary},
        // An empty field's hint.
        {"field_hint", "field", hint},
    };
    for (Theme theme : themes)
        for (const Pair& p : pairs) {
            const Rgba under = over(colour(theme, p.background), colour(theme, "page"));
            const double ratio = contrast(over(colour(theme, p.text), under), under);
            EXPECT_GE(ratio, p.at_least) << p.text << " on " << p.background << " in " << to_string(theme);
        }
}

TEST(Themes, EveryRoleIsNamedOnceAndTheThemesLookApart)
{
    const auto roles = colour_roles();
    EXPECT_EQ(std::set<std::string_view>(roles.begin(), roles.end()).size(), roles.size()) << "a role named twice";
    for (std::string_view role : roles)
        for (Theme theme : themes)
            EXPECT_TRUE(theme_colour(theme, role)) << role;
    EXPECT_FALSE(theme_colour(Theme::Dark, "#ffffff"));
    // The page and its text tell the themes apart at a glance: a light page with dark text, a deep
    // one with light text, a warm paper.
    EXPECT_GT(luminance(colour(Theme::Light, "page")), 0.8);
    EXPECT_LT(luminance(colour(Theme::Dark, "page")), 0.02);
    EXPECT_GT(luminance(colour(Theme::Dark, "text")), 0.7);
    const Rgba paper = colour(Theme::Sepia, "page");
    EXPECT_GT(paper >> 24, (paper >> 8) & 0xff) << "sepia paper is warm: more red than blue";
    for (Theme theme : {Theme::Dark, Theme::Sepia})
        EXPECT_NE(colour(theme, "page"), colour(Theme::Light, "page")) << to_string(theme);
}
