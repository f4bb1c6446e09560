// The main thread's share of saving the reader's words: a highlight made and a day note typed and
// queued, each posted to the service's writer, beside the same records only put in a map (what
// a save would cost with no file at all). The disk write happens on a worker and is not timed;
// the queue is drained between rounds so the writer keeps up. save_us should stay far below
// 1000 (a millisecond of the frame).
#include "app/notes/annotation_service.h"
#include "engine/main_thread.h"
#include "engine/workers.h"
#include "platform/device/clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace {

using namespace orv::app::notes;

const std::string day_text(20000, 'a');

void BM_NoteSave(benchmark::State& state)
{
    const auto folder = std::filesystem::temp_directory_path() / ("orvessa-bench-notes-" + std::to_string(::getpid()));
    orv::engine::MainThreadQueue queue;
    orv::engine::WorkerPool pool(queue, 2);
    orv::platform::SystemClock clock;
    double save_ns = 0, baseline_ns = 0;
    std::int64_t saves = 0;
    {
        AnnotationService service(folder, pool, clock);
        while (!service.loaded())
            if (queue.wait_for_work(std::chrono::milliseconds(100)))
                queue.drain();
        std::map<std::string, Highlight> plain_highlights;
        std::map<Place, DayNote> plain_notes;
        double engine_time = 0;
        for (auto _ : state) {
            const auto place = Place::lesson_day(1, saves % 13 + 1, static_cast<int>(saves % 8 + 1));
            const std::string note = "nota " + std::to_string(saves) + std::string(300, 'x');
            auto start = std::chrono::steady_clock::now();
            service.add_highlight(place, day_text, {100, 180}, Colour::Azul);
            service.edit_day_note(place, note, engine_time += 1.5);
            service.tick(engine_time);
            save_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();

            start = std::chrono::steady_clock::now();
            auto h = make_highlight(place, day_text, {100, 180}, Colour::Azul, {});
            plain_highlights.insert_or_assign(h.id, std::move(h));
            plain_notes.insert_or_assign(place, DayNote{place, note, {}});
            baseline_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            ++saves;
            queue.drain();
        }
        service.flush();
        const auto revision = service.revision();
        while (service.saved_revision() < revision)
            if (queue.wait_for_work(std::chrono::milliseconds(100)))
                queue.drain();
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    state.counters["save_us"] = save_ns / 1000.0 / static_cast<double>(saves);
    state.counters["ratio"] = save_ns / baseline_ns;
}
BENCHMARK(BM_NoteSave)->Unit(benchmark::kMillisecond)->Iterations(500);

} // namespace

BENCHMARK_MAIN();
