// The reader's body text through the window's text engine, against drawing the same visible text
// with SDL2_ttf directly (TTF_RenderUTF8_Blended_Wrapped of what the viewport shows, made into a
// texture and copied), measured in the same iterations. Both draw with SDL's software renderer
// on a 1080x1920 surface, the screenshots' target; a 20 KB marked-up body in a 916-pixel column
// at size 40, seen through a viewport 760 pixels tall.
//
// BM_FirstFrameOfANewText: the frame after the text changed: layout of the whole body, then the
// visible lines drawn (their textures made). BM_CachedFrame: the same text again, as every later
// frame asks for it. BM_ScrollStep: the same layout drawn one wheel step further down each frame.
// "ours_ms" is the mean of a frame, "worst_ms" the longest, "direct_ms" the baseline's mean and
// "ratio" ours over direct.
#include "window_bench.h"

#include "engine/rich_text.h"
#include "frontends/window/sdl_handles.h"
#include "frontends/window/text_engine.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace orv::frontends::window;
using namespace orv::bench;

constexpr int target_width = 1080, target_height = 1920;
constexpr float column_width = 916;
constexpr float font_size = 40;
constexpr SDL_Rect viewport{82, 400, 916, 760};
constexpr float scroll_step = 60;

struct Setup {
    SdlSurface surface{
        SDL_CreateRGBSurfaceWithFormat(0, target_width, target_height, 32, SDL_PIXELFORMAT_ARGB8888)};
    SdlRenderer renderer{SDL_CreateSoftwareRenderer(surface.get())};
    std::unique_ptr<TextEngine> text;
    std::unique_ptr<TTF_Font, FontDeleter> direct_font;
    std::vector<orv::engine::TextRun> bodies[2];
    std::string plain[2];
    TextRequest request;

    Setup()
    {
        auto files = FontFiles::installed();
        if (!files)
            throw std::runtime_error(files.error());
        auto created = TextEngine::create(renderer.get(), *files);
        if (!created)
            throw std::runtime_error(created.error());
        text = std::move(*created);
        // The engine holds SDL_ttf open; the baseline's font shares it.
        direct_font.reset(TTF_OpenFont(files->regular.c_str(), static_cast<int>(font_size)));
        for (int i = 0; i < 2; ++i) {
            bodies[i] = orv::engine::parse_rich_text(marked_up_body(11 + static_cast<unsigned>(i), 20 * 1024));
            plain[i] = orv::engine::plain_text(bodies[i]);
        }
        request.font_size = font_size;
        request.width = column_width;
        request.color = 0x222222ff;
    }

    // The baseline frame: what the viewport shows of the body (the same bytes the engine's
    // layout puts there) drawn by SDL2_ttf from scratch.
    void draw_directly(const TextLayout& layout, const std::string& plain_body, float top)
    {
        const std::size_t from = layout.offset_at(0, top);
        const std::size_t to = layout.offset_at(column_width, top + static_cast<float>(viewport.h));
        const std::string visible = plain_body.substr(from, to - from);
        SDL_Surface* lines = TTF_RenderUTF8_Blended_Wrapped(direct_font.get(), visible.c_str(),
                                                            SDL_Color{0x22, 0x22, 0x22, 255},
                                                            static_cast<Uint32>(column_width));
        if (lines) {
            SdlTexture texture(SDL_CreateTextureFromSurface(renderer.get(), lines));
            const SDL_Rect to_rect{viewport.x, viewport.y, std::min(lines->w, viewport.w), std::min(lines->h, viewport.h)};
            const SDL_Rect from_rect{0, 0, to_rect.w, to_rect.h};
            SDL_RenderSetClipRect(renderer.get(), &viewport);
            SDL_RenderCopy(renderer.get(), texture.get(), &from_rect, &to_rect);
            SDL_RenderSetClipRect(renderer.get(), nullptr);
            SDL_FreeSurface(lines);
        }
        SDL_RenderFlush(renderer.get());
    }

    // One frame of each, untimed, so neither side pays for first touches of the target's pages
    // and of its font's glyph cache inside the measurement. A running window has also made and
    // freed buffers of the canvas's size by then (decoded covers, screenshots), after which the
    // C library's allocator serves large surfaces from its heap instead of mapping fresh pages
    // for each; one such buffer here puts both sides in that state, whichever benchmark runs first.
    void warm_up()
    {
        SDL_FreeSurface(SDL_CreateRGBSurfaceWithFormat(0, target_width, target_height, 32, SDL_PIXELFORMAT_ARGB8888));
        int owner = 0;
        const auto layout = text->layout(&owner, 0, bodies[1], request);
        draw_ours(*layout, 0);
        draw_directly(*layout, plain[1], 0);
        text->forget(&owner);
    }

    void draw_ours(const TextLayout& layout, float top)
    {
        text->draw(layout, static_cast<float>(viewport.x), static_cast<float>(viewport.y) - top, viewport);
        SDL_RenderFlush(renderer.get());
        text->end_frame();
    }
};

void report(benchmark::State& state, const Timing& ours, const Timing& direct)
{
    state.counters["ours_ms"] = ours.mean();
    state.counters["worst_ms"] = ours.worst_ms;
    state.counters["direct_ms"] = direct.mean();
    state.counters["ratio"] = ours.mean() / direct.mean();
}

void BM_FirstFrameOfANewText(benchmark::State& state)
{
    Setup setup;
    setup.warm_up();
    Timing ours, direct;
    std::uint64_t revision = 0;
    int owner = 0;
    for (auto _ : state) {
        const int which = static_cast<int>(revision % 2);
        std::shared_ptr<const TextLayout> layout;
        ours.time([&] {
            layout = setup.text->layout(&owner, ++revision, setup.bodies[which], setup.request);
            setup.draw_ours(*layout, 0);
        });
        direct.time([&] { setup.draw_directly(*layout, setup.plain[which], 0); });
    }
    report(state, ours, direct);
}
BENCHMARK(BM_FirstFrameOfANewText)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_CachedFrame(benchmark::State& state)
{
    Setup setup;
    setup.warm_up();
    int owner = 0;
    setup.draw_ours(*setup.text->layout(&owner, 1, setup.bodies[0], setup.request), 0);
    Timing ours, direct;
    for (auto _ : state) {
        std::shared_ptr<const TextLayout> layout;
        ours.time([&] {
            layout = setup.text->layout(&owner, 1, setup.bodies[0], setup.request);
            setup.draw_ours(*layout, 0);
        });
        direct.time([&] { setup.draw_directly(*layout, setup.plain[0], 0); });
    }
    report(state, ours, direct);
}
BENCHMARK(BM_CachedFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ScrollStep(benchmark::State& state)
{
    Setup setup;
    setup.warm_up();
    int owner = 0;
    const float end = setup.text->layout(&owner, 1, setup.bodies[0], setup.request)->height() - static_cast<float>(viewport.h);
    float top = 0;
    Timing ours, direct;
    for (auto _ : state) {
        // Down the whole body and back to the top again, as a reader would go through it.
        top = top + scroll_step > end ? 0 : top + scroll_step;
        std::shared_ptr<const TextLayout> layout;
        ours.time([&] {
            layout = setup.text->layout(&owner, 1, setup.bodies[0], setup.request);
            setup.draw_ours(*layout, top);
        });
        direct.time([&] { setup.draw_directly(*layout, setup.plain[0], top); });
    }
    report(state, ours, direct);
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond)->Iterations(600);

} // namespace

BENCHMARK_MAIN();
