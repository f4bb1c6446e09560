#pragma once

// What the screen benchmarks share: the real app composition on a virtual clock in a scratch data
// folder, and a plain timer for the work each benchmark sets beside its baseline.
#include "app/app.h"
#include "app/screens/scene_names.h"
#include "engine/engine.h"
#include "engine/widgets.h"
#include "platform/device/manual_clock.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace orv::bench {

// At least `at_least` bytes (once the escaped line breaks are real ones) of the markup the content
// editors write: bold headings, italic references, coloured and sized verses, escaped line
// breaks and a few stray '<' of plain prose.
inline std::string editors_body(std::size_t at_least)
{
    const std::string paragraph =
        "<b>Sábado à tarde</b>\\n<i>Leia para o estudo desta semana:</i> Mateus 5:1-12; Lucas 6:20-26.\\n"
        "<color=#8b0000>Verso para memorizar:</color> <size=44>“Bem-aventurados os pacificadores, porque "
        "serão chamados filhos de Deus”</size> (Mt 5:9).\\nQuando 3 < 4 discípulos se reuniam, a lição "
        "<b><i>continuava</i></b> no caminho.<br>";
    std::string body;
    while (body.size() < at_least)
        body += paragraph;
    return body;
}

// A fresh folder under the system's temporary one, removed with everything in it at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("could not create a scratch folder for " + prefix);
        m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The app with its screens registered, its data folder in the scratch folder. The app outlives
// the engine, whose teardown still destroys the last scene built on the app's services.
struct BenchApp {
    ScratchFolder folder;
    engine::MainThreadQueue queue;
    std::unique_ptr<app::App> application;
    engine::Engine engine;

    explicit BenchApp(const std::string& name, const std::string& config_json = "{}",
                      std::filesystem::path scenes = app::App::scenes_folder())
        : folder(name), engine(engine::EngineOptions{std::move(scenes), engine::ClockMode::Virtual, 1.0 / 60.0}, queue)
    {
        std::ofstream(folder.path() / "config.json") << config_json;
        app::AppOptions options;
        options.config_file = folder.path() / "config.json";
        options.data_dir = folder.path() / "data";
        auto created = app::App::create(options, engine);
        if (!created)
            throw std::runtime_error(created.error());
        application = std::move(*created);
        application->register_behaviours(engine);
    }

    app::Services& services() { return application->services(); }

    // Opens the reader on lesson 3 on a Wednesday, every day of it showing `body`; its body label.
    engine::RichLabel& open_reader(const std::string& body)
    {
        if (!application->manual_clock()->set("2024-04-03T10:00:00-03:00").ok())
            throw std::runtime_error("clock");
        auto& lessons = application->services().state.Lessons_List_scripts;
        lessons.selected_Lesson = 3;
        for (std::size_t n = 1; n <= 8; ++n) {
            lessons.days.dates[n] = "Quarta-feira, " + std::to_string(n) + " de abril";
            lessons.days.titles[n] = "Os pacificadores";
            lessons.days.bodies[n] = body;
        }
        load(std::string(app::scene_Lesson_Body_Contents));
        engine.run_frames(2);
        auto* label = engine.scene()->find_as<engine::RichLabel>("Body_txt");
        if (!label || label->text().size() < 20 * 1024)
            throw std::runtime_error("the reader does not show the body");
        return *label;
    }

    void load(const std::string& scene)
    {
        if (!engine.load_scene_now(scene).ok())
            throw std::runtime_error("the scene " + scene + " did not load");
    }
};

// Mean wall time of one call of `work`, over `calls` calls.
inline double ns_per_call(const std::function<void()>& work, int calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        work();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
}

} // namespace orv::bench
