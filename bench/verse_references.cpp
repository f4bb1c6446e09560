// The reference scanner over a lesson text of 20 KB (a day's reading with its references, as
// many as such a text holds), beside a plain pass over the same bytes that counts the ':' of
// chapter and verse with std::search: the least any scanner must do. ratio = scanner / plain
// pass. Target: scan_us <= 1000.
//
// BM_LinkLessonMarkup: the same text in the editors' markup (bold, italic, line breaks) given its
// links, beside the markup's own parse of that text. ratio = linking / parse.
#include "app/bible/references.h"
#include "engine/rich_text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace {

using namespace orv;

double time_per_iteration_ns(const std::function<void()>& work, int iterations)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i)
        work();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / iterations;
}

// A paragraph of a lesson, repeated to 20 KB: ordinary Portuguese prose with references of every
// form, times, dates and numbers that are not references.
std::string lesson_text(bool markup)
{
    const std::string b = markup ? "<b>" : "", eb = markup ? "</b>" : "", br = markup ? "<br>" : "\n";
    const std::string paragraph =
        "Leia " + b + "João 3:16" + eb + " e medite: o amor de Deus alcança a todos (cf. Rm 5:1, 8; 1Co 13,4–7). "
        "Os profetas anunciaram o Messias muito antes (Is 53; Mq 5:2), e o salmista canta em Sl 23 "
        "a confiança de quem é guiado. Na reunião das 10:30, no dia 25/12/2026, os 3 irmãos leram "
        "Gn 1:1-3; 2:4 e Ap 21–22, lembrando que Jesus disse em Jo 14:1-3 que voltaria. Em 1 Pedro "
        "1:3-5 e em Hebreus 11:1–12:2 vemos a fé dos antigos; Jó 19:25 confessa a mesma esperança." +
        br;
    std::string text;
    while (text.size() < 20 * 1024)
        text += paragraph;
    return text;
}

void BM_ScanLessonText(benchmark::State& state)
{
    const std::string text = lesson_text(false);
    const std::string_view colon = ":";
    double scan_ns = 0, plain_ns = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        scan_ns += time_per_iteration_ns([&] { found = app::bible::find_references(text).size(); }, 50);
        plain_ns += time_per_iteration_ns(
            [&] {
                std::size_t colons = 0;
                for (auto it = text.begin(); (it = std::search(it, text.end(), colon.begin(), colon.end())) != text.end();
                     ++it)
                    ++colons;
                benchmark::DoNotOptimize(colons);
            },
            50);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["text_kb"] = static_cast<double>(text.size()) / 1024;
    state.counters["references"] = static_cast<double>(found);
    state.counters["scan_us"] = scan_ns / n / 1000;
    state.counters["ratio"] = scan_ns / plain_ns;
}
BENCHMARK(BM_ScanLessonText)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LinkLessonMarkup(benchmark::State& state)
{
    const std::string markup = lesson_text(true);
    double link_ns = 0, parse_ns = 0;
    for (auto _ : state) {
        link_ns += time_per_iteration_ns([&] { benchmark::DoNotOptimize(app::bible::link_references(markup)); }, 20);
        parse_ns += time_per_iteration_ns([&] { benchmark::DoNotOptimize(engine::parse_rich_text(markup)); }, 20);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["link_us"] = link_ns / n / 1000;
    state.counters["ratio"] = link_ns / parse_ns;
}
BENCHMARK(BM_LinkLessonMarkup)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
