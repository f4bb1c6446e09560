// The reader's layout with a 20 KB marked-up reading on show, measured with the window's fonts.
//
// Every case sets its relayout beside the same run's uncached relayout: a full layout pass that
// measures every text of the scene afresh, as a layout without a cache would on every frame.
//
// BM_RelayoutAfterTextScaleStep: the text scale steps (Ctrl+plus, Ctrl+minus) through 0.8 … 2.0,
// more scales than the cache keeps, so each step measures the texts anew at their new size.
// Target: step_ms <= 8.
// BM_RelayoutAfterResize: the window's width steps through a few sizes, and the body, whose column
// follows the window up to 75 characters, is measured again at each new width. Target:
// resize_ms <= 8.
// BM_RelayoutUnchanged: a pass over the scene when nothing changed (the engine skips even that;
// this is what the frame pays when another widget changed). Target: ratio far below 1 and
// unchanged_us in the tens.
#include "app/app.h"
#include "app/screens/scene_names.h"
#include "bench_app.h"
#include "engine/engine.h"
#include "engine/layout.h"
#include "engine/widgets.h"
#include "frontends/window/text_measurer.h"
#include "platform/device/manual_clock.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace orv;

// The app on a virtual clock showing today's reading, its texts measured with the DejaVu faces.
struct LayoutSetup : bench::BenchApp {
    engine::RichLabel* body = nullptr;

    LayoutSetup() : BenchApp("orvessa-bench-layout")
    {
        auto measurer = frontends::window::SdlTextMeasurer::create();
        if (!measurer)
            throw std::runtime_error(measurer.error());
        engine.set_text_measurer(std::move(*measurer));
        body = &open_reader(bench::editors_body(21 * 1024));
        follow_the_window();
    }

    // A reader whose scene still places the body by a fixed "rect" would never measure it again
    // on a resize; its column is then made to follow the window's width, as the layout fields do.
    void follow_the_window()
    {
        engine::Widget* view = body->parent();
        if (!body->layout.has_rect || !view)
            return;
        for (engine::Widget* w = body; w; w = w->parent()) {
            w->layout = engine::LayoutFields{};
            w->layout.has_layout = true; // the canvas fills the window
        }
        view->layout.top = view->rect.y;
        view->layout.bottom = 200;
        body->layout.left = body->layout.right = 60;
        body->layout.top = body->rect.y;
        body->layout.height.kind = engine::LayoutLength::Kind::Content;
        body->layout.max_width_ch = 75;
        body->set_text(body->text() + " "); // the layout sees the change
    }

    // A full pass that measures every text again.
    void uncached_pass()
    {
        engine.layout().set_caching(false);
        engine.layout().run(*engine.scene(), engine::LayoutInput{engine.canvas(), engine.text_scale(), measurer()});
        engine.layout().set_caching(true);
    }
    void cached_pass()
    {
        engine.layout().run(*engine.scene(), engine::LayoutInput{engine.canvas(), engine.text_scale(), measurer()});
    }
    engine::TextMeasurer* measurer() { return engine.text_measurer(); }
};

void report(benchmark::State& state, const char* name, double work_ns, double baseline_ns, const LayoutSetup& setup,
            double unit = 1e6)
{
    const double iterations = static_cast<double>(state.iterations());
    state.counters[name] = work_ns / iterations / unit;
    state.counters["uncached_ms"] = baseline_ns / iterations / 1e6;
    state.counters["ratio"] = work_ns / baseline_ns;
    state.counters["body_kb"] = static_cast<double>(setup.body->text().size()) / 1024.0;
}

// Relayouts after `change` (which must make the layout measure anew), beside uncached passes.
void relayout_after(benchmark::State& state, const char* name, const std::function<void(LayoutSetup&, int)>& change)
{
    LayoutSetup setup;
    int step = 0;
    auto work = [&] {
        change(setup, step++);
        setup.engine.lay_out();
    };
    auto baseline = [&] { setup.uncached_pass(); };
    double work_ns = 0, baseline_ns = 0;
    std::uint64_t measures = 0;
    for (auto _ : state) {
        const std::uint64_t before = setup.engine.layout().measure_calls();
        work_ns += bench::ns_per_call(work, 13);
        measures += setup.engine.layout().measure_calls() - before;
        baseline_ns += bench::ns_per_call(baseline, 5);
    }
    report(state, name, work_ns, baseline_ns, setup);
    state.counters["texts_measured"] = static_cast<double>(measures) / static_cast<double>(state.iterations() * 13);
}

void BM_RelayoutAfterTextScaleStep(benchmark::State& state)
{
    // 0.8, 0.9 … 2.0 and back: thirteen scales, more than a text keeps measures of.
    relayout_after(state, "step_ms", [](LayoutSetup& s, int step) {
        const int k = step % 24;
        const int index = k < 12 ? k : 24 - k;
        s.engine.set_text_scale(0.8f + 0.1f * static_cast<float>(index));
    });
}
BENCHMARK(BM_RelayoutAfterTextScaleStep)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RelayoutAfterResize(benchmark::State& state)
{
    const std::vector<engine::Size> sizes = {{1080, 1920}, {1600, 900}, {540, 960}, {360, 640}, {1200, 640},
                                             {800, 1000},  {1920, 1080}, {420, 900}};
    relayout_after(state, "resize_ms", [&](LayoutSetup& s, int step) {
        const engine::Size& size = sizes[static_cast<std::size_t>(step) % sizes.size()];
        s.engine.set_viewport(size.width, size.height);
    });
}
BENCHMARK(BM_RelayoutAfterResize)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RelayoutUnchanged(benchmark::State& state)
{
    LayoutSetup setup;
    setup.engine.lay_out();
    double work_ns = 0, baseline_ns = 0;
    for (auto _ : state) {
        work_ns += bench::ns_per_call([&] { setup.cached_pass(); }, 200);
        baseline_ns += bench::ns_per_call([&] { setup.uncached_pass(); }, 5);
    }
    report(state, "unchanged_us", work_ns, baseline_ns, setup, 1e3);
}
BENCHMARK(BM_RelayoutUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
