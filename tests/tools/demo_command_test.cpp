// `orvessa-cloud demo`, run as a real child process into a temporary store, bucket folder and
// content folder, then read back the way the app reads it.
#include "app/cloud/schema.h"
#include "platform/device/clock.h"
#include "platform/docstore/document_store.h"
#include "platform/images/jpeg.h"
#include "platform/pdf/pdf_document.h"
#include "platform/storage/local_bucket.h"
#include "platform/storage/storage_rest_server.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"
#include "tools/tool_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <set>

namespace orv::tools {
namespace {

namespace docs = orv::platform::docs;
namespace schema = orv::app::schema;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Rows of column 0 of a statement, as text.
std::vector<std::string> column(const fs::path& database, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    // Read-only, so a database the command failed to write is an error here instead of being
    // created empty.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << database << ": " << sqlite3_errmsg(db);
        // SQLite hands out a handle even when opening fails; it carries the error text and still
        // has to be closed.
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    // After a failed prepare `stmt` is null: the loop is skipped, the failure is already recorded
    // and the caller gets no rows.
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Gives each test its own content folder, bucket and store under one temporary folder, runs the
// tool against them and opens the store it wrote. The paths are built from `dir`, so `dir` has to
// stay declared before them; it is then also destroyed after them, and the files go last.
class DemoCommand : public ::testing::Test {
protected:
    // The content folder exists before the tool runs, because one test starts a server on it
    // first.
    void SetUp() override { fs::create_directories(content); }

    ToolRun demo(std::vector<std::string> extra = {})
    {
        // The store and the bucket are options of the tool and come before the word "demo";
        // `extra` lands after the folder, where the command's own options such as --port belong.
        std::vector<std::string> args = {"--docstore", docstore, "--storage", "dir:" + bucket.string(), "demo",
                                         content.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tool(dir, std::move(args));
    }

    std::unique_ptr<docs::DocumentStore> open_store()
    {
        auto store = docs::open_document_store(docstore, queue);
        // A fatal ASSERT cannot be used in a function that returns a value, so a failure is
        // recorded here and null returned; callers check the pointer before they use it.
        EXPECT_TRUE(store.ok()) << store.error();
        return store ? std::move(*store) : nullptr;
    }

    // The local file behind a cover address of the demo.
    fs::path cover_file(const std::string& address, int port)
    {
        const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/";
        EXPECT_THAT(address, StartsWith(prefix));
        return content / address.substr(std::min(prefix.size(), address.size()));
    }

    test::TempDir dir{"orvessa-demo"};
    fs::path content = dir / "demo";
    fs::path bucket = dir / "cloud/bucket";
    std::string docstore = "sqlite:" + (dir / "cloud/docstore.sqlite").string();
    engine::MainThreadQueue queue;
};

TEST_F(DemoCommand, TheAppsQueriesFindEveryBookNewestFirstWithItsFourteenLessons)
{
    const auto run = demo();
    ASSERT_EQ(run.status, 0) << run.err;
    auto store = open_store();
    ASSERT_TRUE(store);

    const platform::SystemClock clock;
    // Taken once, before the loop, so that every book is measured against the same midnight.
    const auto start_of_today = platform::start_of_local_day(clock, clock.now());
    const auto books = store->get_now(schema::books_query(clock));
    ASSERT_TRUE(books.ok()) << books.error();
    ASSERT_EQ(books->size(), 6u);

    int open_today = 0;
    // The largest seconds value lets the first book pass the comparison. As that comparison is
    // strict, two books published at the same moment would fail too.
    docs::Timestamp previous{INT64_MAX, 0};
    std::set<std::string> titles;
    for (const auto& book : books->documents) {
        const auto& f = book.fields;
        // The six are id_livro, data_para_publicar and the four texts checked in the loop below,
        // so an added field fails here as surely as a missing one.
        ASSERT_EQ(f.size(), 6u) << book.id;
        const auto* id = f.at("id_livro").as_integer();
        ASSERT_TRUE(id);
        EXPECT_EQ(book.id, "livro" + std::to_string(*id));
        for (const char* name : {"titulo", "trimestre", "categoria", "link_img_capa"})
            EXPECT_TRUE(f.at(name).as_text() && !f.at(name).text().empty()) << book.id << " " << name;
        titles.insert(f.at("titulo").text());
        const auto* published = f.at("data_para_publicar").as_timestamp();
        ASSERT_TRUE(published);
        EXPECT_LT(*published, previous) << "newest first";
        previous = *published;
        const auto published_at = platform::Instant{std::chrono::seconds{published->seconds}};
        // The book screen opens a book once the start of today is not earlier than its publication.
        if (published_at <= start_of_today)
            ++open_today;
        else
            EXPECT_GT(published_at, start_of_today + std::chrono::days{20}) << book.id << " opens only in a month";

        const auto lessons = store->get_now(schema::lessons_query(*id));
        ASSERT_TRUE(lessons.ok()) << lessons.error();
        ASSERT_EQ(lessons->size(), 14u) << book.id;
        // The position gives the expected number, so the lessons must come in numeric order:
        // licao10 belongs after licao9, where sorting the ids as text would put it after licao1.
        for (std::size_t i = 0; i < lessons->size(); ++i) {
            const auto& lesson = lessons->documents[i];
            const int number = static_cast<int>(i) + 1;
            EXPECT_EQ(lesson.id, "licao" + std::to_string(number));
            EXPECT_EQ(lesson.fields.size(), 28u) << lesson.path.text();
            EXPECT_EQ(lesson.fields.at("id_licao"), docs::Value(number));
            // Days count from 1, so entry 0 of the table is not read. Three names for each of
            // eight days make 24 of the lesson's 28 fields.
            for (std::size_t day = 1; day <= 8; ++day) {
                const auto& names = schema::lesson_day_fields[day];
                for (auto name : {names.dates, names.title, names.body}) {
                    const auto field = lesson.fields.find(std::string(name));
                    // Fatal, because the next line reads through the iterator, which must not be
                    // the end one.
                    ASSERT_NE(field, lesson.fields.end()) << lesson.path.text() << " " << name;
                    EXPECT_TRUE(field->second.as_text() && !field->second.text().empty()) << name;
                }
            }
            // The placeholders say which lesson of which book they belong to.
            const auto& sabbath = lesson.fields.at("sabado_texto_licao").text();
            // The space after the number matters: without it "lição 1" would also be found in the
            // text of lesson 14.
            EXPECT_THAT(sabbath, HasSubstr("lição " + std::to_string(number) + " "));
            EXPECT_THAT(sabbath, HasSubstr("livro " + std::to_string(*id)));
            EXPECT_THAT(lesson.fields.at("a_titulo_da_licao").text(), HasSubstr("Lição " + std::to_string(number)));
            EXPECT_EQ(lesson.fields.at("carta_missionaria").text(), "Carta Missionária");
        }
    }
    // Five of the six are open; the remaining one took the other branch above and lies more than
    // 20 days ahead.
    EXPECT_EQ(open_today, 5);
    EXPECT_EQ(titles.size(), 6u);

    // Bodies come the way editors store them: markup, and line breaks as a backslash and an "n".
    const auto first = store->get_now(schema::lesson_document(1, 1));
    ASSERT_TRUE(test::succeeded(first));
    const auto& body = first->fields.at("sabado_texto_licao").text();
    EXPECT_THAT(body, HasSubstr("<b>"));
    EXPECT_THAT(body, HasSubstr("<i>"));
    EXPECT_THAT(body, HasSubstr("\\n"));
    // The body holds the two characters backslash and "n", and no real line break beside them.
    EXPECT_EQ(body.find('\n'), std::string::npos);

    const auto settings = store->get_now(schema::settings_document());
    ASSERT_TRUE(settings.ok() && settings->exists);
    EXPECT_EQ(settings->fields.at("app_Version"), docs::Value("2.1.7"));
    EXPECT_THAT(settings->fields.at("App_Donation_Link").text(), StartsWith("https://"));
}

TEST_F(DemoCommand, CoversAndTheBibleAreServedAtTheAddressesTheDocumentsName)
{
    // The content server must already be listening on the port the addresses carry.
    auto server = platform::StorageRestServer::start({content, "127.0.0.1", 0, ""});
    ASSERT_TRUE(server.ok()) << server.error();
    // The server was started on port 0, which lets the system choose a free port, so the real
    // number is known only now. It goes to the command, which has to build its addresses with it.
    // The files are written after the server started and must be served all the same.
    const int port = (*server)->port();
    const auto run = demo({"--port", std::to_string(port)});
    ASSERT_EQ(run.status, 0) << run.err;

    auto store = open_store();
    ASSERT_TRUE(store);
    std::vector<std::string> addresses;
    const auto books = store->list_now(schema::books());
    ASSERT_TRUE(test::succeeded(books));
    for (const auto& book : books->documents) {
        addresses.push_back(book.fields.at("link_img_capa").text());
        const auto lessons = store->list_now(schema::lessons_of_book(book.fields.at("id_livro").integer()));
        ASSERT_TRUE(test::succeeded(lessons));
        for (const auto& lesson : lessons->documents)
            addresses.push_back(lesson.fields.at("a_img_capa_jpg_url").text());
    }
    // 6 book covers and 6 * 14 = 84 lesson covers make 90.
    ASSERT_EQ(addresses.size(), 6u + 6u * 14u);

    std::set<std::string> distinct;
    for (const auto& address : addresses) {
        // The pictures are decoded from the disk; only one of them is fetched over HTTP, further
        // down, and compared with its file.
        auto picture = platform::load_jpeg_file(cover_file(address, port));
        ASSERT_TRUE(picture.ok()) << picture.error();
        EXPECT_EQ((*picture)->width, 900);
        EXPECT_EQ((*picture)->height, 900);
        // The set holds the files' bytes and not their names, so two covers with the same picture
        // under different addresses would collapse into one and leave fewer than 90.
        distinct.insert(test::read_file(cover_file(address, port)));
    }
    EXPECT_EQ(distinct.size(), addresses.size()) << "every book and lesson has a cover of its own";

    httplib::Client client("127.0.0.1", port);
    const auto cover = client.Get(addresses.back().substr(addresses.back().find('/', 7)));
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->status, 200);
    EXPECT_EQ(cover->body, test::read_file(cover_file(addresses.back(), port)));
    const auto bible = client.Get("/NVI.sqlite");
    ASSERT_TRUE(bible);
    EXPECT_EQ(bible->status, 200);
    // The 16 bytes are the 15 visible characters and the literal's closing zero, which is part of
    // the header of every SQLite file.
    EXPECT_THAT(bible->body, StartsWith(std::string("SQLite format 3", 16)));
}

TEST_F(DemoCommand, TheBibleDatabaseAnswersTheReadersQueries)
{
    ASSERT_EQ(demo().status, 0);
    const auto database = content / "NVI.sqlite";

    // No ORDER BY here or below: the order in which the rows come out is part of what is checked.
    const auto names = column(database, "SELECT name FROM book");
    ASSERT_EQ(names.size(), 66u);
    EXPECT_EQ(names[0], "Gênesis");
    // The list counts from 0 and book_id from 1, so Salmos at 18 is the book_id 19 queried below.
    EXPECT_EQ(names[18], "Salmos");
    EXPECT_EQ(names[39], "Mateus");
    EXPECT_EQ(names[65], "Apocalipse");

    const auto psalms = column(database, "SELECT DISTINCT chapter FROM verse WHERE book_id = 19");
    ASSERT_EQ(psalms.size(), 150u);
    // Chapters must be 1 to 150 without a gap and in that order.
    for (std::size_t i = 0; i < psalms.size(); ++i)
        EXPECT_EQ(psalms[i], std::to_string(i + 1));
    for (int book = 1; book <= 66; ++book)
        EXPECT_FALSE(column(database, "SELECT DISTINCT chapter FROM verse WHERE book_id = " + std::to_string(book))
                         .empty())
            << "book " << book;

    // The reader numbers verses by their row order, so the rows must come out in verse order.
    const auto john3 = column(database, "SELECT text FROM verse WHERE book_id = 43 and chapter = 3");
    // At least ten verses, so that the order is also tested where the number grows to two digits;
    // the space after it keeps "3:1" from matching verse 10.
    ASSERT_GE(john3.size(), 10u);
    for (std::size_t i = 0; i < john3.size(); ++i)
        EXPECT_THAT(john3[i], StartsWith("João 3:" + std::to_string(i + 1) + " "));
    // One past the last book: a query for a book that does not exist gives no rows, not an error.
    EXPECT_TRUE(column(database, "SELECT text FROM verse WHERE book_id = 67 and chapter = 1").empty());
    // SQLite removes its rollback journal when a transaction ends, so one left behind would mean
    // the writing was not finished.
    EXPECT_FALSE(fs::exists(content / "NVI.sqlite-journal"));
}

TEST_F(DemoCommand, EveryLessonHasAPdfEditionAtItsObjectPath)
{
    ASSERT_EQ(demo().status, 0);
    const platform::LocalBucket folder(bucket);
    for (int book = 1; book <= 6; ++book) {
        for (int lesson = 1; lesson <= 14; ++lesson) {
            const std::string path =
                "orvessa/livro" + std::to_string(book) + "/licao_pdf/licao" + std::to_string(lesson) + ".pdf";
            // The same object is reached in two ways, by its path through the bucket and as a file
            // under the bucket's folder, and it must be there for both. Loading it shows that it
            // is a readable PDF with at least one page.
            auto meta = folder.stat(path);
            ASSERT_TRUE(meta.ok()) << meta.error();
            auto pdf = platform::PdfDocument::load(bucket / path);
            ASSERT_TRUE(pdf.ok()) << pdf.error();
            EXPECT_GE(pdf->page_count(), 1);
        }
    }
}

TEST_F(DemoCommand, ASecondRunChangesNothing)
{
    const platform::SystemClock clock;
    // Noted before the first run, so that midnight passing at any time up to the end of the second
    // run is seen.
    const auto day_before = platform::local_date(clock, clock.now());
    ASSERT_EQ(demo().status, 0);

    // The modification time is kept beside the bytes so that a file rewritten with the same
    // content counts as a change as well.
    struct State {
        std::map<std::string, std::string> files; // path -> bytes and modification time
        std::map<std::string, docs::Map> documents;
    };
    auto capture = [&] {
        State state;
        // The store's own file lies beside the bucket and outside both folders, so opening the
        // store to read it cannot disturb this comparison; its content is compared as documents
        // instead.
        for (const auto& root : {content, bucket}) {
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                if (!entry.is_regular_file())
                    continue;
                const auto time = entry.last_write_time().time_since_epoch().count();
                state.files[entry.path().string()] = test::read_file(entry.path()) + "@" + std::to_string(time);
            }
        }
        auto store = open_store();
        const auto books = store->list_now(schema::books());
        for (const auto& book : books->documents) {
            state.documents[book.path.text()] = book.fields;
            const auto lessons = store->list_now(schema::lessons_of_book(book.fields.at("id_livro").integer()));
            for (const auto& lesson : lessons->documents)
                state.documents[lesson.path.text()] = lesson.fields;
        }
        state.documents["settings"] = store->get_now(schema::settings_document())->fields;
        return state;
    };
    const State first = capture();
    // 6 books, 84 lessons and the settings make 91. Checking the count first keeps two empty
    // captures from passing as equal.
    EXPECT_EQ(first.documents.size(), 6u + 6u * 14u + 1u);

    const auto again = demo();
    ASSERT_EQ(again.status, 0) << again.err;
    // The publication times depend on the current day, so a run on the next day may rightly write
    // documents; the comparison says nothing then and is skipped.
    if (platform::local_date(clock, clock.now()) != day_before)
        GTEST_SKIP() << "the day changed between the runs, which moves the publication times";
    // The command's own count must be zero too, next to the files and documents compared below.
    EXPECT_THAT(again.out, HasSubstr("covers: 0 written"));
    EXPECT_THAT(again.out, HasSubstr("PDF editions: 0 written"));
    EXPECT_THAT(again.out, HasSubstr("documents: 0 written"));
    const State second = capture();
    // Compared inside EXPECT_TRUE so that a failure prints this short text and not the bytes of
    // every cover and PDF.
    EXPECT_TRUE(first.files == second.files) << "a file changed or appeared";
    EXPECT_TRUE(first.documents == second.documents) << "a document changed or appeared";
}

TEST_F(DemoCommand, AGivenNowFixesEveryDateOfTheCatalogue)
{
    // A Tuesday in a zone three hours west of UTC: the book published a week earlier opened at
    // that zone's midnight, and its quarter starts on the following Sabbath.
    const auto run = demo({"--now", "2024-04-02T09:00:00-03:00"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto store = open_store();
    ASSERT_TRUE(store);
    const auto book = store->get_now(schema::book_document(5));
    ASSERT_TRUE(test::succeeded(book));
    // 1711422000 is 2024-03-26 03:00 UTC, which is midnight of that Tuesday three hours west. The
    // next Sabbath is 30 March, so the quarter's name begins with March, not with the April of the
    // given time.
    EXPECT_EQ(book->fields.at("data_para_publicar"), docs::Value(docs::Timestamp{1711422000, 0}));
    EXPECT_EQ(book->fields.at("trimestre").text(), "Março, Abril, Maio 2024");
}

TEST_F(DemoCommand, BadArgumentsAreClearErrorsThatWriteNothing)
{
    // A plain file where a folder is expected: it serves as the demo folder itself, as the parent
    // of one, and at the end as a store that is no database.
    test::write_file(dir / "a_file", "not a folder");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"demo", (dir / "a_file").string()}, "a_file exists and is not a folder"},
        {{"demo", (dir / "a_file/inside").string()}, "cannot create the demo folder"},
        {{"demo"}, "DIR is required"},
        {{"demo", content.string(), "--port", "0"}, "--port \"0\" is not a port number"},
        {{"demo", content.string(), "--port", "80x"}, "is not a port number"},
        {{"demo", content.string(), "--port"}, "--port needs a value"},
        {{"demo", content.string(), "--now"}, "--now needs a value"},
        {{"demo", content.string(), "--now", "2024-04-02"}, "invalid timestamp '2024-04-02'"},
        {{"demo", content.string(), "other"}, "usage: demo DIR"},
    };
    for (const auto& c : cases) {
        // The store and the bucket are valid in every case, which leaves the arguments after
        // "demo" as the cause of the failure.
        std::vector<std::string> args = {"--docstore", docstore, "--storage", "dir:" + bucket.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_tool(dir, args);
        EXPECT_NE(run.status, 0) << c.message;
        EXPECT_THAT(run.err, HasSubstr(c.message));
    }
    // Looked at once, after all the cases: they share the bucket and the content folder, so
    // something written by any of them would still be there.
    EXPECT_EQ(test::read_file(dir / "a_file"), "not a folder");
    EXPECT_FALSE(fs::exists(bucket / "orvessa"));
    EXPECT_FALSE(fs::exists(content / "capas"));

    // A store location that cannot be opened is named, and nothing reaches the folder either.
    const auto run = run_tool(dir, {"--docstore", "sqlite:" + (dir / "a_file").string(), "--storage",
                                    "dir:" + bucket.string(), "demo", content.string()});
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("document store"));
    EXPECT_THAT(run.err, HasSubstr("a_file"));
    // The content folder itself comes from SetUp, so the test looks for a file the command would
    // have put in it.
    EXPECT_FALSE(fs::exists(content / "NVI.sqlite"));
}

} // namespace
} // namespace orv::tools
