// KestrumString's joining and formatting, which reuse one process-wide builder, beside the same
// strings built the usual way with std::string's operator+ (a temporary per step). The ratio is
// below 1 when the reused builder pays off.
#include "app/sqlstore/kestrum_string.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

using Kestrum::KestrumString;

double time_per_iteration_ns(const std::function<void()>& work, int iterations)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i)
        work();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / iterations;
}

// A data folder long enough that no piece fits in a short string's inline buffer.
const std::string folder = "/home/estudante/.local/share/orvessa/dados-do-aplicativo";

void BM_Concat(benchmark::State& state)
{
    std::string name = "Versao Internacional", ext = ".sqlite";
    double kestrum_ns = 0, plus_ns = 0;
    for (auto _ : state) {
        kestrum_ns += time_per_iteration_ns(
            [&] { benchmark::DoNotOptimize(KestrumString::Concat(folder, "/", name, " ", ext)); }, 20000);
        plus_ns += time_per_iteration_ns(
            [&] { benchmark::DoNotOptimize(folder + "/" + name + " " + ext); }, 20000);
    }
    state.counters["concat_ns"] = kestrum_ns / static_cast<double>(state.iterations());
    state.counters["ratio"] = kestrum_ns / plus_ns;
}
BENCHMARK(BM_Concat)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_Format(benchmark::State& state)
{
    std::string user = "Maria Aparecida dos Santos Oliveira", password = "uma senha bem comprida 123";
    double kestrum_ns = 0, plus_ns = 0;
    for (auto _ : state) {
        kestrum_ns += time_per_iteration_ns(
            [&] {
                benchmark::DoNotOptimize(
                    KestrumString::Format("username is {0}, password is {1}.", {user, password}));
            },
            20000);
        plus_ns += time_per_iteration_ns(
            [&] { benchmark::DoNotOptimize("username is " + user + ", password is " + password + "."); }, 20000);
    }
    state.counters["format_ns"] = kestrum_ns / static_cast<double>(state.iterations());
    state.counters["ratio"] = kestrum_ns / plus_ns;
}
BENCHMARK(BM_Format)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

BENCHMARK_MAIN();
