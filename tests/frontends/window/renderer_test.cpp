// The scene renderer drawing real scenes with SDL's software renderer and the real fonts; the
// pixels are read back from the surface.
#include "frontends/window/scene_renderer.h"
#include "frontends/window/sdl_handles.h"
#include "frontends/window/text_engine.h"

#include "support/succeeded.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

using namespace orv;
using namespace orv::frontends::window;

namespace {

// A surface of the given size with the renderer drawing on it.
struct Canvas {
    SdlSurface surface;
    SdlRenderer renderer;
    std::unique_ptr<TextEngine> text;
    std::unique_ptr<SceneRenderer> scenes;
    ViewState view;
    Overlay overlay;
    FrameLayout layout;

    explicit Canvas(int width = 1080, int height = 1920)
        : surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32)),
          renderer(SDL_CreateSoftwareRenderer(surface.get()))
    {
        auto fonts = FontFiles::installed();
        EXPECT_TRUE(test::succeeded(fonts));
        auto made = TextEngine::create(renderer.get(), *fonts);
        EXPECT_TRUE(test::succeeded(made));
        text = std::move(*made);
        scenes = std::make_unique<SceneRenderer>(renderer.get(), *text, nullptr);
    }

    void draw(const engine::Scene& scene)
    {
        scenes->draw(&scene, overlay, view, CanvasTransform::fit(surface->w, surface->h), 0, layout);
        SDL_RenderFlush(renderer.get());
    }

    // The pixel at (x, y) as 0xRRGGBB.
    std::uint32_t at(int x, int y) const
    {
        const auto* p = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch + x * 4;
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
};

std::unique_ptr<engine::Scene> scene_of(const std::string& widgets)
{
    auto description = engine::parse_scene_text(R"({"widgets": [)" + widgets + "]}", "Test");
    EXPECT_TRUE(test::succeeded(description));
    auto scene = engine::Scene::build(*description);
    EXPECT_TRUE(test::succeeded(scene));
    return std::move(*scene);
}

std::string hex(std::uint32_t rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb);
    return text;
}

bool is_target(const FrameLayout& layout, const engine::Widget* w)
{
    for (const auto& t : layout.targets)
        if (t.widget == w)
            return true;
    return false;
}

} // namespace

TEST(SceneRenderer, DrawsNestedBackgroundsAndPicturesWhereTheirRectanglesSay)
{
    Canvas canvas;
    auto scene = scene_of(R"(
        {"name": "root", "rect": [0, 0, 1080, 1920], "style": {"background": "console"}},
        {"name": "panel", "parent": "root", "rect": [100, 200, 400, 400], "style": {"background": "danger"}},
        {"name": "inner", "parent": "panel", "rect": [50, 50, 100, 100], "style": {"background": "success_soft"}},
        {"name": "hidden", "parent": "panel", "rect": [200, 200, 100, 100], "active": false,
         "style": {"background": "primary"}},
        {"name": "hidden_button", "type": "button", "parent": "hidden", "rect": [0, 0, 50, 50]},
        {"name": "cover", "type": "raw_image", "parent": "root", "rect": [600, 200, 200, 100]},
        {"name": "empty_cover", "type": "raw_image", "parent": "root", "rect": [600, 400, 200, 100]},
        {"name": "framed", "parent": "root", "rect": [600, 600, 200, 200], "style": {"border": "warning_border"}}
    )");
    auto red_blue = std::make_shared<engine::Texture>();
    red_blue->width = 2;
    red_blue->height = 1;
    red_blue->rgba = {255, 0, 0, 255, 0, 0, 255, 255};
    scene->find_as<engine::RawImage>("cover")->set_texture(red_blue);
    canvas.draw(*scene);

    struct Probe {
        int x, y;
        std::uint32_t colour;
        const char* what;
    };
    const Probe probes[] = {
        {10, 10, 0x1f2d36, "the root"},
        {110, 210, 0xa23b2a, "the panel"},
        {160, 260, 0xdff0d8, "the child, offset by its parent"},
        {249, 349, 0xdff0d8, "the child's last pixel"},
        {250, 350, 0xa23b2a, "just past the child"},
        {310, 410, 0xa23b2a, "under an inactive child"},
        {605, 250, 0xff0000, "the picture's left half"},
        {795, 250, 0x0000ff, "the picture's right half"},
        {700, 450, 0xe4e0d8, "a picture without a texture"},
        {601, 700, 0xe0c66a, "a border"},
        {700, 700, 0x1f2d36, "inside a border without a background"},
    };
    for (const auto& p : probes)
        EXPECT_EQ(hex(canvas.at(p.x, p.y)), hex(p.colour)) << p.what;

    // An inactive widget and everything under it is neither drawn nor hit.
    EXPECT_EQ(canvas.layout.placed(scene->find("hidden")), nullptr);
    EXPECT_FALSE(is_target(canvas.layout, scene->find("hidden_button")));
    ASSERT_NE(canvas.layout.placed(scene->find("inner")), nullptr);
    EXPECT_FLOAT_EQ(canvas.layout.placed(scene->find("inner"))->box.x, 150);
}

TEST(SceneRenderer, LetterboxesTheCanvasInATargetOfAnotherShape)
{
    Canvas canvas(1000, 960); // the canvas at half size is 540 wide: bars of 230 at each side
    auto scene = scene_of(R"({"name": "root", "rect": [0, 0, 1080, 1920], "style": {"background": "surface"}},
                             {"name": "corner", "parent": "root", "rect": [0, 0, 100, 100],
                              "style": {"background": "danger"}})");
    canvas.draw(*scene);
    EXPECT_EQ(hex(canvas.at(5, 480)), "#101418");
    EXPECT_EQ(hex(canvas.at(229, 480)), "#101418");
    EXPECT_EQ(hex(canvas.at(230, 0)), "#a23b2a");
    EXPECT_EQ(hex(canvas.at(279, 49)), "#a23b2a");
    EXPECT_EQ(hex(canvas.at(281, 51)), "#ffffff");
    EXPECT_EQ(hex(canvas.at(769, 480)), "#ffffff");
    EXPECT_EQ(hex(canvas.at(770, 480)), "#101418");
}

TEST(SceneRenderer, AnotherThemeRecoloursTheScenesStylesAndTheRenderersOwnColours)
{
    Canvas canvas;
    auto scene = scene_of(R"({"name": "root", "rect": [0, 0, 1080, 1920], "style": {"background": "page"}},
                             {"name": "field", "type": "input_field", "parent": "root", "rect": [100, 100, 400, 120]})");
    auto colours = [&] { return std::pair{hex(canvas.at(900, 900)), hex(canvas.at(300, 160))}; };
    auto of = [](engine::Theme theme, const char* role) { return hex(*engine::theme_colour(theme, role) >> 8); };
    canvas.draw(*scene);
    EXPECT_EQ(colours(), std::pair(of(engine::Theme::Light, "page"), of(engine::Theme::Light, "field")));
    for (engine::Theme theme : {engine::Theme::Dark, engine::Theme::Sepia, engine::Theme::Light}) {
        canvas.scenes->set_theme(theme);
        canvas.draw(*scene);
        EXPECT_EQ(colours(), std::pair(of(theme, "page"), of(theme, "field"))) << engine::to_string(theme);
    }
}

TEST(SceneRenderer, ScrollViewClipsItsContentAndFollowsItsOffsetOrItsScrollbar)
{
    Canvas canvas;
    auto scene = scene_of(R"(
        {"name": "root", "rect": [0, 0, 1080, 1920], "style": {"background": "surface"}},
        {"name": "view", "parent": "root", "rect": [0, 100, 1000, 500], "style": {"scroll": "vertical"}},
        {"name": "top", "parent": "view", "rect": [0, 0, 1000, 100], "style": {"background": "danger"}},
        {"name": "low", "parent": "view", "rect": [0, 700, 1000, 100], "style": {"background": "success_soft"}},
        {"name": "low_button", "type": "button", "parent": "low", "rect": [0, 0, 100, 100]},
        {"name": "linked", "parent": "root", "rect": [0, 1000, 1000, 500],
         "style": {"scroll": "vertical", "scrollbar": "bar"}},
        {"name": "far", "parent": "linked", "rect": [0, 900, 1000, 100], "style": {"background": "primary"}},
        {"name": "bar", "type": "scrollbar", "parent": "linked", "rect": [960, 0, 40, 500]}
    )");
    const auto* view = scene->find("view");
    canvas.draw(*scene);
    // "low" lies 700 below the top of a 500-tall viewport: clipped away, and not a target.
    EXPECT_EQ(hex(canvas.at(500, 150)), "#a23b2a");
    EXPECT_EQ(hex(canvas.at(500, 650)), "#ffffff"); // below the viewport, where "low" would spill
    EXPECT_FALSE(is_target(canvas.layout, scene->find("low_button")));
    const auto* area = canvas.layout.scroll_area_of(view);
    ASSERT_NE(area, nullptr);
    EXPECT_FLOAT_EQ(area->content_height, 800);
    EXPECT_FLOAT_EQ(area->max_offset, 300);
    EXPECT_TRUE(canvas.layout.placed(scene->find("low"))->visible.h == 0);

    canvas.view.scroll_offset[view] = 300;
    canvas.draw(*scene);
    EXPECT_EQ(hex(canvas.at(500, 150)), "#ffffff"); // "top" scrolled out
    EXPECT_EQ(hex(canvas.at(500, 550)), "#dff0d8"); // "low" now at 100 + 700 - 300
    EXPECT_TRUE(is_target(canvas.layout, scene->find("low_button")));

    // The linked view takes its position from its bar: 1 is the top, 0 the bottom.
    auto* bar = scene->find_as<engine::Scrollbar>("bar");
    EXPECT_NE(hex(canvas.at(500, 1450)), "#2f4858");
    bar->set_value(0);
    canvas.draw(*scene);
    EXPECT_EQ(hex(canvas.at(500, 1450)), "#2f4858"); // "far" at 1000 + 900 - 500
    const auto* linked = canvas.layout.scroll_area_of(scene->find("linked"));
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->bar, bar);
    // The bar stays put over its view and its thumb sits at the bottom.
    EXPECT_FLOAT_EQ(canvas.layout.placed(bar)->box.y, 1000);
    EXPECT_FLOAT_EQ(linked->thumb.y + linked->thumb.h, 1500);
    EXPECT_TRUE(is_target(canvas.layout, bar));
}

TEST(SceneRenderer, FitHeightLabelGrowsTheContentOfItsScrollView)
{
    Canvas canvas;
    auto scene = scene_of(R"(
        {"name": "root", "rect": [0, 0, 1080, 1920]},
        {"name": "view", "parent": "root", "rect": [40, 200, 1000, 600], "style": {"scroll": "vertical"}},
        {"name": "body", "type": "rich_label", "parent": "view", "rect": [0, 50, 1000, 100],
         "style": {"font_size": 40, "fit_height": true}},
        {"name": "short", "type": "label", "parent": "view", "rect": [0, 0, 1000, 100],
         "style": {"font_size": 40, "fit_height": true}}
    )");
    std::string body;
    for (int i = 0; i < 40; ++i)
        body += "Linha <b>" + std::to_string(i) + "</b> do estudo de hoje<br>";
    scene->find_as<engine::Label>("body")->set_text(body);
    scene->find_as<engine::Label>("short")->set_text("Uma linha");
    canvas.draw(*scene);

    const auto* area = canvas.layout.scroll_area_of(scene->find("view"));
    ASSERT_NE(area, nullptr);
    const float body_h = canvas.layout.placed(scene->find("body"))->box.h;
    EXPECT_GT(body_h, 40 * 40.0f); // forty lines of 40-pixel text
    EXPECT_FLOAT_EQ(area->content_height, 50 + body_h);
    EXPECT_FLOAT_EQ(area->max_offset, 50 + body_h - 600);
    // A single line shrinks its label to one line's height.
    const float short_h = canvas.layout.placed(scene->find("short"))->box.h;
    EXPECT_GT(short_h, 40);
    EXPECT_LT(short_h, 80);

    // A larger text scale makes the same body taller.
    canvas.view.text_scale = 1.5f;
    canvas.draw(*scene);
    EXPECT_GT(canvas.layout.placed(scene->find("body"))->box.h, body_h * 1.3f);
}

TEST(SceneRenderer, AModalTakesTheClicksOfTheSceneUnderIt)
{
    Canvas canvas;
    auto scene = scene_of(R"(
        {"name": "root", "rect": [0, 0, 1080, 1920], "style": {"background": "surface"}},
        {"name": "button", "type": "button", "parent": "root", "rect": [0, 0, 1080, 1920], "text": "Abrir"}
    )");
    const auto* button = scene->find("button");
    canvas.draw(*scene);
    ASSERT_NE(canvas.layout.target_at(540, 960), nullptr);
    EXPECT_EQ(canvas.layout.target_at(540, 960)->widget, button);
    const std::uint32_t plain = canvas.at(20, 20);

    canvas.overlay.alert = Overlay::Alert{"Atualização", "Há uma nova versão do aplicativo.", "Cancelar"};
    canvas.draw(*scene);
    // Dimmed, and every point is now the modal's: its blocker, or its own button.
    EXPECT_NE(hex(canvas.at(20, 20)), hex(plain));
    const FrameLayout::Target* alert_button = nullptr;
    for (const auto& t : canvas.layout.targets)
        if (t.kind == FrameLayout::Target::Kind::AlertButton)
            alert_button = &t;
    ASSERT_NE(alert_button, nullptr);
    const float bx = alert_button->box.x + alert_button->box.w / 2, by = alert_button->box.y + alert_button->box.h / 2;
    EXPECT_EQ(canvas.layout.target_at(bx, by)->kind, FrameLayout::Target::Kind::AlertButton);
    for (auto [x, y] : {std::pair{540.0f, 960.0f}, {20.0f, 20.0f}, {1000.0f, 1900.0f}}) {
        const auto* hit = canvas.layout.target_at(x, y);
        ASSERT_NE(hit, nullptr);
        EXPECT_NE(hit->widget, button) << x << "," << y;
    }

    // The share sheet offers its two buttons, and they are what the user hits.
    canvas.overlay.alert.reset();
    canvas.overlay.share = Overlay::Share{"Estude a lição de hoje"};
    canvas.draw(*scene);
    int share_buttons = 0;
    for (const auto& t : canvas.layout.targets)
        if (t.kind == FrameLayout::Target::Kind::ShareCopy || t.kind == FrameLayout::Target::Kind::ShareClose) {
            ++share_buttons;
            EXPECT_EQ(canvas.layout.target_at(t.box.x + 5, t.box.y + 5), &t);
        }
    EXPECT_EQ(share_buttons, 2);
}

TEST(SceneRenderer, APictureShownSmallAveragesItsPixelsAndIsNotKeptOnceFreed)
{
    Canvas canvas;
    auto scene = scene_of(R"({"name": "root", "rect": [0, 0, 1080, 1920], "style": {"background": "surface"}},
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
    auto* cover = scene->find_as<engine::RawImage>("cover");
    cover->set_texture(stripes);
    canvas.draw(*scene);
    for (int x : {3, 37, 50, 96}) {
        const std::uint32_t grey = canvas.at(x, 50) & 0xff;
        EXPECT_NEAR(static_cast<int>(grey), 64, 2) << x;
    }

    // The renderer keeps no hold on a picture no widget shows any more.
    std::weak_ptr<const engine::Texture> gone = stripes;
    stripes.reset();
    cover->set_texture(nullptr);
    canvas.draw(*scene);
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(hex(canvas.at(50, 50)), "#e4e0d8");
}

TEST(SceneRenderer, AnOpenDropdownListsItsOptionsOverTheSceneAsTargets)
{
    Canvas canvas;
    auto scene = scene_of(R"(
        {"name": "root", "rect": [0, 0, 1080, 1920], "style": {"background": "surface"}},
        {"name": "books", "type": "dropdown", "parent": "root", "rect": [100, 100, 600, 100],
         "options": ["Gênesis", "Êxodo", "Levítico", "Números", "Deuteronômio", "Josué", "Juízes", "Rute",
                     "1 Samuel", "2 Samuel", "1 Reis", "2 Reis"]},
        {"name": "below", "type": "button", "parent": "root", "rect": [100, 300, 600, 100]}
    )");
    const auto* books = scene->find_as<engine::Dropdown>("books");
    canvas.view.open_dropdown = books;
    canvas.view.dropdown_scroll = 250; // two and a half rows down
    canvas.draw(*scene);

    // Eight rows of the dropdown's height fit, starting right under it; the list scrolls by the rest.
    EXPECT_FLOAT_EQ(canvas.layout.dropdown_list.y, 200);
    EXPECT_FLOAT_EQ(canvas.layout.dropdown_list.h, 800);
    EXPECT_FLOAT_EQ(canvas.layout.dropdown_max_scroll, 400);
    std::vector<int> rows;
    for (const auto& t : canvas.layout.targets)
        if (t.kind == FrameLayout::Target::Kind::DropdownOption) {
            EXPECT_EQ(t.widget, books);
            rows.push_back(t.index);
        }
    EXPECT_EQ(rows, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Over the button under it, a click reaches the option drawn there.
    const auto* hit = canvas.layout.target_at(400, 350);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->kind, FrameLayout::Target::Kind::DropdownOption);
    EXPECT_EQ(hit->index, 4); // 350 - 200 + 250 = 400, the fifth row

    canvas.view.open_dropdown = nullptr;
    canvas.draw(*scene);
    EXPECT_EQ(canvas.layout.target_at(400, 350)->widget, scene->find("below"));
}

TEST(SceneRenderer, APdfViewerShowsItsPageFittedToItsWidthAndItsControlsAsTargets)
{
    Canvas canvas;
    auto scene = scene_of(R"(
        {"name": "root", "rect": [0, 0, 1080, 1920], "style": {"background": "surface"}},
        {"name": "viewer", "type": "pdf_viewer", "parent": "root", "rect": [0, 200, 1080, 1720]}
    )");
    auto page = std::make_shared<engine::Texture>();
    page->width = 100;
    page->height = 50; // shown 1080 wide, so 540 tall
    page->rgba.assign(100 * 50 * 4, 0);
    for (std::size_t i = 0; i < page->rgba.size(); i += 4)
        page->rgba[i] = page->rgba[i + 3] = 255;
    auto* viewer = scene->find_as<engine::PdfViewer>("viewer");
    viewer->show("/lessons/1.pdf", 1, 8, page);
    canvas.draw(*scene);

    EXPECT_EQ(hex(canvas.at(540, 210)), "#ff0000");
    EXPECT_EQ(hex(canvas.at(1075, 735)), "#ff0000");
    EXPECT_NE(hex(canvas.at(540, 745)), "#ff0000");
    std::set<FrameLayout::Target::Kind> controls;
    for (const auto& t : canvas.layout.targets)
        if (t.widget == viewer) {
            controls.insert(t.kind);
            EXPECT_GE(t.box.y, 1920 - 120); // in the bar along the viewer's bottom
        }
    using K = FrameLayout::Target::Kind;
    EXPECT_EQ(controls, (std::set<K>{K::PdfPrevious, K::PdfNext, K::PdfZoomOut, K::PdfZoomIn}));

    // Zoomed and panned as the view state says. A square page with a blue band along its top
    // tenth: at zoom 2 it is 2160 tall, the band 216, and 100 of it panned up out of sight.
    auto square = std::make_shared<engine::Texture>();
    square->width = square->height = 100;
    square->rgba.assign(100 * 100 * 4, 255);
    for (std::size_t i = 0; i < square->rgba.size(); i += 4) {
        const bool band = i / 4 < 100 * 10;
        square->rgba[i] = band ? 0 : 255;
        square->rgba[i + 1] = 0;
        square->rgba[i + 2] = band ? 255 : 0;
    }
    viewer->show("/lessons/1.pdf", 1, 8, square);
    canvas.view.pdf[viewer] = ViewState::PdfView{"/lessons/1.pdf", 0, 2, 100};
    canvas.draw(*scene);
    EXPECT_EQ(hex(canvas.at(540, 210)), "#0000ff");
    EXPECT_EQ(hex(canvas.at(540, 330)), "#ff0000"); // below 200 - 100 + 216
    canvas.view.pdf[viewer].offset_y = 0;
    canvas.draw(*scene);
    EXPECT_EQ(hex(canvas.at(540, 330)), "#0000ff");
}
