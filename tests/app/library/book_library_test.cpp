#include "app/library/book_library.h"

#include "content_server.h"

#include "app/lessons/lesson_texts.h"
#include "app/lessons/pdf_copy.h"
#include "engine/main_thread.h"
#include "engine/workers.h"
#include "platform/device/clock.h"
#include "platform/files/partial_file.h"
#include "platform/http/curl_http_client.h"
#include "platform/pdf/pdf_document.h"
#include "platform/storage/file_storage.h"
#include "support/drain.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace orv::app::library {
namespace {

namespace fs = std::filesystem;
constexpr long long book = 3;

std::vector<LessonItem> whole_book(const test::ContentServer& server, int lessons)
{
    std::vector<LessonItem> items;
    for (int lesson = 1; lesson <= lessons; ++lesson)
        items.push_back({lesson, server.cover_url(lesson)});
    return items;
}

// Names of the files of a folder, temporaries included.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Fixture {
    explicit Fixture(const test::ContentServer& server, fs::path folder = {})
        : data(folder.empty() ? own.path() : std::move(folder))
    {
        auto opened = platform::open_file_storage(server.base(), test::library_bucket, "", {}, http, pool);
        if (!opened)
            throw std::runtime_error(opened.error());
        storage = std::move(*opened);
        open();
    }
    ~Fixture() { library.reset(); }

    // Opens the library again over the same data folder, as the app's next run does.
    void open()
    {
        library.reset();
        library = std::make_unique<BookLibrary>(data, *storage, http, pool, clock, test::library_bucket);
        EXPECT_TRUE(test::drain_until(queue, [&] { return library->loaded(); }));
    }

    // Runs the queue, moving engine time on a second at each wake-up so that tries waiting for
    // their back-off come round without the test sleeping.
    template <class Done>
    bool run_until(Done done)
    {
        return test::drain_until(queue, [&] {
            now += 1;
            library->tick(now);
            return done();
        });
    }
    bool settled()
    {
        return run_until([&] { return library->pending() == 0 && library->in_flight() == 0; });
    }

    test::TempDir own{"orvessa-library"};
    fs::path data;
    engine::MainThreadQueue queue;
    engine::WorkerPool pool{queue, 8};
    platform::SystemClock clock;
    platform::CurlHttpClient http{pool};
    std::unique_ptr<platform::FileStorage> storage;
    std::unique_ptr<BookLibrary> library;
    double now = 0;
};

TEST(BookLibrary, KeepsAWholeBookFourAtATimeThroughFailuresAndCutConnections)
{
    test::ContentServer server(book, 14, test::demo_pdf(), std::chrono::milliseconds(30));
    server.fail(2, 2);
    server.cut(5, 1);
    Fixture f(server);
    std::vector<std::string> rows_seen;
    f.library->changed.add_listener([&] { rows_seen.push_back(row_text(f.library->lesson_status(book, 2))); });

    f.library->keep_book(book, "A paz", whole_book(server, 14));
    EXPECT_TRUE(f.library->progress(book).running);
    ASSERT_TRUE(f.settled());

    const BookProgress done = f.library->progress(book);
    EXPECT_EQ(done.lessons_done, 14);
    EXPECT_EQ(done.lessons_total, 14);
    EXPECT_EQ(done.received, 14 * server.pdf().size());
    EXPECT_EQ(done.total, done.received);
    EXPECT_FALSE(done.running);
    EXPECT_EQ(server.asked(2), 3) << "two failures, then the body";
    EXPECT_EQ(server.asked(5), 2) << "a cut body, then the whole one";
    EXPECT_LE(server.most_at_once(), 4);
    EXPECT_GE(server.most_at_once(), 2);
    EXPECT_NE(std::find(rows_seen.begin(), rows_seen.end(), "A baixar 0%"), rows_seen.end());

    for (int lesson = 1; lesson <= 14; ++lesson) {
        EXPECT_EQ(row_text(f.library->lesson_status(book, lesson)), "Na biblioteca") << lesson;
        EXPECT_TRUE(platform::PdfDocument::load(f.library->pdf_path(book, lesson))) << lesson;
        EXPECT_TRUE(fs::exists(f.library->cover_path(book, lesson))) << lesson;
    }
    // Nothing but the copies: no temporary of a failed or cut transfer is left.
    EXPECT_EQ(names_in(f.data / "PDF lesson").size(), 14u);
    const auto kept = f.library->kept_books();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].title, "A paz");
    EXPECT_EQ(kept[0].lessons, 14);
    EXPECT_GT(kept[0].bytes, 14 * server.pdf().size()) << "the covers count too";
    EXPECT_EQ(f.library->total_bytes(), kept[0].bytes);

    // A new run finds the book kept from the files and asks for nothing.
    f.open();
    EXPECT_TRUE(f.library->is_kept(book));
    EXPECT_EQ(f.library->pending(), 0u);
    EXPECT_EQ(f.library->progress(book).lessons_done, 14);
    EXPECT_EQ(server.served(1), 1);
}

TEST(BookLibrary, AServerThatStopsMidBookIsResumedByTheNextRunWithoutFetchingKeptLessonsAgain)
{
    test::ContentServer server(book, 14, test::demo_pdf());
    server.stop_after(5);
    Fixture f(server);
    f.library->keep_book(book, "A paz", whole_book(server, 14));
    // Some lessons arrive (the five, and those already under way when the server stopped); the
    // others fail while the server is down and wait for their next try.
    ASSERT_TRUE(f.run_until([&] {
        return f.library->progress(book).lessons_done >= 5 && f.library->in_flight() == 0;
    }));
    const int before = f.library->progress(book).lessons_done;
    EXPECT_LT(before, 14);
    EXPECT_TRUE(f.library->progress(book).running);

    // The app ends here and starts again once the server is back.
    server.set_down(false);
    server.stop_after(0);
    f.open();
    EXPECT_EQ(f.library->progress(book).lessons_done, before);
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.library->progress(book).lessons_done, 14);
    for (int lesson = 1; lesson <= 14; ++lesson)
        EXPECT_EQ(server.served(lesson), 1) << "lesson " << lesson << " was kept once";
}

TEST(BookLibrary, ALessonFailsAfterItsTriesUntilAskedAgainAndACancelledBookStopsAndStaysStopped)
{
    test::ContentServer server(book, 6, test::demo_pdf());
    server.fail(1, 100);
    Fixture f(server);
    f.library->keep_lesson(book, "A paz", {1, server.cover_url(1)});
    ASSERT_TRUE(f.run_until([&] { return f.library->lesson_status(book, 1).state == LessonState::Failed; }));
    EXPECT_EQ(server.asked(1), BookLibrary::attempts);
    EXPECT_EQ(row_text(f.library->lesson_status(book, 1)), "Falhou — tentar de novo");
    EXPECT_FALSE(f.library->is_kept(book));

    server.fail(1, 0);
    f.library->keep_lesson(book, "A paz", {1, server.cover_url(1)});
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(row_text(f.library->lesson_status(book, 1)), "Na biblioteca");

    // Lessons 2 to 6 keep failing; cancelling takes them off, now and in the next run.
    for (int lesson = 2; lesson <= 6; ++lesson)
        server.fail(lesson, 100);
    f.library->keep_book(book, "A paz", whole_book(server, 6));
    ASSERT_TRUE(f.run_until([&] { return server.asked(2) >= 1 && f.library->in_flight() == 0; }));
    f.library->cancel(book);
    EXPECT_EQ(f.library->pending(), 0u);
    EXPECT_EQ(row_text(f.library->lesson_status(book, 2)), "");
    f.open();
    EXPECT_EQ(f.library->pending(), 0u);
    EXPECT_TRUE(f.library->is_kept(book));
    EXPECT_EQ(f.library->progress(book).lessons_total, 1);
}

TEST(BookLibrary, CancellingStopsTheTransfersUnderWayShowsThemAsNothingAndAskingAgainResumes)
{
    test::ContentServer server(book, 6, test::demo_pdf(6));
    for (int lesson = 1; lesson <= 6; ++lesson)
        server.hold(lesson);
    Fixture f(server);
    f.library->keep_book(book, "A paz", whole_book(server, 6));
    ASSERT_TRUE(f.run_until([&] {
        int held = 0;
        for (int lesson = 1; lesson <= 6; ++lesson)
            held += server.holding(lesson);
        return held == 4;
    }));
    ASSERT_EQ(f.library->in_flight(), 4u);

    f.library->cancel(book);
    EXPECT_EQ(f.library->pending(), 0u);
    // The server still holds every body: only a stop ends those transfers.
    ASSERT_TRUE(f.run_until([&] { return f.library->in_flight() == 0; }));
    for (int lesson = 1; lesson <= 6; ++lesson) {
        EXPECT_EQ(f.library->lesson_status(book, lesson).state, LessonState::None) << lesson;
        EXPECT_EQ(server.served(lesson), 0) << lesson;
    }
    EXPECT_FALSE(f.library->progress(book).running);
    EXPECT_TRUE(names_in(f.data / "PDF lesson").empty()) << "no copy and no temporary is left";
    f.run_until([&] { return f.now > 40; });
    EXPECT_EQ(f.library->in_flight(), 0u) << "a stopped lesson is not tried again";

    server.release();
    f.library->keep_book(book, "A paz", whole_book(server, 6));
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.library->progress(book).lessons_done, 6);
    for (int lesson = 1; lesson <= 6; ++lesson) {
        EXPECT_TRUE(platform::PdfDocument::load(f.library->pdf_path(book, lesson))) << lesson;
        EXPECT_EQ(server.asked(lesson), lesson <= 4 ? 2 : 1) << "the stopped try and the whole one";
    }
}

TEST(BookLibrary, CancellingLeavesTheTransferThePdfButtonAlsoWaitsForGoing)
{
    test::ContentServer server(book, 2, test::demo_pdf(6));
    server.hold(1);
    Fixture f(server);
    // The lesson list's PDF button asks for lesson 1 first; the library then joins its transfer.
    std::optional<Status> button;
    const auto ref = platform::StorageObjectRef::parse(lessons::pdf_object_path(book, 1), test::library_bucket);
    ASSERT_TRUE(ref);
    lessons::download_whole_pdf(*f.storage, *ref, f.library->pdf_path(book, 1), std::nullopt, {},
                                [&](Status kept) { button = std::move(kept); });
    ASSERT_TRUE(f.run_until([&] { return server.holding(1) == 1; }));
    f.library->keep_book(book, "A paz", whole_book(server, 2));
    ASSERT_TRUE(f.run_until([&] { return f.library->lesson_status(book, 2).state == LessonState::Kept; }));
    ASSERT_EQ(f.library->lesson_status(book, 1).state, LessonState::Downloading);

    f.library->cancel(book);
    ASSERT_TRUE(f.run_until([&] { return f.library->in_flight() == 0; }));
    EXPECT_EQ(f.library->lesson_status(book, 1).state, LessonState::None);
    EXPECT_FALSE(button) << "the button's transfer goes on";
    server.release();
    ASSERT_TRUE(f.run_until([&] { return button.has_value(); }));
    EXPECT_TRUE(*button) << button->error();
    EXPECT_EQ(server.asked(1), 1);
    EXPECT_TRUE(platform::PdfDocument::load(f.library->pdf_path(book, 1)));
    // The copy the button kept counts as kept from the next run on.
    f.open();
    EXPECT_EQ(row_text(f.library->lesson_status(book, 1)), "Na biblioteca");
}

TEST(BookLibrary, ANewerObjectIsAnUpdateByTheCopysStampAndUpdatingAllFetchesItAgain)
{
    test::ContentServer server(book, 2, test::demo_pdf());
    Fixture f(server);
    f.library->keep_book(book, "A paz", whole_book(server, 2));
    ASSERT_TRUE(f.settled());
    // The copy is stamped five hours after its object: an object updated four hours later is
    // still older than the copy, one updated six hours later is newer.
    for (const auto& [later_hours, update] : {std::pair{4, false}, std::pair{6, true}}) {
        server.set_updated(test::first_update_ms + later_hours * 3'600'000LL);
        f.library->check_updates(book);
        ASSERT_TRUE(f.run_until([&] { return f.queue.outstanding() == 0 && f.queue.pending() == 0; }));
        EXPECT_EQ(f.library->kept_books().at(0).update_available, update) << later_hours;
        for (int lesson = 1; lesson <= 2; ++lesson)
            EXPECT_EQ(row_text(f.library->lesson_status(book, lesson)),
                      update ? "Atualização disponível" : "Na biblioteca");
    }
    f.library->update_all();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(server.served(1), 2);
    EXPECT_EQ(server.served(2), 2);
    EXPECT_EQ(row_text(f.library->lesson_status(book, 2)), "Na biblioteca");
    f.library->check_updates(book);
    f.run_until([&] { return f.queue.outstanding() == 0 && f.queue.pending() == 0; });
    EXPECT_FALSE(f.library->kept_books().at(0).update_available);
}

// "Atualizar todos" pressed while the check is still out takes the lessons it then finds newer
// too, without a second press; one it finds no newer is left alone.
TEST(BookLibrary, UpdatingAllWhileTheCheckIsOutFetchesWhatItFindsNewer)
{
    test::ContentServer server(book, 2, test::demo_pdf());
    Fixture f(server);
    f.library->keep_book(book, "A paz", whole_book(server, 2));
    ASSERT_TRUE(f.settled());
    const auto quiet = [&] {
        return f.queue.outstanding() == 0 && f.queue.pending() == 0 && f.library->pending() == 0 &&
               f.library->in_flight() == 0;
    };
    for (const auto& [later_hours, fetched] : {std::pair{4, 1}, std::pair{6, 2}}) {
        server.set_updated(test::first_update_ms + later_hours * 3'600'000LL);
        f.library->check_updates(book);
        f.library->update_all();
        ASSERT_TRUE(f.run_until(quiet));
        for (int lesson = 1; lesson <= 2; ++lesson) {
            EXPECT_EQ(server.served(lesson), fetched) << later_hours;
            EXPECT_EQ(row_text(f.library->lesson_status(book, lesson)), "Na biblioteca") << later_hours;
        }
    }
    // The wish does not outlive its check: a later check only marks what it finds.
    server.set_updated(test::first_update_ms + 12 * 3'600'000LL);
    f.library->check_updates(book);
    ASSERT_TRUE(f.run_until(quiet));
    EXPECT_EQ(server.served(1), 2);
    EXPECT_TRUE(f.library->kept_books().at(0).update_available);
}

TEST(BookLibrary, RemovingABookTakesItsFilesOnlyAndACopyOfThePdfButtonCountsAsKept)
{
    test::ContentServer server(book, 2, test::demo_pdf());
    test::TempDir folder{"orvessa-library-remove"};
    // What the PDF button kept of another book, and the reader's notes.
    fs::create_directories(folder.path() / "PDF lesson");
    std::ofstream(folder.path() / "PDF lesson" / "livro4_licao7.pdf") << server.pdf();
    std::ofstream(folder.path() / "annotations.sqlite") << "notes";
    Fixture f(server, folder.path());
    EXPECT_TRUE(f.library->is_kept(4));
    EXPECT_EQ(row_text(f.library->lesson_status(4, 7)), "Na biblioteca");

    f.library->keep_book(book, "A paz", whole_book(server, 2));
    ASSERT_TRUE(f.settled());
    ASSERT_EQ(f.library->kept_books().size(), 2u);
    f.library->remove_book(book);
    EXPECT_FALSE(f.library->is_kept(book));
    f.run_until([&] { return !fs::exists(f.library->pdf_path(book, 2)) && !fs::exists(f.library->cover_path(book, 2)); });
    EXPECT_EQ(names_in(folder.path() / "PDF lesson"), std::vector<std::string>{"livro4_licao7.pdf"});
    EXPECT_TRUE(fs::exists(folder.path() / "annotations.sqlite"));
    f.open();
    EXPECT_FALSE(f.library->is_kept(book));
    EXPECT_EQ(f.library->kept_books().size(), 1u);
}

// A small RAM disk as the data folder, so that the disk really runs out of room. Mounting needs
// the right to mount; without it the test is skipped.
struct SmallDisk {
    explicit SmallDisk(std::size_t bytes)
    {
        ok = ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (ok)
            ::umount2(dir.path().c_str(), MNT_DETACH);
    }
    test::TempDir dir{"orvessa-library-small"};
    bool ok = false;
};

TEST(BookLibrary, ADiskWithoutRoomStopsEveryDownloadAndLeavesTheKeptFilesWhole)
{
    const std::string pdf = test::demo_pdf(40);
    SmallDisk disk(pdf.size() * 3 + pdf.size() / 2);
    if (!disk.ok)
        GTEST_SKIP() << "cannot mount a small RAM disk here";
    test::ContentServer server(book, 8, pdf);
    Fixture f(server, disk.dir.path());
    f.library->keep_book(book, "A paz", whole_book(server, 8));
    ASSERT_TRUE(f.run_until([&] { return !f.library->problem().empty() && f.library->in_flight() == 0; }));
    EXPECT_NE(f.library->problem().find("Sem espaço"), std::string::npos);
    const int kept = f.library->progress(book).lessons_done;
    EXPECT_GE(kept, 1);
    EXPECT_LT(kept, 8);
    // Stopped: no try is started any more, however long it waits.
    f.run_until([&] { return f.now > 100; });
    EXPECT_EQ(f.library->in_flight(), 0u);
    EXPECT_EQ(f.library->progress(book).lessons_done, kept);
    for (const auto& name : names_in(disk.dir.path() / "PDF lesson")) {
        EXPECT_FALSE(platform::is_partial_file_name(name)) << name;
        EXPECT_EQ(fs::file_size(disk.dir.path() / "PDF lesson" / name), pdf.size()) << name;
    }
    EXPECT_TRUE(fs::exists(f.library->list_path()));
}

} // namespace
} // namespace orv::app::library
