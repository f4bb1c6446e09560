// The whole lesson flow on a server store: the demo catalogue written by `orvessa-cloud demo` into
// a PostgreSQL database, then the app run headless on it with a config naming that database. The
// same script on the same catalogue in the embedded store must print exactly the same.
#include "support/child_process.h"
#include "support/feed_process.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"
#include "tools/tool_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

namespace orv::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* lesson_flow = R"(now 2024-04-02T09:00:00-03:00
scene
frames 1
until scene Lessons_List 2
key back down
until scene Book_List 2
key back up
wait 3
dump Lesson1_Title_txt
dump Lesson2_Title_txt
dump Lesson1_Discription_txt
click livro1_btn
until active aviso_licao_Panel true 2
click aviso_licao_fechar_btn
click livro2_btn
until scene Lessons_List 2
wait 3
dump Lesson1_Title_txt
dump Lesson14_Title_txt
click Lesson1_btn
click PADRAO_btn
until scene Lesson_Body_Contents 6
frames 2
dump Title_lesson_txt
click Next_day_btn
dump Title_lesson_txt
key back down
frames 1
key back up
until scene Lessons_List 2
wait 1
click Lesson1_btn
until active Lesson_formate_Panel true 2
click PDF_btn
until active PDF_Viewer true 10
click Back_Close_PDF_btn
until active PDF_Viewer false 2
quit
)";

// Runs the app headless on the data folder `data` (its config.json, written by prepare()) with
// `script`; returns what it printed, less the Bible's download attempts: the Bible database has no
// server here, and its download is retried by the wall clock, so how often it failed differs from
// run to run.
std::string run_app(const test::TempDir& dir, const std::filesystem::path& data, const std::string& name,
                    const std::string& script)
{
    test::write_file(data / (name + ".script"), script);
    // Under the sanitizers, fontconfig's caches (the PDF edition's fonts) are known to stay, as
    // the PDF suites say too.
    test::write_file(data / "lsan.supp", "leak:libfontconfig.so\n");
    const auto app = test::finish_child(test::start_child(
        std::string(ORVESSA_BINARY_DIR) + "/orvessa",
        {"--headless", "--fast", "--data-dir", data.string(), "--config", (data / "config.json").string(), "--script",
         (data / (name + ".script")).string()},
        dir, test::ChildOptions{{}, {"LSAN_OPTIONS=suppressions=" + (data / "lsan.supp").string()}, name}));
    EXPECT_EQ(app.status, 0) << app.out << app.err;
    // Runs on two data folders differ by name only; a path the app reports names it.
    std::string printed;
    std::istringstream lines(app.out);
    const std::string folder = data.string();
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Bible_Download_failed") != std::string::npos)
            continue;
        for (auto at = line.find(folder); at != std::string::npos; at = line.find(folder, at))
            line.replace(at, folder.size(), "DATA");
        printed += line + "\n";
    }
    return printed;
}

// Writes the demo into `docstore` and a bucket folder of `data`, and the app's config naming both
// (or, for the app, `read_from`: a feed in front of that database).
void prepare(const test::TempDir& dir, const std::filesystem::path& data, const std::string& docstore,
             const std::string& read_from = {})
{
    std::filesystem::create_directories(data);
    const auto demo = run_tool(dir, {"--docstore", docstore, "--storage", "dir:" + (data / "cloud/bucket").string(),
                                     "demo", (data / "demo").string(), "--now", "2024-04-02T09:00:00-03:00"});
    EXPECT_EQ(demo.status, 0) << demo.err;
    EXPECT_THAT(demo.out, HasSubstr("documents"));
    test::write_file(data / "config.json",
                     nlohmann::json{{"docstore", read_from.empty() ? docstore : read_from},
                                    {"storage", "dir:" + (data / "cloud/bucket").string()}}
                         .dump());
}

// Prepares the demo on `docstore`, then runs the flow; returns what the app printed.
std::string run_flow(const test::TempDir& dir, const std::string& name, const std::string& docstore)
{
    const auto data = dir / name;
    prepare(dir, data, docstore);
    return run_app(dir, data, name, lesson_flow);
}

TEST(LessonFlowOnServer, TheAppAndTheToolRunTheDemoOnPostgresAsOnSqlite)
{
    test::TempDir dir{"orvessa-flow"};
    test::PgDatabase database;
    const std::string on_server = run_flow(dir, "server", database.location());
    const std::string embedded = run_flow(dir, "embedded", "sqlite:" + (dir / "embedded/cloud/docstore.sqlite").string());

    // The catalogue, not placeholders: books, lessons and the reader's day, then the PDF edition.
    EXPECT_THAT(on_server, HasSubstr(R"("text":"Gálatas: A Liberdade em Cristo","type":"label")"));
    EXPECT_THAT(on_server, HasSubstr(R"x("text":"Lição 14: Olhando para o futuro (livro 5)")x"));
    EXPECT_THAT(on_server, HasSubstr(R"("text":"Quarta-feira da lição 1 do livro 5: A promessa")"));
    EXPECT_THAT(on_server, HasSubstr(R"("name":"Modo_PDF_Scene")"));
    EXPECT_THAT(on_server, Not(HasSubstr("Sem conexão com a internet")));
    EXPECT_EQ(on_server, embedded);
}

// The app that reads through the change feed, which holds the database sessions, sees the same
// catalogue and screens as the app on the embedded store.
TEST(LessonFlowOnServer, TheAppRunsTheDemoThroughTheFeedAsOnSqlite)
{
    test::TempDir dir{"orvessa-flow-feed"};
    test::PgDatabase database;
    test::FeedProcess feed(database.location());
    const auto data = dir / "feed";
    prepare(dir, data, database.location(), feed.location());
    const std::string through_feed = run_app(dir, data, "feed", lesson_flow);
    const std::string embedded = run_flow(dir, "embedded", "sqlite:" + (dir / "embedded/cloud/docstore.sqlite").string());
    EXPECT_THAT(through_feed, HasSubstr(R"("text":"Gálatas: A Liberdade em Cristo","type":"label")"));
    EXPECT_EQ(through_feed, embedded);
}

// The app started while its server is away shows what the device kept of the catalogue (book
// list, lessons, the reader's day) instead of placeholders, and once the server is back it follows
// a change made there.
TEST(LessonFlowOnServer, WithTheServerAwayTheAppShowsWhatTheDeviceKeptAndFollowsTheServerOnItsReturn)
{
    // Engine time runs ahead of a slow server under the sanitizers: the waits are long, and cost
    // nothing once the texts are there.
    constexpr const char* reading = R"script(now 2024-04-02T09:00:00-03:00
frames 1
until scene Lessons_List 2
key back down
until scene Book_List 2
key back up
until text Lesson2_Title_txt "TITLE" 60
click livro2_btn
until scene Lessons_List 2
until text Lesson1_Title_txt "Lição 1: O começo da jornada (livro 5)" 60
click Lesson1_btn
click PADRAO_btn
until scene Lesson_Body_Contents 6
until text Title_lesson_txt "Terça-feira da lição 1 do livro 5: A prática" 5
quit
)script";
    auto with_title = [&](const std::string& title) {
        std::string script = reading;
        script.replace(script.find("TITLE"), 5, title);
        return script;
    };
#if defined(__SANITIZE_THREAD__)
    // Three runs of the whole app built with ThreadSanitizer on a server of the test's own outlast
    // what the virtual clock gives the book list; the replica's own tests run under it.
    GTEST_SKIP() << "the app's whole offline flow is not run under ThreadSanitizer";
#endif
    test::TempDir dir{"orvessa-offline"};
    test::PgServer server;
    test::PgDatabase database(server.admin_location());
    const auto data = dir / "device";
    prepare(dir, data, database.location());

    // Once with the server there: the replica keeps what the listeners delivered.
    EXPECT_THAT(run_app(dir, data, "online", with_title("Gálatas: A Liberdade em Cristo")),
                Not(HasSubstr("Sem conexão com a internet")));
    // The server away: the same screens, from the device.
    server.halt();
    EXPECT_THAT(run_app(dir, data, "offline", with_title("Gálatas: A Liberdade em Cristo")),
                Not(HasSubstr("Sem conexão com a internet")));
    // Back, with a title changed meanwhile: the book list moves on to the server's answer.
    server.resume();
    const auto changed = run_tool(dir, {"--docstore", database.location(), "set", "orvessa/livro5",
                                        R"json({"titulo": "Gálatas (revisto)"})json", "--merge"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    run_app(dir, data, "back", with_title("Gálatas (revisto)"));
}

} // namespace
} // namespace orv::tools
