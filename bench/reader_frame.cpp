// The daily reader with a 20 KB marked-up reading on show.
//
// BM_ReaderFrame: one engine frame of the reader (its per-frame step plus the renderer asking the
// body label for its styled runs) while the text does not change, beside one parse of the same
// body: a frame that re-parsed would cost at least the baseline, so the ratio stays well below 1
// only when the parse is cached. Target: frame_us <= 20.
//
// BM_ParseBody: parsing the 20 KB body into styled runs, beside one plain pass over the same
// bytes (copying them and counting the '<'), the least any parser has to do. Target:
// parse_us <= 200. BM_ParseStrayAngles: the same for prose full of '<' that opens no tag.
#include "app/app.h"
#include "bench_app.h"
#include "app/screens/scene_names.h"
#include "engine/engine.h"
#include "engine/rich_text.h"
#include "engine/widgets.h"
#include "platform/device/manual_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace orv;

// The real app on a virtual clock with a lesson opened, showing today's reading.
struct ReaderSetup : bench::BenchApp {
    engine::RichLabel* body = nullptr;

    explicit ReaderSetup(const std::string& text) : BenchApp("orvessa-bench-reader")
    {
        body = &open_reader(text);
    }
};

void BM_ReaderFrame(benchmark::State& state)
{
    const std::string text = bench::editors_body(21 * 1024);
    ReaderSetup setup(text);
    const std::uint64_t parses_before = setup.body->parse_count();
    std::size_t runs_seen = 0;
    auto frame = [&] {
        setup.engine.run_frame();
        runs_seen += setup.body->runs().size(); // what the renderer reads every frame
    };
    const std::string& shown = setup.body->text();
    auto reparse = [&] { runs_seen += engine::parse_rich_text(shown).size(); };
    double frame_ns = 0, reparse_ns = 0;
    for (auto _ : state) {
        frame_ns += bench::ns_per_call(frame, 2000);
        reparse_ns += bench::ns_per_call(reparse, 200);
    }
    benchmark::DoNotOptimize(runs_seen);
    if (setup.body->parse_count() > parses_before + 1)
        state.SkipWithError("the body was parsed again although its text did not change");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["frame_us"] = frame_ns / iterations / 1000.0;
    state.counters["reparse_us"] = reparse_ns / iterations / 1000.0;
    state.counters["ratio"] = frame_ns / reparse_ns;
    state.counters["body_kb"] = static_cast<double>(shown.size()) / 1024.0;
}
BENCHMARK(BM_ReaderFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

// Parses `text` into styled runs beside one plain pass over the same bytes (copying them and
// counting the '<'), the least any parser has to do.
void parse_against_scan(benchmark::State& state, const std::string& text)
{
    std::size_t sink = 0;
    auto parse = [&] { sink += engine::parse_rich_text(text).size(); };
    auto scan = [&] {
        std::string copy = text;
        sink += static_cast<std::size_t>(std::count(copy.begin(), copy.end(), '<'));
        benchmark::DoNotOptimize(copy.data());
    };
    double parse_ns = 0, scan_ns = 0;
    for (auto _ : state) {
        parse_ns += bench::ns_per_call(parse, 200);
        scan_ns += bench::ns_per_call(scan, 200);
    }
    benchmark::DoNotOptimize(sink);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["parse_us"] = parse_ns / iterations / 1000.0;
    state.counters["scan_us"] = scan_ns / iterations / 1000.0;
    state.counters["ratio"] = parse_ns / scan_ns;
    state.counters["body_kb"] = static_cast<double>(text.size()) / 1024.0;
}

void BM_ParseBody(benchmark::State& state) { parse_against_scan(state, bench::editors_body(21 * 1024)); }
BENCHMARK(BM_ParseBody)->Unit(benchmark::kMillisecond)->Iterations(10);

// 20 KB of prose with a stray '<' every few characters and no '>' at all: each '<' has to be
// tried as a tag, which must not rescan the rest of the text every time.
void BM_ParseStrayAngles(benchmark::State& state)
{
    std::string text;
    while (text.size() < 20 * 1024)
        text += "se a < b e b < c ";
    parse_against_scan(state, text);
}
BENCHMARK(BM_ParseStrayAngles)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
