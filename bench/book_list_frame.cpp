// The book screen's per-frame work (slot labels, slot visibility and the version gate over 16
// slots, run by the real engine on the real scene) beside the same label and visibility writes
// done directly; and applying a 17-document books snapshot beside only reading the text form of
// every field of it. Targets: a frame within 20 us, a snapshot within 200 us.
#include "app/app.h"
#include "bench_app.h"
#include "app/books/book_catalogue.h"
#include "app/cloud/schema.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "platform/device/reachability.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace orv;
namespace docs = platform::docs;

docs::QuerySnapshot seventeen_books()
{
    docs::QuerySnapshot snapshot;
    for (int id = 17; id >= 1; --id) {
        const std::string n = std::to_string(id);
        snapshot.documents.push_back(docs::DocumentSnapshot{
            "livro" + n,
            app::schema::book_document(id),
            true,
            {{"id_livro", docs::Value(id)},
             {"titulo", docs::Value("Lições da Escola Sabatina " + n)},
             {"trimestre", docs::Value("Abril, Maio, Junho 2024")},
             {"categoria", docs::Value("Adultos")},
             {"data_para_publicar", docs::Value(docs::Timestamp{1711767600 - id * 86400, 0})}}});
    }
    return snapshot;
}

// The real book screen, offline so that no cover is fetched while frames are timed, showing 17
// books (16 in their slots).
struct Screen : bench::BenchApp {
    explicit Screen(bool update_due) : BenchApp("orvessa-bench-book-list")
    {
        application->reachability().set_override(false);
        load("Book_List");
        engine.run_frames(2);
        auto& group = services().state.Book_List;
        app::catalogue::apply_books_snapshot(group, seventeen_books());
        if (update_due)
            group.App_Version_Cloud = "2.1.8";
        engine.run_frames(2);
    }
};

void BM_BookListFrame(benchmark::State& state)
{
    const bool update_due = state.range(0) != 0;
    auto screen = std::make_unique<Screen>(update_due);
    const auto& group = screen->application->services().state.Book_List;
    auto* scene = screen->engine.scene();
    // The baseline: the same 32 label writes and 16 visibility writes, straight from a loop.
    std::vector<engine::Label*> titles, descriptions;
    std::vector<engine::Widget*> objects;
    for (int n = 1; n <= 16; ++n) {
        titles.push_back(scene->find_as<engine::Label>("Lesson" + std::to_string(n) + "_Title_txt"));
        descriptions.push_back(scene->find_as<engine::Label>("Lesson" + std::to_string(n) + "_Discription_txt"));
        objects.push_back(scene->find("livro" + std::to_string(n) + "_obj"));
    }
    auto direct = [&] {
        for (std::size_t i = 0; i < 16; ++i) {
            titles[i]->set_text(group.titulo_do_livro[i + 1].value_or(""));
            descriptions[i]->set_text(group.trimestre_do_livro[i + 1].value_or(""));
            objects[i]->set_active(group.titulo_do_livro[i + 1].has_value());
        }
    };
    double frame_ns = 0, direct_ns = 0;
    for (auto _ : state) {
        frame_ns += bench::ns_per_call([&] { screen->engine.run_frame(); }, 1000);
        direct_ns += bench::ns_per_call(direct, 1000);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["frame_us"] = frame_ns / iterations / 1000.0;
    state.counters["direct_writes_us"] = direct_ns / iterations / 1000.0;
    state.counters["ratio"] = frame_ns / direct_ns;
}
BENCHMARK(BM_BookListFrame)->Arg(0)->Arg(1)->ArgName("update_due")->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BooksSnapshot(benchmark::State& state)
{
    const auto snapshot = seventeen_books();
    app::BookListState group;
    // The baseline: the text form of every field, which any use of the snapshot needs.
    std::vector<std::string> texts;
    auto read_only = [&] {
        texts.clear();
        for (const auto& document : snapshot.documents)
            for (const auto& [name, value] : document.fields)
                texts.push_back(docs::to_text(value));
        benchmark::DoNotOptimize(texts.data());
    };
    double apply_ns = 0, read_ns = 0;
    for (auto _ : state) {
        apply_ns += bench::ns_per_call([&] { app::catalogue::apply_books_snapshot(group, snapshot, [](int) {}); }, 200);
        read_ns += bench::ns_per_call(read_only, 200);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["apply_us"] = apply_ns / iterations / 1000.0;
    state.counters["read_texts_us"] = read_ns / iterations / 1000.0;
    state.counters["ratio"] = apply_ns / read_ns;
}
BENCHMARK(BM_BooksSnapshot)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
