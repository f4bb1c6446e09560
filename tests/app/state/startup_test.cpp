/*
 * Starts the app on real files in temporary folders and checks what comes out of it: the first
 * screen and its default state, the outcome of the dependency check, and what is left in the
 * folders. Tests that can use a ready app build an AppFixture, load the start scene at once and
 * then step frames. Tests that must prepare the data folder, or see creation fail, go through
 * BareStart, which makes no app until asked. The dependency check is mostly observed through its
 * log lines and the analytics switch.
 */
#include "app/state/initialization_start.h"
#include "platform/docstore/document_store.h"
#include "platform/sqlite/database.h"
#include "platform/analytics/analytics.h"
#include "platform/device/manual_clock.h"
#include "platform/files/partial_file.h"
#include "support/succeeded.h"
#include "support/app_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

using namespace orv;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// An engine and an app made from `dir/config.json` with the data folder `dir/data`, for the tests
// that must prepare the folder, or watch the app fail, before any app exists.
struct BareStart {
    // Declared before the engine, whose constructor takes it: members are built in this order and
    // destroyed in reverse, so the queue lasts as long as the engine does.
    engine::MainThreadQueue queue;
    engine::Engine engine{engine::EngineOptions{app::App::scenes_folder(), engine::ClockMode::Virtual, 1.0 / 60.0}, queue};

    // The app is built on this object's engine, so a BareStart must be declared before the result
    // and outlive it. A failure comes back in the Result, which lets a test inspect the error.
    Result<std::unique_ptr<app::App>> create(const std::filesystem::path& dir)
    {
        app::AppOptions options;
        options.config_file = dir / "config.json";
        options.data_dir = dir / "data";
        return app::App::create(options, engine);
    }
};

TEST(Startup, LandsOnTheLessonListOnTheFirstFrameWithTheDefaults)
{
    test::AppFixture f(R"({"social_page_url": "https://social.example/orvessa"})");
    ASSERT_TRUE(test::succeeded(f.engine.load_scene_now(std::string(app::scene_startup))));
    // One frame is enough to get from the start scene to the list, and the state checked below is
    // already filled in by then.
    f.engine.run_frame();
    EXPECT_EQ(f.engine.scene_name(), "Lessons_List");

    const auto& book = f.services().state.Book_List;
    const auto& lessons = f.services().state.Lessons_List_scripts;
    EXPECT_EQ(book.selected_id_livro, -1);
    EXPECT_FALSE(book.selected_titulo_do_livro.has_value());
    EXPECT_EQ(book.Donate_Link, "https://social.example/orvessa");
    EXPECT_EQ(book.App_Version_Cloud, "2.1.7");
    EXPECT_EQ(book.image_name, "capa_livro");
    EXPECT_EQ(book.id_livro[16], 0);
    EXPECT_EQ(lessons.selected_Lesson, -1);
    EXPECT_EQ(lessons.App_Version_Local, "2.1.7");
    EXPECT_FALSE(lessons.days.bodies[8].has_value());
    EXPECT_EQ(f.services().state.Lesson_Body_Content.App_Version_Local, "2.1.7");
}

TEST(Startup, AnAvailableStoreSwitchesAnalyticsOn)
{
    test::AppFixture f;
    ASSERT_TRUE(test::succeeded(f.engine.load_scene_now(std::string(app::scene_startup))));
    // Both sides are checked after these frames: collection is on, and the text that the failure
    // cases log is absent.
    f.engine.run_frames(3);
    EXPECT_TRUE(f.services().analytics.collection_enabled());
    EXPECT_FALSE(f.log.contains("Could not resolve"));
}

TEST(Startup, AnyOtherStatusWritesExactlyTwoLinesAndChangesNothingElse)
{
    test::AppFixture f;
    // Drops what was logged while the fixture was built, so that the count of two covers only the
    // call below.
    f.log.clear();
    // Called directly, with no scene loaded and no store failing, so the lines and the analytics
    // flag reflect this call alone.
    app::on_dependency_status(f.services(), "unavailable_corrupt", false);
    auto lines = f.log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, engine::LogLevel::Info);
    // The braces are literal expected text: the info line has {0} before the status, the error
    // line has the status alone.
    EXPECT_EQ(lines[0].text, "Could not resolve all cloud dependencies: {0}unavailable_corrupt");
    EXPECT_EQ(lines[1].level, engine::LogLevel::Error);
    EXPECT_EQ(lines[1].text, "Could not resolve all cloud dependencies: unavailable_corrupt");
    EXPECT_FALSE(f.services().analytics.collection_enabled());
}

// Everything in the folder of the store file, name and bytes, so that a test can tell that a
// file the app refused was neither written nor replaced, and that nothing was created beside it.
TEST(Startup, AConfigFileWithANumberOutOfRangeStopsTheAppWithAnError)
{
    test::TempDir dir;
    // 1e400 is well-formed JSON but beyond the largest double, about 1.8e308, so the file fails on
    // a value and not on its syntax.
    test::write_file(dir / "config.json", R"({"platform": "other", "x": 1e400})");
    BareStart start;
    auto created = start.create(dir.path());
    ASSERT_FALSE(created.ok());
    EXPECT_THAT(created.error(), HasSubstr("number out of range"));
}

// Takes debug lines too, as the log file does.
class DebugSink final : public engine::LogSink {
public:
    void write(const engine::LogLine& line) override { lines.push_back(line); }
    // Accepts every level, because the test has to find the store's path in a Debug line.
    bool wants(engine::LogLevel) const override { return true; }
    std::vector<engine::LogLine> lines;
};

// Maps each file name to a hash of its bytes, so comparing two maps shows an added, removed,
// renamed or changed file; a journal left beside a database would appear as an extra key.
// std::hash is only promised to be stable within one run, so the maps must not be stored.
std::map<std::string, std::size_t> folder_contents(const std::filesystem::path& folder)
{
    std::map<std::string, std::size_t> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        out[entry.path().filename().string()] = std::hash<std::string>{}(test::read_file(entry.path()));
    return out;
}

TEST(Startup, AStoreFileThatCannotServeTheAppLeavesItOfflineAndTheFileUntouched)
{
    // `make` writes the unusable store file at the path it is given, and `status` is the word the
    // app must then log for it.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* status;
    };
    const Case cases[] = {
        {"not a database", [](const auto& file) { test::write_file(file, std::string(4096, 'x')); },
         "unavailable_corrupt"},
        {"another program's database",
         [](const auto& file) {
             // A valid SQLite file with a table of someone else's: it opens, so it must be told
             // apart by its content and gets a different status. An ASSERT in here leaves only the
             // lambda, though the failure is still recorded.
             auto db = platform::sqlite::Database::open(file, platform::sqlite::OpenMode::ReadWriteCreate);
             ASSERT_TRUE(db.ok()) << db.error();
             ASSERT_TRUE(test::succeeded(db->exec("CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('mine')")));
         },
         "unavailable_other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir store_dir;
        const auto file = store_dir / "docstore.sqlite";
        c.make(file);
        // Taken after the file is made and before the app starts, so any later difference is the
        // app's doing.
        const auto before = folder_contents(store_dir.path());

        DebugSink debug;
        // Attached before the app is built, so that nothing logged while it starts is missed. The
        // sink is declared first and therefore outlives the attachment.
        auto attached = engine::log().attach(debug);
        test::AppFixture f(R"({"docstore": "sqlite:)" + file.string() + R"("})");
        ASSERT_TRUE(test::succeeded(f.engine.load_scene_now(std::string(app::scene_startup))));
        // This text has no {0}, so it matches the error line and not the info line. The error line
        // is the second of the two, so both are present once the wait ends.
        ASSERT_TRUE(f.run_until_log("Could not resolve all cloud dependencies: " + std::string(c.status)));
        EXPECT_EQ(f.engine.scene_name(), "Lessons_List");

        std::vector<engine::LogLine> check_lines;
        for (const auto& line : f.log.lines()) {
            EXPECT_THAT(line.text, Not(HasSubstr("docstore.sqlite"))) << "the detail stays out of the app's log";
            if (line.text.find("dependencies") != std::string::npos)
                check_lines.push_back(line);
        }
        ASSERT_EQ(check_lines.size(), 2u);
        EXPECT_TRUE(std::any_of(debug.lines.begin(), debug.lines.end(), [&](const engine::LogLine& line) {
            return line.level == engine::LogLevel::Debug && line.text.find(file.string()) != std::string::npos;
        })) << "the log file still says which file failed";
        EXPECT_EQ(check_lines[0].level, engine::LogLevel::Info);
        EXPECT_EQ(check_lines[0].text, "Could not resolve all cloud dependencies: {0}" + std::string(c.status));
        EXPECT_EQ(check_lines[1].level, engine::LogLevel::Error);
        EXPECT_FALSE(f.services().analytics.collection_enabled());

        // The screens find the cloud offline: reads never answer, writes fail and say why.
        bool answered = false;
        // Optional, so that a callback that never ran differs from one that ran with a failure.
        std::optional<Status> written;
        const auto books = platform::docs::CollectionPath::parse("orvessa").value();
        f.services().docs.get(platform::docs::Query(books), [&](auto) { answered = true; });
        // Held in a variable to the end of the pass, so the silence checked below is that of a
        // listener still in place.
        auto listener = f.services().docs.listen(platform::docs::Query(books), [&](auto) { answered = true; });
        f.services().docs.set(books.doc("livro1"), {{"id_livro", std::int64_t{1}}}, platform::docs::SetMode::Overwrite,
                              [&](Status s) { written = std::move(s); });
        // Gives late answers thirty frames to turn up before the silence of the reads is judged.
        f.engine.run_frames(30);
        EXPECT_FALSE(answered);
        ASSERT_TRUE(written.has_value());
        EXPECT_THAT(written->error(), HasSubstr("document store unavailable"));
        EXPECT_THAT(written->error(), HasSubstr("docstore.sqlite"));

        // Compared last, so that it also covers the refused write and the reads above.
        EXPECT_EQ(folder_contents(store_dir.path()), before);
    }
}

TEST(Startup, TemporariesThatNoLiveProcessWritesAreSweptFromTheDataFolder)
{
    test::TempDir dir;
    test::write_file(dir / "config.json", R"({"platform": "other"})");
    const auto covers = dir / "data";
    // A download killed with an earlier run: a child starts it and ends without tidying up.
    std::filesystem::path abandoned;
    {
        // Carries the temporary's path from the child to this process: a forked child has its own
        // copy of memory, so a variable set there would not be seen here.
        int names[2];
        ASSERT_EQ(::pipe(names), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // The child leaves through _exit, which runs no destructors, so the temporary stays
            // behind as after a kill. It also keeps the child from going on into the rest of the
            // tests.
            auto file = platform::PartialFile::create(covers / "capa_livro1.jpg");
            // On failure the name is empty, nothing goes through the pipe, and the parent's check
            // of `abandoned` fails.
            const std::string name = file ? file->temp_path().string() : "";
            (void)!::write(names[1], name.data(), name.size());
            ::_exit(0);
        }
        ::close(names[1]);
        char buffer[4096];
        // Reads until end of file, which comes only when every write end is closed. That is why
        // the parent closes its own copy first; otherwise this loop would never end.
        for (ssize_t n; (n = ::read(names[0], buffer, sizeof buffer)) > 0;)
            abandoned += std::string(buffer, static_cast<std::size_t>(n));
        ::close(names[0]);
        ::waitpid(child, nullptr, 0);
    }
    // The child has been waited for by now, so the process that made this file is truly gone.
    ASSERT_FALSE(abandoned.empty());
    ASSERT_TRUE(std::filesystem::exists(abandoned));
    // One that this process is still writing.
    auto live = platform::PartialFile::create(covers / "capa_livro2.jpg");
    // `live` stays in scope to the end of the test, so its file is still in use during the sweep.
    ASSERT_TRUE(live.ok()) << live.error();

    BareStart start;
    auto created = start.create(dir.path());
    ASSERT_TRUE(created.ok()) << created.error();
    // The sweep may finish after create returns, so frames run for up to 5 seconds. Only once the
    // abandoned file is gone does the survival of the live one prove anything.
    ASSERT_TRUE(start.engine.run_until([&] { return !std::filesystem::exists(abandoned); }, 5));
    EXPECT_TRUE(std::filesystem::exists(live->temp_path()));
}
