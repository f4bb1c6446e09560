/*
 * Runs several callers of download_whole_pdf against a content server that can hold a transfer
 * half-way, and checks who gets an answer, when, and what is left on disk. The fixture joins the
 * server to a real HTTP client and storage. Each caller records its progress reports, its final
 * status and whether its stop was answered on the spot. Answers and progress arrive while the
 * main-thread queue is drained, so a test holds the lesson, asks, drains until the server is
 * holding, stops some callers, releases and drains again.
 */
#include "app/lessons/pdf_copy.h"

#include "../library/content_server.h"

#include "engine/main_thread.h"
#include "engine/workers.h"
#include "platform/files/partial_file.h"
#include "platform/http/curl_http_client.h"
#include "platform/pdf/pdf_document.h"
#include "platform/storage/file_storage.h"
#include "support/drain.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace orv::app::lessons {
namespace {

namespace fs = std::filesystem;
constexpr long long book = 3;
constexpr long long lesson = 1;

struct Fixture {
    Fixture()
    {
        // A failed open throws because the ASSERT macros of GoogleTest cannot be used in a
        // constructor.
        auto opened = platform::open_file_storage(server.base(), test::library_bucket, "", {}, http, pool);
        if (!opened)
            throw std::runtime_error(opened.error());
        storage = std::move(*opened);
        ref = *platform::StorageObjectRef::parse(pdf_object_path(book, lesson), test::library_bucket);
    }

    // One caller of download_whole_pdf: what it heard, and its own stop.
    struct Caller {
        std::stop_source stop;
        int reports = 0;
        // No count of reports can equal -1, so a comparison with it fails if withdraw() never ran.
        int reports_at_stop = -1;
        std::optional<Status> answer;
        bool answered_inside_stop = false;

        void withdraw()
        {
            // The count is taken before the stop, and the answer is looked at right after it.
            // request_stop runs its registered callbacks on this thread before it returns, so an
            // answer present here came from inside the stop and not from a later drain.
            reports_at_stop = reports;
            stop.request_stop();
            answered_inside_stop = answer.has_value();
        }
    };

    // The callbacks keep a reference to the caller, so it must live until its answer has come.
    // Without a token the request gets an empty stop_token, which can never be stopped.
    void ask(Caller& caller, bool with_token = true)
    {
        download_whole_pdf(
            *storage, ref, copy, std::nullopt, [&caller](const platform::DownloadProgress&) { ++caller.reports; },
            [&caller](Status kept) { caller.answer = std::move(kept); }, {},
            with_token ? caller.stop.get_token() : std::stop_token{});
    }

    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (platform::is_partial_file_name(entry.path().filename().string()))
                names.push_back(entry.path().filename().string());
        return names;
    }

    // Declaration order matters here: the pool needs the queue, the client needs the pool, and the
    // copy's path is built from the folder.
    test::ContentServer server{book, 1, test::demo_pdf(6)};
    engine::MainThreadQueue queue;
    engine::WorkerPool pool{queue, 4};
    platform::CurlHttpClient http{pool};
    std::unique_ptr<platform::FileStorage> storage;
    platform::StorageObjectRef ref;
    test::TempDir folder{"orvessa-pdf-copy"};
    fs::path copy = folder.path() / pdf_file_name(book, lesson);
};

// Two callers of one copy (the PDF button and the library) while its transfer is half-way: a
// stop withdraws only the caller that asked for it, and the transfer stops only once nobody
// waits for it, leaving the copy there before as it was.
TEST(PdfCopy, TwoRequestsForOneCopyShareOneTransferAndAStopWithdrawsOnlyItsCaller)
{
    struct Case {
        const char* name;
        bool stop_first;
        bool stop_second;
    };
    for (const Case& c : {Case{"nobody stops", false, false}, Case{"the first stops", true, false},
                          Case{"the second stops", false, true}, Case{"both stop", true, true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.server.hold(lesson);
        // Known text under the copy's name shows later whether the file was replaced or left
        // alone.
        test::write_file(f.copy, "the copy kept before");
        Fixture::Caller first, second;
        f.ask(first);
        f.ask(second);
        ASSERT_TRUE(test::drain_until(f.queue, [&] { return f.server.holding(lesson) == 1; }));
        EXPECT_TRUE(test::drain_until(f.queue, [&] { return first.reports > 0 && second.reports > 0; }))
            << "both hear of the half that arrived";

        if (c.stop_first)
            first.withdraw();
        if (c.stop_second)
            second.withdraw();
        // A stop answers at once while the other caller still waits for the transfer; the last
        // caller to stop hears the transfer's own end.
        EXPECT_EQ(first.answered_inside_stop, c.stop_first);
        // With both stopping, the first is answered inside its stop because the second still
        // waits. The second is then the last one and gets its answer only from a later drain.
        EXPECT_EQ(second.answered_inside_stop, c.stop_second && !c.stop_first);

        f.server.release();
        ASSERT_TRUE(test::drain_until(f.queue, [&] { return first.answer && second.answer; }));
        for (const auto* caller : {&first, &second}) {
            const bool stopped = caller == &first ? c.stop_first : c.stop_second;
            if (stopped) {
                // This has to be an ASSERT, since the next line reads error(), which exists only
                // on a failed status.
                ASSERT_FALSE(*caller->answer);
                EXPECT_NE(caller->answer->error().find("cancelled"), std::string::npos) << caller->answer->error();
                EXPECT_EQ(caller->reports, caller->reports_at_stop) << "no progress after its stop";
            } else {
                EXPECT_TRUE(*caller->answer) << caller->answer->error();
            }
        }
        EXPECT_EQ(f.server.asked(lesson), 1) << "one transfer served both";
        if (c.stop_first && c.stop_second) {
            EXPECT_EQ(test::read_file(f.copy), "the copy kept before");
        } else {
            EXPECT_TRUE(platform::PdfDocument::load(f.copy));
            EXPECT_EQ(f.server.served(lesson), 1);
        }
        EXPECT_TRUE(f.temporaries().empty());
    }
}

TEST(PdfCopy, ARequestAfterEveryCallerStoppedStartsATransferOfItsOwn)
{
    Fixture f;
    f.server.hold(lesson);
    Fixture::Caller stopped, later, button;
    f.ask(stopped);
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return f.server.holding(lesson) == 1; }));
    stopped.withdraw();
    // Asked before the stopped transfer has said it ended: it must not be joined.
    f.ask(later);
    f.ask(button, false);
    // Three callers but two requests: the button joined the transfer that the later caller
    // started. The wait comes before the release, so both transfers are open at the same time.
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return f.server.asked(lesson) == 2; }));
    f.server.release();
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return stopped.answer && later.answer && button.answer; }));
    // The stopped caller still hears a failure, although another transfer has by then put a good
    // file at the same path.
    EXPECT_FALSE(*stopped.answer);
    EXPECT_TRUE(*later.answer) << later.answer->error();
    EXPECT_TRUE(*button.answer) << button.answer->error();
    EXPECT_EQ(f.server.asked(lesson), 2);
    EXPECT_TRUE(platform::PdfDocument::load(f.copy));
    EXPECT_TRUE(f.temporaries().empty());
}

} // namespace
} // namespace orv::app::lessons
