// The cost of one engine frame for a scene of 100 widgets whose 5 behaviours each write 30 labels
// per frame, beside the cost of the same label writes done directly in a loop. The ratio is the
// engine's own overhead per frame.
#include "engine/engine.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace orv::engine;

constexpr int widget_count = 100;
constexpr int behaviour_count = 5;
constexpr int writes_per_behaviour = 30;

// Writes 30 labels a frame, alternating between two texts so each write is a real change.
class LabelWriter : public Behaviour {
public:
    // Each writer starts at its own label and wraps at 100: first = 80 takes label80 to label99,
    // then label0 to label9.
    explicit LabelWriter(int first) : m_first(first) {}
    void awake() override
    {
        set_process(true);
        for (int i = 0; i < writes_per_behaviour; ++i)
            m_labels.push_back(&widget<Label>("label" + std::to_string((m_first + i) % widget_count)));
    }
    // The counter rises before the test, so the first update writes m_a, the second m_b, and so
    // on.
    void update() override
    {
        const std::string& text = (++m_frame % 2) ? m_a : m_b;
        for (Label* l : m_labels)
            l->set_text(text);
    }

private:
    int m_first;
    long m_frame = 0;
    std::string m_a = "Sem conexão com a internet", m_b = "Por favor, verifique sua conexão";
    // Not owned: the pointers are looked up once in awake() and hold only as long as the scene's
    // widgets live.
    std::vector<Label*> m_labels;
};

struct Setup {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "orvessa-bench-engine";
    MainThreadQueue queue;
    // Built from folder and queue, so it must stay declared after both, as members are initialised
    // in declaration order.
    Engine engine{EngineOptions{folder, ClockMode::Virtual, 1.0 / 60.0}, queue};

    Setup()
    {
        std::filesystem::create_directories(folder);
        nlohmann::json scene;
        scene["widgets"] = nlohmann::json::array();
        for (int i = 0; i < widget_count; ++i)
            scene["widgets"].push_back({{"name", "label" + std::to_string(i)}, {"type", "label"}});
        // Starts 20 apart with 30 labels each overlap by 10, so the 150 writes cover all 100
        // labels and reach 50 of them twice.
        for (int b = 0; b < behaviour_count; ++b)
            scene["behaviours"].push_back({{"type", "LabelWriter"}, {"params", {{"first", b * 20}}}});
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the scene is loaded.
        std::ofstream(folder / "Bench.json") << scene.dump();
        engine.register_behaviour("LabelWriter", [](const nlohmann::json& p) {
            return std::make_unique<LabelWriter>(p.value("first", 0));
        });
        if (!engine.load_scene_now("Bench").ok())
            throw std::runtime_error("bench scene did not load");
        // One frame runs untimed, which keeps any work done only on the first frame out of the
        // mean.
        engine.run_frame();
    }
};

// The clock is read only twice for the whole batch, so its cost is spread over all iterations,
// which must be above zero. Both sides pay the same std::function call.
double time_per_iteration_ns(const std::function<void()>& work, int iterations)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i)
        work();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / iterations;
}

void BM_EngineFrame(benchmark::State& state)
{
    Setup setup;
    // The baseline: the same 150 label writes, straight from a loop.
    std::vector<Label*> labels;
    // Follows the writers' own index formula, so the loop touches the same labels in the same
    // order as the behaviours.
    for (int b = 0; b < behaviour_count; ++b)
        for (int i = 0; i < writes_per_behaviour; ++i)
            labels.push_back(setup.engine.scene()->find_as<Label>("label" + std::to_string((b * 20 + i) % widget_count)));
    std::string a = "Sem conexão com a internet", b = "Por favor, verifique sua conexão";
    long n = 0;
    auto direct = [&] {
        const std::string& text = (++n % 2) ? a : b;
        for (Label* l : labels)
            l->set_text(text);
    };
    double frame_ns = 0, direct_ns = 0;
    // Frames and direct writes alternate in batches of 1000, so a slow spell of the machine tends
    // to affect both.
    for (auto _ : state) {
        frame_ns += time_per_iteration_ns([&] { setup.engine.run_frame(); }, 1000);
        direct_ns += time_per_iteration_ns(direct, 1000);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["frame_us"] = frame_ns / iterations / 1000.0;
    state.counters["direct_writes_us"] = direct_ns / iterations / 1000.0;
    // Both sums span the same number of batches, so the iteration count cancels out.
    state.counters["ratio"] = frame_ns / direct_ns;
}
// The benchmark's own time covers both batches of an iteration; the per-frame figures are in the
// counters.
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
