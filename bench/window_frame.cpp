// Whole frames of the screens through the window's scene renderer, on SDL's software renderer at a
// pixel ratio of 1, each beside two baselines measured in the same iterations: a bare fill of the
// window, and the same visible texts drawn with SDL2_ttf directly (each label rendered by
// TTF_RenderUTF8_Blended_Wrapped, made into a texture and copied). The lists are drawn in a
// landscape window of 1600x900, the reader in a portrait one of 540x960; the engine's layout
// (with the SDL_ttf measurer) places the widgets, and a frame whose scene changed lays it out
// again within the time measured, as the window does.
//
// The scenes are the shipped scene files, filled by hand as their screens fill them: the book list
// with 16 covers, titles and descriptions, the lesson list likewise, and the reader with a 20 KB
// marked-up body. Panels and viewers that a loaded screen hides are hidden.
//
// BM_BookList, BM_LessonList: a full frame of the unchanged screen at 1600x900. BM_ReaderNewText: the frame
// after the body's text changed (its layout made again). BM_ReaderFrame: later frames.
// BM_ReaderScroll: the body one wheel step further down each frame. Counters: "ours_ms" (mean),
// "worst_ms", "fill_ms" and "ttf_ms" (the baselines' means), "ratio_fill" and "ratio_ttf" (ours
// over each), and "target_ms", the frame time the screen must stay within.
#include "window_bench.h"

#include "engine/rich_text.h"
#include "engine/scene.h"
#include "frontends/window/scene_renderer.h"
#include "frontends/window/sdl_handles.h"
#include "frontends/window/text_engine.h"
#include "frontends/window/text_measurer.h"

#include "engine/focus.h"
#include "engine/layout.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace orv;
using namespace orv::frontends::window;
using namespace orv::bench;

constexpr float scroll_step = 60; // logical pixels per wheel step

// A cover-like picture: a gradient, so scaling has something to filter.
engine::TexturePtr cover(int size, int seed)
{
    auto t = std::make_shared<engine::Texture>();
    t->width = t->height = size;
    t->rgba.resize(static_cast<std::size_t>(size * size * 4));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            auto* p = &t->rgba[static_cast<std::size_t>((y * size + x) * 4)];
            p[0] = static_cast<std::uint8_t>(x * 255 / size);
            p[1] = static_cast<std::uint8_t>(y * 255 / size);
            p[2] = static_cast<std::uint8_t>(seed * 40);
            p[3] = 255;
        }
    return t;
}

struct Setup {
    int width, height;
    SdlSurface surface;
    SdlRenderer renderer;
    std::unique_ptr<TextEngine> text;
    std::unique_ptr<SceneRenderer> scenes;
    std::unique_ptr<engine::Scene> scene;
    FontFiles fonts;
    std::map<std::pair<int, bool>, std::unique_ptr<TTF_Font, FontDeleter>> direct_fonts;
    Overlay overlay;
    FrameLayout layout;
    std::shared_ptr<SdlTextMeasurer> measurer;
    engine::Layout engine_layout;
    std::uint64_t laid_out_revision = ~std::uint64_t{0};
    const CanvasTransform transform = CanvasTransform::at(1);

    Setup(const std::string& scene_name, int target_width, int target_height)
        : width(target_width), height(target_height),
          surface(SDL_CreateRGBSurfaceWithFormat(0, target_width, target_height, 32, SDL_PIXELFORMAT_ARGB8888)),
          renderer(SDL_CreateSoftwareRenderer(surface.get()))
    {
        auto made_measurer = SdlTextMeasurer::create();
        if (!made_measurer)
            throw std::runtime_error(made_measurer.error());
        measurer = *made_measurer;
        auto files = FontFiles::installed();
        if (!files)
            throw std::runtime_error(files.error());
        fonts = *files;
        auto created = TextEngine::create(renderer.get(), fonts);
        if (!created)
            throw std::runtime_error(created.error());
        text = std::move(*created);
        scenes = std::make_unique<SceneRenderer>(renderer.get(), *text, nullptr);
        auto description = engine::load_scene_file(std::filesystem::path(ORVESSA_TEST_ASSETS) / "scenes", scene_name);
        if (!description)
            throw std::runtime_error(description.error());
        auto built = engine::Scene::build(*description);
        if (!built)
            throw std::runtime_error(built.error());
        scene = std::move(*built);
        // A loaded screen has put its pop-up panels and its PDF viewer away.
        for (const auto& w : scene->widgets())
            if (w->name().ends_with("_Panel") || w->type() == engine::WidgetType::PdfViewer)
                w->set_active(false);
    }

    template <class W>
    W* find(const std::string& name) const
    {
        return scene->find_as<W>(name);
    }

    // Covers, titles and descriptions of the list rows, as the list screens fill them.
    void fill_list_rows()
    {
        for (int n = 1; n <= 16; ++n) {
            const std::string i = std::to_string(n);
            if (auto* image = find<engine::RawImage>("Lesson" + i + "_img_cover"))
                image->set_texture(cover(300, n));
            if (auto* title = find<engine::Label>("Lesson" + i + "_Title_txt"))
                title->set_text("Lição " + i + ": O caminho da fé");
            if (auto* about = find<engine::Label>("Lesson" + i + "_Discription_txt"))
                about->set_text("Estudo da semana sobre a <b>graça</b> e a esperança, com leituras diárias.");
        }
        if (auto* title = find<engine::Label>("Lesson_app_Title_txt"))
            title->set_text("Lições da Escola Sabatina");
    }

    // As the engine's frame does: a layout pass when the scene changed since the last, then the draw.
    void draw_ours()
    {
        if (scene->revision() != laid_out_revision) {
            const engine::Rect canvas{0, 0, std::max(engine::min_canvas_width, static_cast<float>(width)),
                                      std::max(engine::min_canvas_height, static_cast<float>(height))};
            engine_layout.run(*scene, engine::LayoutInput{canvas, 1, measurer.get()});
            laid_out_revision = scene->revision();
        }
        scenes->draw(scene.get(), nullptr, overlay, transform, 1, 0, layout);
        SDL_RenderFlush(renderer.get());
    }

    void draw_fill()
    {
        SDL_SetRenderDrawColor(renderer.get(), 0xf4, 0xf1, 0xea, 255);
        SDL_RenderFillRect(renderer.get(), nullptr);
        SDL_RenderFlush(renderer.get());
    }

    TTF_Font* direct_font(int size, bool bold)
    {
        auto& font = direct_fonts[{size, bold}];
        if (!font)
            font.reset(TTF_OpenFont((bold ? fonts.bold : fonts.regular).c_str(), size));
        return font.get();
    }

    // What the frame showed of every label, drawn from scratch by SDL2_ttf. Of a label taller
    // than what shows of it (the reader's body), only the share of its text that is visible.
    void draw_ttf()
    {
        for (const engine::Widget* shown : engine::draw_order(*scene)) {
            // Where the engine put it, cut to the window as the renderer cuts it.
            struct {
                const engine::Widget* widget;
                Rect box, visible;
            } placed{shown, shown->geometry().frame, {}};
            if (const auto& v = shown->geometry().visible)
                placed.visible = intersect(*v, Rect{0, 0, static_cast<float>(width), static_cast<float>(height)});
            const auto type = placed.widget->type();
            if (type != engine::WidgetType::Label && type != engine::WidgetType::RichLabel)
                continue;
            if (placed.visible.w <= 0 || placed.visible.h <= 0)
                continue;
            const auto& label = static_cast<const engine::Label&>(*placed.widget);
            std::string plain = type == engine::WidgetType::RichLabel
                                    ? engine::plain_text(static_cast<const engine::RichLabel&>(label).runs())
                                    : label.text();
            if (plain.empty())
                continue;
            if (placed.visible.h < placed.box.h) {
                const double from = (placed.visible.y - placed.box.y) / placed.box.h;
                const double to = (placed.visible.y + placed.visible.h - placed.box.y) / placed.box.h;
                const auto a = static_cast<std::size_t>(from * static_cast<double>(plain.size()));
                const auto b = static_cast<std::size_t>(std::ceil(to * static_cast<double>(plain.size())));
                plain = plain.substr(a, b - a);
            }
            const auto& style = placed.widget->style;
            const int size = style.value("font_size", 32);
            TTF_Font* font = direct_font(size, style.value("bold", false));
            SDL_Surface* lines = TTF_RenderUTF8_Blended_Wrapped(font, plain.c_str(), SDL_Color{0x22, 0x22, 0x22, 255},
                                                                static_cast<Uint32>(placed.box.w));
            if (!lines)
                continue;
            SdlTexture texture(SDL_CreateTextureFromSurface(renderer.get(), lines));
            const SDL_Rect to{static_cast<int>(placed.visible.x), static_cast<int>(placed.visible.y),
                              std::min(lines->w, static_cast<int>(placed.visible.w)),
                              std::min(lines->h, static_cast<int>(placed.visible.h))};
            const SDL_Rect from{0, 0, to.w, to.h};
            SDL_RenderCopy(renderer.get(), texture.get(), &from, &to);
            SDL_FreeSurface(lines);
        }
        SDL_RenderFlush(renderer.get());
    }
};

// Runs `before` (untimed: the change a frame shows), then times our frame and the two baselines.
void measure(benchmark::State& state, Setup& setup, double target_ms, const std::function<void()>& before)
{
    before();
    setup.draw_ours(); // textures and layouts of the first sight are not what a later frame pays
    Timing ours, fill, ttf;
    for (auto _ : state) {
        before();
        ours.time([&] { setup.draw_ours(); });
        fill.time([&] { setup.draw_fill(); });
        ttf.time([&] { setup.draw_ttf(); });
    }
    state.counters["ours_ms"] = ours.mean();
    state.counters["worst_ms"] = ours.worst_ms;
    state.counters["fill_ms"] = fill.mean();
    state.counters["ttf_ms"] = ttf.mean();
    state.counters["ratio_fill"] = ours.mean() / fill.mean();
    state.counters["ratio_ttf"] = ours.mean() / ttf.mean();
    state.counters["target_ms"] = target_ms;
}

void BM_BookList(benchmark::State& state)
{
    Setup setup("Book_List", 1600, 900);
    setup.fill_list_rows();
    measure(state, setup, 4, [] {});
}
BENCHMARK(BM_BookList)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_LessonList(benchmark::State& state)
{
    Setup setup("Lessons_List", 1600, 900);
    setup.fill_list_rows();
    measure(state, setup, 4, [] {});
}
BENCHMARK(BM_LessonList)->Unit(benchmark::kMillisecond)->Iterations(200);

struct Reader : Setup {
    std::string bodies[2] = {marked_up_body(11, 20 * 1024), marked_up_body(12, 20 * 1024)};
    engine::RichLabel* body = find<engine::RichLabel>("Body_txt");
    engine::Scrollbar* bar = find<engine::Scrollbar>("Scrollbar_Vertical");

    Reader() : Setup("Lesson_Body_Contents", 540, 960)
    {
        if (!body || !bar)
            throw std::runtime_error("the reader scene lacks Body_txt or Scrollbar_Vertical");
        if (auto* image = find<engine::RawImage>("Image_Lesson_cover_RawImage"))
            image->set_texture(cover(400, 1));
        if (auto* date = find<engine::Label>("Date_txt"))
            date->set_text("Sábado, 30 de março");
        if (auto* title = find<engine::Label>("Title_lesson_txt"))
            title->set_text("A promessa do Espírito");
        if (auto* number = find<engine::Label>("numero_licao_txt"))
            number->set_text("Lição 13");
        body->set_text(bodies[0]);
    }
};

void BM_ReaderNewText(benchmark::State& state)
{
    Reader setup;
    int which = 0;
    measure(state, setup, 8, [&] { setup.body->set_text(setup.bodies[which ^= 1]); });
}
BENCHMARK(BM_ReaderNewText)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_ReaderFrame(benchmark::State& state)
{
    Reader setup;
    measure(state, setup, 4, [] {});
}
BENCHMARK(BM_ReaderFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ReaderScroll(benchmark::State& state)
{
    Reader setup;
    setup.draw_ours();
    const auto* area = setup.scene->find("Body_Scroll_View")->scroll_state();
    if (!area || area->max_offset <= 0)
        throw std::runtime_error("the reader's body does not scroll");
    const double step = scroll_step / area->max_offset;
    measure(state, setup, 4, [&] {
        // Down the whole body and back to the top again, as a reader goes through it.
        const double next = setup.bar->value() - step;
        setup.bar->set_value(next < 0 ? 1.0 : next);
    });
}
BENCHMARK(BM_ReaderScroll)->Unit(benchmark::kMillisecond)->Iterations(600);

} // namespace

BENCHMARK_MAIN();
