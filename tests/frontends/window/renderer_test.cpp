// The scene renderer drawing scenes the engine laid out, with SDL's software renderer and the real
// fonts; the pixels are read back from the surface.
#include "frontends/window/offscreen.h"
#include "frontends/window/scene_renderer.h"
#include "frontends/window/sdl_handles.h"
#include "frontends/window/text_engine.h"
#include "frontends/window/text_measurer.h"

#include "engine/engine.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>

using namespace orv;
using namespace orv::frontends::window;

namespace {

// A scene of the given widgets in an engine that lays it out with the real text measurer, and a
// surface of the viewport's size times the pixel ratio with the renderer drawing on it.
struct Screen {
    test::TempDir dir{"orvessa-renderer"};
    engine::MainThreadQueue queue;
    engine::Engine engine{engine::EngineOptions{dir.path(), engine::ClockMode::Virtual, 1.0 / 60.0}, queue};
    SdlSurface surface;
    SdlRenderer renderer;
    std::unique_ptr<TextEngine> text;
    std::unique_ptr<SceneRenderer> scenes;
    Overlay overlay;
    FrameLayout layout;
    float ratio = 1;

    explicit Screen(const std::string& widgets, float width = 540, float height = 960, float pixel_ratio = 1)
    {
        test::write_file(dir / "Test.json", R"({"widgets": [)" + widgets + R"(], "behaviours": []})");
        auto measurer = SdlTextMeasurer::create();
        EXPECT_TRUE(test::succeeded(measurer));
        if (measurer)
            engine.set_text_measurer(*measurer);
        EXPECT_TRUE(test::succeeded(engine.load_scene_now("Test")));
        resize(width, height, pixel_ratio);
    }

    void resize(float width, float height, float pixel_ratio = 1)
    {
        engine.set_viewport(width, height);
        ratio = pixel_ratio;
        scenes.reset();
        text.reset();
        renderer.reset();
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(std::lround(width * ratio)),
                                                     static_cast<int>(std::lround(height * ratio)), 32,
                                                     SDL_PIXELFORMAT_RGBA32));
        renderer.reset(SDL_CreateSoftwareRenderer(surface.get()));
        auto fonts = FontFiles::installed();
        EXPECT_TRUE(test::succeeded(fonts));
        auto made = TextEngine::create(renderer.get(), *fonts);
        EXPECT_TRUE(test::succeeded(made));
        text = std::move(*made);
        scenes = std::make_unique<SceneRenderer>(renderer.get(), *text, nullptr);
    }

    void draw(float scroll_x = 0, float scroll_y = 0)
    {
        engine.lay_out();
        scenes->draw(engine.scene(), &engine.interaction(), overlay, CanvasTransform::at(ratio, scroll_x, scroll_y),
                     engine.text_scale(), 0, layout);
        SDL_RenderFlush(renderer.get());
    }

    engine::Widget* find(const char* name) const { return engine.scene()->find(name); }
    template <class W>
    W* find_as(const char* name) const
    {
        return engine.scene()->find_as<W>(name);
    }

    // The pixel at (x, y) of the target as 0xRRGGBB.
    std::uint32_t at(int x, int y) const
    {
        const auto* p = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch + x * 4;
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }

    // Whether a pixel is ink: darker than mid grey (dark text on a light ground).
    bool ink(int x, int y) const { return ((at(x, y) >> 8) & 0xff) < 0x80; }
    // The rows of the target between columns `x0` and `x1` that hold ink: the first and one past
    // the last, or {-1, -1}.
    std::pair<int, int> ink_rows(int x0, int x1) const
    {
        int first = -1, last = -1;
        for (int y = 0; y < surface->h; ++y)
            for (int x = std::max(0, x0); x < std::min(x1, surface->w); ++x)
                if (ink(x, y)) {
                    if (first < 0)
                        first = y;
                    last = y + 1;
                    break;
                }
        return {first, last};
    }
    // The same across columns from `x0` on, between rows `y0` and `y1`.
    std::pair<int, int> ink_columns(int x0, int y0, int y1) const
    {
        int first = -1, last = -1;
        for (int x = std::max(0, x0); x < surface->w; ++x)
            for (int y = std::max(0, y0); y < std::min(y1, surface->h); ++y)
                if (ink(x, y)) {
                    if (first < 0)
                        first = x;
                    last = x + 1;
                    break;
                }
        return {first, last};
    }
};

std::string hex(std::uint32_t rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb);
    return text;
}

// Whether any of a widget shows, as the engine laid it out (what the pointer may reach).
bool shows(const engine::Widget* w)
{
    const auto& v = w->geometry().visible;
    return v && v->w > 0 && v->h > 0;
}

} // namespace

TEST(SceneRenderer, DrawsEachWidgetAtItsLaidOutFrameTimesThePixelRatio)
{
    const char* widgets = R"(
        {"name": "root", "rect": [0, 0, 540, 960], "style": {"background": "console"}},
        {"name": "panel", "parent": "root", "rect": [50, 100, 200, 200], "style": {"background": "danger"}},
        {"name": "inner", "parent": "panel", "rect": [25, 25, 50, 50], "style": {"background": "success_soft"}},
        {"name": "hidden", "parent": "panel", "rect": [100, 100, 50, 50], "active": false,
         "style": {"background": "primary"}},
        {"name": "hidden_button", "type": "button", "parent": "hidden", "rect": [0, 0, 25, 25]},
        {"name": "cover", "type": "raw_image", "parent": "root", "rect": [300, 100, 100, 50]},
        {"name": "empty_cover", "type": "raw_image", "parent": "root", "rect": [300, 200, 100, 50]},
        {"name": "framed", "parent": "root", "rect": [300, 300, 100, 100], "style": {"border": "warning_border"}}
    )";
    struct Probe {
        float x, y; // logical
        std::uint32_t colour;
        const char* what;
    };
    const Probe probes[] = {
        {5, 5, 0x1f2d36, "the root"},
        {55, 105, 0xa23b2a, "the panel"},
        {80, 130, 0xdff0d8, "the child, offset by its parent"},
        {124.5f, 174.5f, 0xdff0d8, "the child's last pixel"},
        {125.5f, 175.5f, 0xa23b2a, "just past the child"},
        {155, 205, 0xa23b2a, "under an inactive child"},
        {302, 125, 0xff0000, "the picture's left half"},
        {397, 125, 0x0000ff, "the picture's right half"},
        {350, 225, 0xe4e0d8, "a picture without a texture"},
        {300.5f, 350, 0xe0c66a, "a border"},
        {350, 350, 0x1f2d36, "inside a border without a background"},
    };
    for (const float ratio : {1.0f, 2.0f}) {
        Screen screen(widgets, 540, 960, ratio);
        auto red_blue = std::make_shared<engine::Texture>();
        red_blue->width = 2;
        red_blue->height = 1;
        red_blue->rgba = {255, 0, 0, 255, 0, 0, 255, 255};
        screen.find_as<engine::RawImage>("cover")->set_texture(red_blue);
        screen.draw();
        for (const auto& p : probes)
            EXPECT_EQ(hex(screen.at(static_cast<int>(p.x * ratio), static_cast<int>(p.y * ratio))), hex(p.colour))
                << p.what << " at a ratio of " << ratio;

        // The frame is the engine's, in logical pixels.
        EXPECT_FLOAT_EQ(screen.find("inner")->geometry().frame.x, 75);
    }
}

TEST(SceneRenderer, TheCanvasIsTheWindowAndAWindowSmallerThanItShowsTheScrolledPart)
{
    // A wide window: no bars beside a portrait canvas, the window's own background to its
    // corners, and widgets at their logical place whatever the window's height.
    Screen screen(R"({"name": "corner", "rect": [0, 0, 100, 100], "style": {"background": "danger"}},
                     {"name": "edge", "rect": [1500, 800, 100, 100], "style": {"background": "success_soft"}},
                     {"name": "header", "layout": {"left": 0, "right": 0, "top": 120, "height": 40},
                      "style": {"background": "primary"}})",
                  1600, 900);
    screen.draw();
    EXPECT_EQ(hex(screen.at(50, 50)), "#a23b2a");
    EXPECT_EQ(hex(screen.at(1599, 899)), "#dff0d8");
    EXPECT_EQ(hex(screen.at(800, 450)), "#ffffff");
    EXPECT_EQ(hex(screen.at(1599, 140)), "#2f4858");
    // A header anchored at both sides spans the window at every width the engine lays out for.
    screen.resize(540, 960);
    screen.draw();
    EXPECT_EQ(hex(screen.at(0, 140)), "#2f4858");
    EXPECT_EQ(hex(screen.at(539, 140)), "#2f4858");

    // A window 300 wide shows 300 of the 360 of the canvas; scrolled to its right edge, the
    // canvas's last 60 logical pixels are the window's last 60.
    Screen narrow(R"({"name": "right", "rect": [300, 0, 60, 100], "style": {"background": "primary"}})", 300, 480);
    ASSERT_FLOAT_EQ(narrow.engine.canvas().w, 360);
    narrow.draw();
    EXPECT_EQ(hex(narrow.at(299, 50)), "#ffffff");
    narrow.draw(60, 0);
    EXPECT_EQ(hex(narrow.at(240, 50)), "#2f4858");
    EXPECT_EQ(hex(narrow.at(239, 50)), "#ffffff");
    // The engine's geometry stays in canvas coordinates: the input side maps the pointer through
    // the same transform.
    EXPECT_FLOAT_EQ(narrow.find("right")->geometry().frame.x, 300);
    EXPECT_FLOAT_EQ(CanvasTransform::at(1, 60, 0).to_canvas_x(240), 300);
}

TEST(SceneRenderer, TheOffscreenRendererDrawsAtTheEnginesViewportOnePixelPerLogicalPixel)
{
    Screen screen(R"({"name": "mark", "rect": [380, 10, 20, 20], "style": {"background": "danger"}})", 400, 500);
    auto offscreen = OffscreenRenderer::create();
    ASSERT_TRUE(test::succeeded(offscreen));
    ASSERT_TRUE(test::succeeded((*offscreen)->draw(screen.engine, Overlay{})));
    Picture p = (*offscreen)->pixels();
    ASSERT_EQ(p.width, 400);
    ASSERT_EQ(p.height, 500);
    auto rgb = [&](int x, int y) {
        const auto* px = &p.rgba[static_cast<std::size_t>((y * p.width + x) * 4)];
        return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
    };
    EXPECT_EQ(hex(rgb(390, 20)), "#a23b2a");

    // A resize between two screenshots gives the next one the new size.
    screen.engine.set_viewport(1600, 900);
    ASSERT_TRUE(test::succeeded((*offscreen)->draw(screen.engine, Overlay{})));
    p = (*offscreen)->pixels();
    EXPECT_EQ(p.width, 1600);
    EXPECT_EQ(p.height, 900);
    EXPECT_EQ(hex(rgb(390, 20)), "#a23b2a");
    EXPECT_EQ(hex(rgb(1599, 899)), "#ffffff");
}

TEST(SceneRenderer, AnotherThemeRecoloursTheScenesStylesAndTheRenderersOwnColours)
{
    Screen screen(R"({"name": "root", "rect": [0, 0, 540, 960], "style": {"background": "page"}},
                     {"name": "field", "type": "input_field", "parent": "root", "rect": [50, 50, 200, 60]})");
    auto colours = [&] { return std::pair{hex(screen.at(450, 450)), hex(screen.at(150, 80))}; };
    auto of = [](engine::Theme theme, const char* role) { return hex(*engine::theme_colour(theme, role) >> 8); };
    screen.draw();
    EXPECT_EQ(colours(), std::pair(of(engine::Theme::Light, "page"), of(engine::Theme::Light, "field")));
    for (engine::Theme theme : {engine::Theme::Dark, engine::Theme::Sepia, engine::Theme::Light}) {
        screen.scenes->set_theme(theme);
        screen.draw();
        EXPECT_EQ(colours(), std::pair(of(theme, "page"), of(theme, "field"))) << engine::to_string(theme);
    }
}

TEST(SceneRenderer, ScrollViewClipsItsContentAtTheEnginesOffsetOrItsScrollbars)
{
    Screen screen(R"(
        {"name": "root", "rect": [0, 0, 540, 960], "style": {"background": "surface"}},
        {"name": "view", "parent": "root", "rect": [0, 50, 500, 250], "style": {"scroll": "vertical"}},
        {"name": "top", "parent": "view", "rect": [0, 0, 500, 50], "style": {"background": "danger"}},
        {"name": "low", "parent": "view", "rect": [0, 350, 500, 50], "style": {"background": "success_soft"}},
        {"name": "low_button", "type": "button", "parent": "low", "rect": [0, 0, 50, 50]},
        {"name": "linked", "parent": "root", "rect": [0, 500, 500, 250],
         "style": {"scroll": "vertical", "scrollbar": "bar"}},
        {"name": "far", "parent": "linked", "rect": [0, 450, 500, 50], "style": {"background": "primary"}},
        {"name": "bar", "type": "scrollbar", "parent": "linked", "rect": [480, 0, 20, 250]}
    )");
    const auto* view = screen.find("view");
    screen.draw();
    // "low" lies 350 below the top of a 250-tall viewport: clipped away, and not a target.
    EXPECT_EQ(hex(screen.at(250, 75)), "#a23b2a");
    EXPECT_EQ(hex(screen.at(250, 325)), "#ffffff"); // below the viewport, where "low" would spill
    EXPECT_FALSE(shows(screen.find("low_button")));
    const auto* area = view->scroll_state();
    ASSERT_NE(area, nullptr);
    EXPECT_FLOAT_EQ(area->content, 400);
    EXPECT_FLOAT_EQ(area->max_offset, 150);
    EXPECT_FLOAT_EQ(area->offset, 0);

    screen.engine.set_scroll_offset(*view, 150);
    screen.draw();
    EXPECT_EQ(hex(screen.at(250, 75)), "#ffffff");  // "top" scrolled out
    EXPECT_EQ(hex(screen.at(250, 275)), "#dff0d8"); // "low" now at 50 + 350 - 150
    EXPECT_TRUE(shows(screen.find("low_button")));

    // The linked view takes its position from its bar: 1 is the top, 0 the bottom.
    auto* bar = screen.find_as<engine::Scrollbar>("bar");
    EXPECT_NE(hex(screen.at(250, 725)), "#2f4858");
    bar->set_value(0);
    screen.draw();
    EXPECT_EQ(hex(screen.at(250, 725)), "#2f4858"); // "far" at 500 + 450 - 250
    const auto* linked = screen.find("linked")->scroll_state();
    ASSERT_NE(linked, nullptr);
    // The bar stays put over its view and its thumb sits at the bottom.
    EXPECT_FLOAT_EQ(bar->geometry().frame.y, 500);
    const engine::Rect thumb = engine::scroll_thumb(bar->geometry().frame, *linked);
    EXPECT_FLOAT_EQ(thumb.y + thumb.h, 750);
    EXPECT_TRUE(shows(bar));
}

TEST(SceneRenderer, ADisabledButtonIsDrawnFadedAndShowsNoHover)
{
    Screen screen(R"(
        {"name": "root", "rect": [0, 0, 540, 960], "style": {"background": "surface"}},
        {"name": "on", "type": "button", "parent": "root", "rect": [0, 0, 250, 100], "style": {"background": "primary"}},
        {"name": "off", "type": "button", "parent": "root", "rect": [270, 0, 250, 100], "style": {"background": "primary"}}
    )");
    screen.find("off")->set_disabled(true);
    screen.engine.pointer_move(280, 50);
    EXPECT_EQ(screen.engine.interaction().hovered(), nullptr);
    screen.draw();
    EXPECT_EQ(hex(screen.at(10, 50)), "#2f4858");
    const std::uint32_t faded = screen.at(280, 50);
    for (int shift : {16, 8, 0}) {
        const auto channel = (faded >> shift) & 0xff, full = (0x2f4858u >> shift) & 0xff;
        EXPECT_GT(channel, full) << "towards the white behind it";
        EXPECT_LT(channel, 0xffu);
    }
    screen.find("off")->set_disabled(false);
    screen.draw();
    EXPECT_NE(screen.at(280, 50), faded);
    // One at the end of its range looks the same, though it still answers.
    screen.find("off")->set_muted(true);
    screen.draw();
    EXPECT_EQ(screen.at(280, 50), faded);
}

TEST(SceneRenderer, TheEnginesFocusShowsItsRingOnlyAfterTheKeyboardAndATextViewItsSelection)
{
    Screen screen(R"(
        {"name": "root", "rect": [0, 0, 540, 960], "style": {"background": "surface"}},
        {"name": "ok", "type": "button", "parent": "root", "rect": [100, 100, 200, 80], "style": {"background": "primary"}},
        {"name": "body", "type": "label", "parent": "root", "rect": [0, 300, 540, 60],
         "text": "Palavras escolhidas", "style": {"font_size": 24, "selectable": true, "color": "text"}}
    )");
    auto ring_pixels = [&] {
        int n = 0;
        for (int x = 90; x < 310; ++x)
            for (int y : {97, 98, 182, 183})
                n += hex(screen.at(x, y)) == "#f2a541";
        return n;
    };
    auto selected_columns = [&](int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            n += hex(screen.at(x, 330)) == "#b7d3ea" || hex(screen.at(x, 320)) == "#b7d3ea";
        return n;
    };
    ASSERT_TRUE(test::succeeded(screen.engine.set_focus("ok", false)));
    screen.scenes->set_focus(screen.engine.focused(), screen.engine.focus_ring_shown());
    screen.draw();
    EXPECT_EQ(ring_pixels(), 0) << "a pointer's focus shows no ring";
    screen.engine.show_focus_ring(true);
    screen.scenes->set_focus(screen.engine.focused(), screen.engine.focus_ring_shown());
    screen.draw();
    EXPECT_GT(ring_pixels(), 100);
    EXPECT_EQ(selected_columns(0, 540), 0);

    // "Palavras" selected: the highlight lies behind the first word only.
    engine::TextSelection word;
    word.select(engine::word_at("Palavras escolhidas", 2));
    screen.find_as<engine::Label>("body")->set_selection(word);
    screen.draw();
    EXPECT_GT(selected_columns(0, 60), 30);
    EXPECT_EQ(selected_columns(200, 540), 0);
}

TEST(SceneRenderer, ALinkIsUnderlinedInTheAccentAndTheFocusRingGoesAroundItsText)
{
    Screen screen(R"(
        {"name": "root", "rect": [0, 0, 540, 960], "style": {"background": "surface"}},
        {"name": "refs", "type": "rich_label", "parent": "root", "rect": [0, 100, 540, 60],
         "text": "Leia <link=gn1>Gênesis 1</link> hoje", "style": {"font_size": 24}}
    )");
    screen.draw();
    // The rows drawn wholly in the accent (#2f4858 in the light theme): the underline, and only
    // under the link.
    auto accent_run = [&](int y) {
        int first = -1, last = -1, count = 0;
        for (int x = 0; x < 540; ++x)
            if (hex(screen.at(x, y)) == "#2f4858") {
                if (first < 0)
                    first = x;
                last = x;
                ++count;
            }
        // Unbroken from its first pixel to its last, as a line is and glyphs are not.
        return count == last - first + 1 ? std::pair{first, last} : std::pair{-1, -1};
    };
    int underline = -1;
    for (int y = 100; y < 160 && underline < 0; ++y) {
        const auto [first, last] = accent_run(y);
        if (first >= 0 && last - first > 60)
            underline = y;
    }
    ASSERT_GE(underline, 0) << "no underline";
    const auto [left, right] = accent_run(underline);
    EXPECT_GT(left, 30) << "\"Leia \" is not underlined";
    EXPECT_LT(right, 300) << "nor is \" hoje\"";

    // Focused on its link, the ring stands around the link's text, not the whole label.
    ASSERT_TRUE(test::succeeded(screen.engine.set_focus("refs")));
    ASSERT_EQ(screen.engine.focused_link(), 0);
    screen.scenes->set_focus(screen.engine.focused(), true, screen.engine.focused_link());
    screen.draw();
    int ring_near = 0, ring_far = 0;
    for (int y = 95; y < 165; ++y) {
        for (int x = left - 6; x < right + 6; ++x)
            ring_near += hex(screen.at(x, y)) == "#f2a541";
        for (int x = 500; x < 540; ++x)
            ring_far += hex(screen.at(x, y)) == "#f2a541";
    }
    EXPECT_GT(ring_near, 0);
    EXPECT_EQ(ring_far, 0);
}

TEST(SceneRenderer, TextIsSetAsTheEngineMeasuredItAtEveryTextScaleAndPixelRatio)
{
    // A label that takes its text's height: its ink fills the box the engine measured (its frame
    // less its padding), to within a line, at each scale and ratio; a renderer breaking lines
    // elsewhere than the measurer would overflow the box or leave lines of it empty.
    const char* widgets = R"(
        {"name": "root", "rect": [0, 0, 540, 960], "style": {"background": "surface"}},
        {"name": "body", "type": "label", "parent": "root",
         "layout": {"left": 20, "top": 20, "width": 300, "height": "content", "padding": [8, 12, 8, 12]},
         "style": {"font_size": 16, "color": "text"}},
        {"name": "word", "type": "label", "parent": "root",
         "layout": {"left": 400, "top": 20, "width": 80, "height": "content"},
         "style": {"font_size": 16, "color": "text"}}
    )";
    const std::string text = "Naquele tempo os discípulos perguntaram quem seria o maior no reino, e ele "
                             "chamou uma criança e a pôs no meio deles, dizendo que quem se fizer pequeno "
                             "como ela será o maior.";
    struct Case {
        float scale, ratio;
    } cases[] = {{1, 1}, {0.8f, 1}, {2, 1}, {1, 2}, {1.5f, 2}};
    float ink_at_one = 0;
    for (const auto& c : cases) {
        Screen screen(widgets, 540, 960, c.ratio);
        screen.engine.set_text_scale(c.scale);
        screen.find_as<engine::Label>("body")->set_text(text);
        // A word alone wider than its box is cut and ends in "…", inside the box.
        screen.find_as<engine::Label>("word")->set_text("Inconstitucionalissimamente");
        screen.draw();
        const engine::Rect word = screen.find("word")->geometry().frame;
        const auto [word_left, word_right] = screen.ink_columns(static_cast<int>(380 * c.ratio),
                                                                static_cast<int>(word.y * c.ratio),
                                                                static_cast<int>((word.y + word.h) * c.ratio));
        EXPECT_GE(static_cast<float>(word_left) / c.ratio, word.x - 1) << c.scale << " x" << c.ratio;
        EXPECT_LE(static_cast<float>(word_right) / c.ratio, word.x + word.w + 1) << c.scale << " x" << c.ratio;
        const int word_bottom = screen.ink_rows(static_cast<int>(380 * c.ratio), static_cast<int>(540 * c.ratio)).second;
        EXPECT_LE(static_cast<float>(word_bottom) / c.ratio, word.y + word.h + 1) << "one line, as measured";
        EXPECT_FALSE(screen.find("word")->geometry().clipped);
        engine::Rect frame = screen.find("body")->geometry().frame;
        frame = engine::Rect{frame.x + 12, frame.y + 8, frame.w - 24, frame.h - 16};
        const float line = 16 * c.scale * 1.25f; // about one line of this font
        const auto [first, last] = screen.ink_rows(0, static_cast<int>(380 * c.ratio));
        const int body_left = screen.ink_columns(0, first, last).first;
        EXPECT_GE(static_cast<float>(body_left) / c.ratio, frame.x - 1) << c.scale << " x" << c.ratio;
        ASSERT_GE(first, 0) << c.scale << " x" << c.ratio;
        const float top = static_cast<float>(first) / c.ratio, bottom = static_cast<float>(last) / c.ratio;
        EXPECT_GE(top, frame.y) << c.scale << " x" << c.ratio;
        EXPECT_LE(bottom, frame.y + frame.h + 1) << c.scale << " x" << c.ratio;
        EXPECT_GT(bottom, frame.y + frame.h - line) << c.scale << " x" << c.ratio;
        if (c.scale == 1 && c.ratio == 1)
            ink_at_one = static_cast<float>(last - first);
        if (c.scale == 1 && c.ratio == 2) { // twice the pixels for the same logical text
            EXPECT_NEAR(static_cast<float>(last - first), 2 * ink_at_one, 6);
        }
    }
}

TEST(SceneRenderer, APanelOfAHigherLayerIsDrawnOverTheScreenAndHitFirst)
{
    Screen screen(R"(
        {"name": "root", "rect": [0, 0, 540, 960], "style": {"background": "surface"}},
        {"name": "panel", "parent": "root",
         "layout": {"left": 50, "top": 50, "width": 300, "height": 300, "float": true, "modal": true},
         "style": {"background": "danger"}},
        {"name": "panel_button", "type": "button", "parent": "panel", "rect": [0, 0, 100, 100]},
        {"name": "later", "parent": "root", "rect": [0, 0, 540, 540], "style": {"background": "success_soft"}},
        {"name": "later_button", "type": "button", "parent": "later", "rect": [0, 0, 540, 540],
         "style": {"transparent": true}}
    )");
    screen.draw();
    ASSERT_EQ(screen.find("panel")->geometry().layer, 1);
    // Defined before the screen's later widgets, the panel still covers them, and takes the click.
    EXPECT_EQ(hex(screen.at(200, 200)), "#a23b2a");
    EXPECT_EQ(hex(screen.at(400, 400)), "#dff0d8");
    screen.engine.pointer_move(75, 75);
    EXPECT_EQ(screen.engine.interaction().hovered(), screen.find("panel_button"));
}

TEST(SceneRenderer, TheDeviceModalsAreSizedToTheWindowAndTakeItsClicks)
{
    Screen screen(R"(
        {"name": "root", "rect": [0, 0, 1600, 900], "style": {"background": "surface"}},
        {"name": "button", "type": "button", "parent": "root", "rect": [0, 0, 1600, 900], "text": "Abrir"}
    )",
                  1600, 900);
    screen.draw();
    EXPECT_EQ(screen.layout.target_at(800, 450), nullptr) << "without a modal, the scene's";
    const std::uint32_t plain = screen.at(20, 20);

    screen.overlay.alert = Overlay::Alert{"Atualização", "Há uma nova versão do aplicativo.", "Cancelar"};
    screen.draw();
    // Dimmed, and every point is now the modal's: its blocker, or its own button, which sits in
    // a card centred in the wide window and no wider than a card.
    EXPECT_NE(hex(screen.at(20, 20)), hex(plain));
    const FrameLayout::Target* alert_button = nullptr;
    for (const auto& t : screen.layout.targets)
        if (t.kind == FrameLayout::Target::Kind::AlertButton)
            alert_button = &t;
    ASSERT_NE(alert_button, nullptr);
    EXPECT_GT(alert_button->box.x, 800 - 240);
    EXPECT_LT(alert_button->box.x + alert_button->box.w, 800 + 240);
    EXPECT_GT(alert_button->box.y, 300);
    EXPECT_LT(alert_button->box.y + alert_button->box.h, 600);
    EXPECT_EQ(hex(screen.at(800 - 250, 450)), hex(screen.at(20, 20))) << "the card is at most 480 wide";
    const float bx = alert_button->box.x + alert_button->box.w / 2, by = alert_button->box.y + alert_button->box.h / 2;
    EXPECT_EQ(screen.layout.target_at(bx, by)->kind, FrameLayout::Target::Kind::AlertButton);
    for (auto [x, y] : {std::pair{800.0f, 450.0f}, {20.0f, 20.0f}, {1590.0f, 890.0f}}) {
        EXPECT_NE(screen.layout.target_at(x, y), nullptr) << x << "," << y;
    }

    // The share sheet offers its two buttons along the window's bottom, and they are what the
    // user hits.
    screen.overlay.alert.reset();
    screen.overlay.share = Overlay::Share{"Estude a lição de hoje"};
    screen.draw();
    int share_buttons = 0;
    for (const auto& t : screen.layout.targets)
        if (t.kind == FrameLayout::Target::Kind::ShareCopy || t.kind == FrameLayout::Target::Kind::ShareClose) {
            ++share_buttons;
            EXPECT_EQ(screen.layout.target_at(t.box.x + 5, t.box.y + 5), &t);
            EXPECT_GT(t.box.y, 900 - 120);
            EXPECT_LT(t.box.y + t.box.h, 900);
        }
    EXPECT_EQ(share_buttons, 2);
}

TEST(SceneRenderer, APictureShownSmallAveragesItsPixelsAndIsNotKeptOnceFreed)
{
    Screen screen(R"({"name": "root", "rect": [0, 0, 540, 960], "style": {"background": "surface"}},
                     {"name": "cover", "type": "raw_image", "parent": "root", "rect": [0, 0, 100, 100]})");
    // One white column in every four, shown at a quarter of the size: every shown pixel covers one
    // white and three black columns, so it is a dark grey, where sampling between two columns
    // would find only black.
    auto stripes = std::make_shared<engine::Texture>();
    stripes->width = stripes->height = 400;
    stripes->rgba.resize(400 * 400 * 4);
    for (int i = 0; i < 400 * 400; ++i) {
        const std::uint8_t v = (i % 4 == 0) ? 255 : 0;
        stripes->rgba[static_cast<std::size_t>(i) * 4 + 0] = v;
        stripes->rgba[static_cast<std::size_t>(i) * 4 + 1] = v;
        stripes->rgba[static_cast<std::size_t>(i) * 4 + 2] = v;
        stripes->rgba[static_cast<std::size_t>(i) * 4 + 3] = 255;
    }
    auto* cover = screen.find_as<engine::RawImage>("cover");
    cover->set_texture(stripes);
    screen.draw();
    for (int x : {3, 37, 50, 96}) {
        const std::uint32_t grey = screen.at(x, 50) & 0xff;
        EXPECT_NEAR(static_cast<int>(grey), 64, 2) << x;
    }

    // The renderer keeps no hold on a picture no widget shows any more.
    std::weak_ptr<const engine::Texture> gone = stripes;
    stripes.reset();
    cover->set_texture(nullptr);
    screen.draw();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(hex(screen.at(50, 50)), "#e4e0d8");
}

TEST(SceneRenderer, AnOpenDropdownListsItsOptionsOverTheSceneWhereTheEngineLaidThemOut)
{
    Screen screen(R"(
        {"name": "root", "rect": [0, 0, 540, 960], "style": {"background": "surface"}},
        {"name": "books", "type": "dropdown", "parent": "root", "rect": [50, 50, 300, 50],
         "options": ["Gênesis", "Êxodo", "Levítico", "Números", "Deuteronômio", "Josué", "Juízes", "Rute",
                     "1 Samuel", "2 Samuel", "1 Reis", "2 Reis"]},
        {"name": "below", "type": "button", "parent": "root", "rect": [50, 150, 300, 50],
         "style": {"background": "primary"}}
    )");
    auto& engine = screen.engine;
    engine.lay_out();
    engine.interaction().open_popup(*screen.find_as<engine::Dropdown>("books"));
    engine.wheel(200, 150, -2.5f); // three rows down
    screen.draw();
    const auto& popup = engine.interaction().popup();
    ASSERT_TRUE(popup);

    // Eight rows of the dropdown's height fit, starting right under it; the list scrolls by the rest.
    EXPECT_FLOAT_EQ(popup->list.y, 100);
    EXPECT_FLOAT_EQ(popup->list.h, 400);
    EXPECT_FLOAT_EQ(popup->max_scroll, 200);
    // Drawn over the button under it, and a click there reaches the option drawn there.
    EXPECT_NE(hex(screen.at(200, 175)), "#2f4858");
    engine.pointer_down(200, 175, 1);
    engine.pointer_up(200, 175);
    EXPECT_EQ(screen.find_as<engine::Dropdown>("books")->value(), 4); // 175 - 100 + 150 = 225, the fifth row

    // In a window too low for the list under the dropdown or over it, the list ends at the
    // window's bottom.
    engine.interaction().open_popup(*screen.find_as<engine::Dropdown>("books"));
    screen.resize(540, 480);
    screen.draw();
    EXPECT_FLOAT_EQ(engine.interaction().popup()->list.y, 80);

    engine.interaction().close_popup();
    screen.draw();
    EXPECT_EQ(hex(screen.at(200, 175)), "#2f4858");
}

TEST(SceneRenderer, APdfViewerShowsItsPageFittedToItsWidthAndItsControlsAsTargets)
{
    Screen canvas(R"(
        {"name": "root", "rect": [0, 0, 1080, 1920], "style": {"background": "surface"}},
        {"name": "viewer", "type": "pdf_viewer", "parent": "root", "rect": [0, 200, 1080, 1720]}
    )",
                  1080, 1920);
    auto page = std::make_shared<engine::Texture>();
    page->width = 100;
    page->height = 50; // shown 1080 wide, so 540 tall
    page->rgba.assign(100 * 50 * 4, 0);
    for (std::size_t i = 0; i < page->rgba.size(); i += 4)
        page->rgba[i] = page->rgba[i + 3] = 255;
    auto* viewer = canvas.find_as<engine::PdfViewer>("viewer");
    viewer->show("/lessons/1.pdf", 1, 8, page);
    canvas.draw();

    EXPECT_EQ(hex(canvas.at(540, 210)), "#ff0000");
    EXPECT_EQ(hex(canvas.at(1075, 735)), "#ff0000");
    EXPECT_NE(hex(canvas.at(540, 745)), "#ff0000");
    // The controls lie in the bar along the viewer's bottom, where the engine hit-tests them.
    const engine::PdfControls controls = engine::pdf_controls(viewer->geometry().frame);
    for (const engine::Rect& r : {controls.previous, controls.next, controls.zoom_out, controls.zoom_in})
        EXPECT_GE(r.y, 1920 - 120);
    ASSERT_EQ(canvas.layout.pdf_pages.size(), 1u);
    EXPECT_FLOAT_EQ(canvas.layout.pdf_pages[0].aspect, 0.5f) << "the shape the engine pans within";

    // Zoomed and panned as the view state says. A square page with a blue band along its top
    // tenth: at zoom 2 it is 2160 tall, the band 216, and 100 of it panned up out of sight.
    auto square = std::make_shared<engine::Texture>();
    square->width = square->height = 100;
    square->rgba.assign(100 * 100 * 4, 255);
    // Its left tenth is green below the band: 216 wide at zoom 2.
    for (std::size_t i = 0; i < square->rgba.size(); i += 4) {
        const bool band = i / 4 < 100 * 10;
        const bool left = !band && (i / 4) % 100 < 10;
        square->rgba[i] = band || left ? 0 : 255;
        square->rgba[i + 1] = left ? 255 : 0;
        square->rgba[i + 2] = band ? 255 : 0;
    }
    viewer->show("/lessons/1.pdf", 1, 8, square);
    viewer->set_view({.page = 0, .zoom = 2, .offset_y = 100});
    canvas.draw();
    EXPECT_EQ(hex(canvas.at(540, 210)), "#0000ff");
    EXPECT_EQ(hex(canvas.at(540, 330)), "#ff0000"); // below 200 - 100 + 216
    EXPECT_EQ(hex(canvas.at(150, 330)), "#00ff00") << "the page's left edge is at the viewer's";
    viewer->set_view({.page = 0, .zoom = 2});
    canvas.draw();
    EXPECT_EQ(hex(canvas.at(540, 330)), "#0000ff");
    // Panned sideways, the left column goes out of sight; an offset past the page's right edge
    // stops there (1080 of the 2160 still show).
    viewer->set_view({.page = 0, .zoom = 2, .offset_x = 100});
    canvas.draw();
    EXPECT_EQ(hex(canvas.at(150, 500)), "#ff0000");
    EXPECT_EQ(hex(canvas.at(50, 500)), "#00ff00");
    viewer->set_view({.page = 0, .zoom = 2, .offset_x = 5000});
    canvas.draw();
    ASSERT_EQ(canvas.layout.pdf_pages.size(), 1u);
    EXPECT_FLOAT_EQ(canvas.layout.pdf_pages[0].aspect, 1);
    EXPECT_EQ(hex(canvas.at(1075, 500)), "#ff0000");
    EXPECT_EQ(hex(canvas.at(5, 500)), "#ff0000");
}
