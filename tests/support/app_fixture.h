#pragma once

#include "app/app.h"
#include "app/notes/annotation_service.h"
#include "app/search/search_service.h"
#include "engine/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace orv::test {

// The real app composition on a virtual clock, with its data folder (and so its document store
// and bucket) in a temporary folder, and the engine log captured.
struct AppFixture {
    TempDir dir{"orvessa-app"};
    std::filesystem::path scenes_folder;
    engine::MainThreadQueue queue;
    // Declared before the engine so that it outlives it: the engine's teardown destroys the last
    // scene, whose controllers still use the app's services in their on_destroy().
    std::unique_ptr<app::App> application;
    engine::Engine engine{engine::EngineOptions{scenes_folder, engine::ClockMode::Virtual, 1.0 / 60.0}, queue};
    engine::MemorySink log;
    engine::Log::Attachment attachment = engine::log().attach(log);

    // `scenes` is where scene files are loaded from: the app's own by default, a test's own
    // folder for screens made up by the test.
    explicit AppFixture(const std::string& config_json = "{}",
                        std::filesystem::path scenes = app::App::scenes_folder())
        : scenes_folder(std::move(scenes))
    {
        write_file(dir / "config.json", config_json);
        app::AppOptions options;
        options.config_file = dir / "config.json";
        options.data_dir = dir / "data";
        auto created = app::App::create(options, engine);
        if (!created)
            throw std::runtime_error(created.error());
        application = std::move(*created);
        application->register_behaviours(engine);
        settle();
    }

    // Lets the app's own start-up work on the workers (the notes read in, the search index opened
    // and fed by its first snapshots) finish before a test counts frames, without running any.
    void settle(double seconds = 10)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            queue.drain();
            if (queue.outstanding() == 0 && (!services().notes || services().notes->loaded()) &&
                (!services().search || services().search->pending() == 0))
                return;
            queue.wait_for_tracked_work(std::chrono::milliseconds(20));
        }
    }

    app::Services& services() { return application->services(); }

    bool run_until_log(const std::string& text, double seconds = 5)
    {
        return engine.run_until([&] { return log.contains(text); }, seconds);
    }
};

} // namespace orv::test
