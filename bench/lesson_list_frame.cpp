// The lesson list's per-frame work and the cost of applying one lessons snapshot, on the real app
// with its real scene. Each benchmark times, in the same iterations, the plainest code that leaves
// the widgets or slots in the same state (the baseline) and reports
// ratio = baseline time / our time, beside our time per call and its target.
//   frame:    the frame loop (14th row, progress step, 31 labels, version gate), target 25 us;
//   snapshot: 14 lessons with all 27 listed fields, target 300 us.
#include "app/app.h"
#include "bench_app.h"
#include "app/cloud/schema.h"
#include "app/lessons/lessons_list.h"
#include "engine/engine.h"
#include "engine/widgets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

using namespace orv;
using Clock = std::chrono::steady_clock;

// The real lesson list on its scene.
struct Setup : bench::BenchApp {
    app::Lessons_List_scripts* screen = nullptr;

    Setup() : BenchApp("orvessa-bench-lessons")
    {
        load("Lessons_List");
        engine.run_frame();
        for (const auto& b : engine.scene()->behaviours())
            screen = dynamic_cast<app::Lessons_List_scripts*>(b.get());
        if (!screen)
            throw std::runtime_error("no lesson list controller");
    }
};

platform::docs::QuerySnapshot fourteen_lessons()
{
    platform::docs::QuerySnapshot snapshot;
    const std::string body(1500, 'x');
    for (int id = 1; id <= 14; ++id) {
        platform::docs::DocumentSnapshot doc;
        doc.id = "licao" + std::to_string(id);
        doc.exists = true;
        doc.fields["id_licao"] = id;
        doc.fields["a_titulo_da_licao"] = "Lição " + std::to_string(id) + ": A criação";
        doc.fields["a_data_da_licao"] = "4 a 10 de abril";
        doc.fields["a_img_capa_jpg_url"] = "https://orvessa.example/capas/" + std::to_string(id) + ".jpg";
        for (int day = 1; day <= 8; ++day) {
            const auto& f = app::schema::lesson_day_fields[day];
            doc.fields[std::string(f.dates)] = "Sábado, 4 de abril";
            doc.fields[std::string(f.title)] = "A palavra criadora";
            doc.fields[std::string(f.body)] = body;
        }
        snapshot.documents.push_back(std::move(doc));
    }
    return snapshot;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void report(benchmark::State& state, double baseline, double ours, double target_us)
{
    const double per_call_us = ours / static_cast<double>(state.iterations()) * 1e6;
    state.counters["us_per_call"] = per_call_us;
    state.counters["target_us"] = target_us;
    state.counters["ratio"] = baseline / ours;
}

void BM_LessonListFrame(benchmark::State& state)
{
    Setup s;
    s.screen->apply_lessons_snapshot(fourteen_lessons());
    // A text edition closed before its end: the simulated progress keeps running every frame
    // without ever loading the reader.
    s.screen->Loading_Lesson_status = true;
    s.screen->Lesson_formate.clear();
    s.screen->update();

    auto* scene = s.engine.scene();
    auto label = [&](const std::string& name) { return scene->find_as<engine::Label>(name); };
    std::vector<engine::Label*> titles, descriptions;
    for (int n = 1; n <= 14; ++n) {
        titles.push_back(label("Lesson" + std::to_string(n) + "_Title_txt"));
        descriptions.push_back(label("Lesson" + std::to_string(n) + "_Discription_txt"));
    }
    auto* header = label("Lesson_app_Title_txt");
    auto* download_title = label("Download_title_txt_TMP");
    auto* percentage = label("Progress_percentage_Counter_txt_TMP");
    auto* progress_text = label("Progresso_Text_TMP");
    auto* bar = scene->find_as<engine::Slider>("Progress_bar_Slider");
    auto* row14 = scene->find("licao14_obj");
    const auto& g = s.application->services().state.Lessons_List_scripts;

    double baseline = 0, ours = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // The same widget writes with nothing looked up or decided: fixed texts, no markup built.
        row14->set_active(true);
        bar->set_value(bar->value() + 1.0 / 60.0);
        percentage->set_text("100% Concluído");
        progress_text->set_text("Baixando\nLição -1");
        download_title->set_text("Baixando Lição -1");
        header->set_text("<b></b>\n");
        for (int n = 0; n < 14; ++n) {
            titles[n]->set_text(*g.Lesson_Title[n + 1]);
            descriptions[n]->set_text(*g.Lesson_Discription[n + 1]);
        }
        baseline += seconds_since(start);

        start = Clock::now();
        s.screen->update();
        ours += seconds_since(start);
    }
    report(state, baseline, ours, 25);
}
BENCHMARK(BM_LessonListFrame)->Iterations(20000);

void BM_ApplyLessonSnapshot(benchmark::State& state)
{
    Setup s;
    const auto snapshot = fourteen_lessons();
    auto& g = s.application->services().state.Lessons_List_scripts;
    app::LessonsListState::Slots<app::Text> plain_days[24];

    double baseline = 0, ours = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // The baseline copies the same 27 texts per lesson, knowing where each goes.
        int i = 1;
        for (const auto& doc : snapshot.documents) {
            g.Lesson_Title[i] = platform::docs::to_text(doc.fields.at("a_titulo_da_licao"));
            g.Lesson_Discription[i] = platform::docs::to_text(doc.fields.at("a_data_da_licao"));
            g.Lesson_img_link_array[i] = platform::docs::to_text(doc.fields.at("a_img_capa_jpg_url"));
            int k = 0;
            for (int day = 1; day <= 8; ++day) {
                const auto& f = app::schema::lesson_day_fields[day];
                for (auto name : {f.dates, f.title, f.body})
                    plain_days[k++][i] = platform::docs::to_text(doc.fields.at(std::string(name)));
            }
            ++i;
        }
        baseline += seconds_since(start);
        benchmark::DoNotOptimize(plain_days);

        start = Clock::now();
        s.screen->apply_lessons_snapshot(snapshot);
        ours += seconds_since(start);
    }
    report(state, baseline, ours, 300);
}
BENCHMARK(BM_ApplyLessonSnapshot)->Iterations(2000);

} // namespace

BENCHMARK_MAIN();
