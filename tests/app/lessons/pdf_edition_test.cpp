/*
 * Drives the lesson screen through its buttons and checks how a PDF lesson is opened, compared
 * with the published object, downloaded, stamped and shown. The fixture puts a copy on the
 * simulated device and publishes an object in a local bucket, while other tests point the app at
 * loopback servers that fail, cut bodies short or send the wrong bytes. Progress is followed
 * mainly through log lines: a test clicks, runs the engine until a line appears, then reads the
 * file, its modification time, the folder and the viewer. Times hang together through one rule: a
 * downloaded copy is stamped five hours after the object's update time, and that stamp decides
 * whether it is still fresh.
 */
#include "lesson_list_fixture.h"

#include "app/lessons/lesson_texts.h"
#include "platform/device/manual_clock.h"
#include "platform/files/partial_file.h"
#include "platform/pdf/demo_pdf.h"
#include "platform/storage/local_bucket.h"
#include "platform/storage/storage_rest_server.h"
#include "platform/storage/storage_time.h"
#include "support/loopback_server.h"

#include <gmock/gmock.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

// Rendering text makes fontconfig build a process-wide cache that it never frees; that is the
// library's design, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

using namespace orv;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// 2024-03-30T03:00:00Z: when the copy on the device was published.
constexpr std::int64_t first_update_ms = 1711767600000;
// The loopback handlers below spell out this path and the bucket again in their routes, so a
// change here has to be made there too.
constexpr const char* object_path = "orvessa/livro3/licao_pdf/licao1.pdf";
constexpr const char* bucket = "orvessa-licoes";

std::chrono::file_clock::time_point file_time(std::int64_t ms)
{
    // Update times are Unix milliseconds while the file system uses file_clock, whose epoch is up
    // to the library. Both helpers convert through the system clock instead of using raw counts.
    return std::chrono::file_clock::from_sys(
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms)));
}

std::int64_t modified_ms(const fs::path& path)
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(
               std::chrono::file_clock::to_sys(fs::last_write_time(path)))
        .time_since_epoch()
        .count();
}

std::string demo_pdf_bytes(const fs::path& scratch, const std::string& title)
{
    // The title is also the file name, so PDFs with different titles do not overwrite each other
    // in one scratch folder.
    const fs::path file = scratch / (title + ".pdf");
    if (!platform::write_demo_pdf(file, title, 2))
        throw std::runtime_error("could not write a demo PDF");
    return test::read_file(file);
}

// The lesson list of book 3 on a device in UTC-3, a day after the first publication.
struct PdfFixture : test::LessonListFixture {
    test::TempDir scratch{"orvessa-pdf"};

    explicit PdfFixture(const std::string& config = "{}") : LessonListFixture(config)
    {
        // The clock reads 2024-03-31T03:00Z, which at UTC-3 is midnight at the start of 31 March.
        application->manual_clock()->set(platform::Instant(std::chrono::milliseconds(first_update_ms)) + 24h, -3h);
        choose_book(3);
    }

    // Written out by hand and not taken from the app, so a change in how the app names its copies
    // makes these tests fail.
    fs::path copy_path() { return services().data_folder / "PDF lesson" / "livro3_licao1.pdf"; }

    // A copy on the device, stamped as a download of the first publication would have left it.
    std::string put_copy(std::int64_t stamped_ms = first_update_ms + 5 * 3600 * 1000)
    {
        std::string bytes = demo_pdf_bytes(scratch.path(), "copia");
        test::write_file(copy_path(), bytes);
        // The stamp must follow the write, because writing sets the modification time to the
        // present. By default it is 03:00Z plus five hours, that is 08:00Z on 30 March.
        fs::last_write_time(copy_path(), file_time(stamped_ms));
        return bytes;
    }

    // Publishes the lesson in a bucket folder with the given update time.
    std::string publish(const fs::path& bucket_root, std::int64_t updated_ms, const std::string& bytes = "")
    {
        // Empty bytes mean a generated PDF. The title differs from the one in put_copy, and the
        // body is returned so that a test can tell the published file from the old copy.
        std::string body = bytes.empty() ? demo_pdf_bytes(scratch.path(), "publicada") : bytes;
        const fs::path source = scratch / "upload.pdf";
        test::write_file(source, body);
        if (!platform::LocalBucket(bucket_root).put(object_path, source, updated_ms))
            throw std::runtime_error("could not publish");
        return body;
    }
    // The bucket the app reads when its config names no storage, as with the default "{}". Tests
    // with a REST address publish or serve elsewhere.
    fs::path local_bucket() { return services().data_folder / "cloud" / "bucket"; }

    void choose_pdf()
    {
        open_screen();
        click("Lesson1_btn");
        click("PDF_btn");
    }

    bool viewer_shows(const fs::path& path)
    {
        auto& viewer = widget<engine::PdfViewer>("PDF_Viewer");
        // A page must really have been rendered: the viewer can be open with the right source and
        // still have nothing to show, as it does for a broken file.
        return viewer.active_in_hierarchy() && viewer.source() == path.string() && viewer.page() == 1 &&
               viewer.rendered() != nullptr;
    }

    // The page is rendered on a worker, so the viewer shows it a frame or two after it opened.
    bool shown_soon(const fs::path& path)
    {
        return engine.run_until([&] { return viewer_shows(path); }, 1);
    }

    // The log lines that start with `prefix`.
    std::vector<std::string> lines_starting(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.text.starts_with(prefix))
                out.push_back(line.text);
        return out;
    }

    // Every file of the copy's folder: an interrupted download must leave no part behind.
    std::vector<std::string> folder_files()
    {
        std::vector<std::string> out;
        // With an error code the iterator does not throw on a missing folder but yields no
        // entries. An empty list therefore means either an empty folder or none at all.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(copy_path().parent_path(), ec))
            out.push_back(e.path().filename().string());
        return out;
    }
};

std::string rest_config(const std::string& base, const std::string& more = "")
{
    // The text in more goes in unescaped just before the closing brace, so it has to begin with a
    // comma to keep the JSON valid.
    return R"({"storage": ")" + base + R"(", "storage_bucket": ")" + bucket + "\"" + more + "}";
}

} // namespace

TEST(PdfLesson, AFreshCopyOpensAfterThreeSecondsWithoutADownload)
{
    PdfFixture f;
    f.publish(f.local_bucket(), first_update_ms);
    const std::string copy = f.put_copy();
    f.choose_pdf();
    auto& screen = f.screen();
    EXPECT_EQ(screen.Lesson_formate, "PDF");
    EXPECT_TRUE(screen.Loading_Lesson_status);
    EXPECT_EQ(screen.Download_title_txt, "A Lição 1 está a ser baixada em PDF");
    f.engine.run_frame();
    EXPECT_EQ(f.text("Download_title_txt_TMP"), "Baixando Lição 1") << "the simulated progress runs meanwhile";
    EXPECT_TRUE(f.log.contains("pdf42 Licao exist path: " + f.copy_path().string()));
    EXPECT_TRUE(f.log.contains("b2b Lesson1.pdf exists in your device\n"));

    // The condition is never true, so this simply lets 2.9 seconds pass. The viewer must still be
    // closed then, and the wait of 0.5 seconds below reaches past the three-second mark.
    f.engine.run_until([&] { return false; }, 2.9);
    EXPECT_FALSE(f.shown("PDF_Viewer"));
    EXPECT_TRUE(f.log.contains("I am online (Connected):  True"));
    ASSERT_TRUE(f.run_until_log("b2b local file and online file are igual: ", 0.5));
    EXPECT_TRUE(f.shown_soon(f.copy_path()));
    // Same bytes and no download line: the copy was opened as it stood. The published PDF has
    // another title, so a replacement would show here.
    EXPECT_EQ(test::read_file(f.copy_path()), copy);
    EXPECT_FALSE(f.log.contains("File Downloaded successfuly"));
    const auto pdf = f.device_reports("pdf");
    ASSERT_EQ(pdf.size(), 1u);
    EXPECT_EQ(pdf[0]["source"], f.copy_path().string());
    EXPECT_EQ(pdf[0]["page"], 1);

    f.click("Back_Close_PDF_btn");
    EXPECT_FALSE(f.shown("PDF_Viewer"));
    EXPECT_FALSE(f.shown("Downloading_Panel"));
    EXPECT_EQ(screen.Lesson_formate, "");
}

TEST(PdfLesson, AnObjectUpdatedSixHoursLaterReplacesTheCopyAndIsStampedFiveHoursOn)
{
    PdfFixture f;
    // Six hours on is 09:00Z, one hour after the 08:00Z stamp of the copy, so the object counts as
    // newer. An object updated before the stamp would not force a download.
    const std::int64_t later = first_update_ms + 6 * 3600 * 1000;
    const std::string published = f.publish(f.local_bucket(), later);
    f.put_copy();
    f.choose_pdf();
    ASSERT_TRUE(f.run_until_log("b2b local file is different from online, I will replace it: ", 3.5));
    // The stamp's log line is the one to wait for, since the bytes and the modification time are
    // both read straight after it.
    ASSERT_TRUE(f.run_until_log("b2b Local PDF file modified date changed to: ", 5));
    EXPECT_EQ(test::read_file(f.copy_path()), published);
    // The new stamp follows the object's own update time, not the moment of the download: 09:00Z
    // plus five hours gives 14:00Z.
    EXPECT_EQ(modified_ms(f.copy_path()), later + 5 * 3600 * 1000);
    EXPECT_TRUE(f.log.contains("File Downloaded successfuly at: file://" + f.copy_path().string()));
    EXPECT_TRUE(f.log.contains("Downloaded 100%"));
    EXPECT_TRUE(f.shown_soon(f.copy_path()));
    EXPECT_EQ(f.text("Progress_percentage_Counter_txt_TMP"), "100% Concluído");
    EXPECT_EQ(f.screen().Download_title_txt, "A Lição 1 está a ser baixada");
    // Comparing the whole folder also proves that no temporary file stayed beside the finished
    // copy.
    EXPECT_EQ(f.folder_files(), std::vector<std::string>{"livro3_licao1.pdf"});
}

TEST(PdfLesson, WithoutACopyTheRestBackendDownloadsIntoANewFolder)
{
    // Declared before the server, so the folder it serves from is removed only after the server is
    // gone.
    test::TempDir served{"orvessa-served"};
    auto server = platform::StorageRestServer::start({served.path(), "127.0.0.1", 0, ""});
    ASSERT_TRUE(server) << server.error();
    PdfFixture f(rest_config((*server)->base_url()));
    const std::string published = f.publish(served.path(), first_update_ms);
    // Makes sure the folder is really missing, otherwise the test would not show that a download
    // creates it.
    ASSERT_FALSE(fs::exists(f.copy_path().parent_path()));

    f.choose_pdf();
    EXPECT_TRUE(f.log.contains("pdf42 Licao does NOT exist path: "));
    EXPECT_TRUE(f.log.contains("Lesson1.pdf dos not exists in your device\n"));
    ASSERT_TRUE(f.run_until_log("b2b Local PDF file modified date changed to: ", 5));
    EXPECT_EQ(test::read_file(f.copy_path()), published);
    EXPECT_EQ(modified_ms(f.copy_path()), first_update_ms + 5 * 3600 * 1000);
    EXPECT_TRUE(f.shown_soon(f.copy_path()));

    // The next opening finds the copy fresh.
    f.click("Back_Close_PDF_btn");
    // Without clearing, the download line of the first opening would still be in the log and the
    // last check would fail. The screen is already open, so the buttons are clicked directly and
    // not through choose_pdf().
    f.log.clear();
    f.click("Lesson1_btn");
    f.click("PDF_btn");
    ASSERT_TRUE(f.run_until_log("b2b local file and online file are igual: ", 3.5));
    EXPECT_FALSE(f.log.contains("File Downloaded"));
}

TEST(PdfLesson, OfflineACopyOpensAndNoCopyShowsTheOfflineTexts)
{
    {
        // The connection is cut twice over: the address refuses connections and the reachability
        // override says offline. The copy still opens, with the same log line as a copy found
        // equal to the online file.
        PdfFixture f(rest_config(test::LoopbackServer::refused_url()));
        f.application->reachability().set_override(false);
        const std::string copy = f.put_copy();
        f.choose_pdf();
        ASSERT_TRUE(f.run_until_log("b2b local file and online file are igual: ", 3.5));
        EXPECT_TRUE(f.shown_soon(f.copy_path()));
        EXPECT_EQ(test::read_file(f.copy_path()), copy);
    }
    {
        PdfFixture f(rest_config(test::LoopbackServer::refused_url()));
        f.application->reachability().set_override(false);
        f.choose_pdf();
        ASSERT_TRUE(f.run_until_log("pdf42 Could not download file://" + f.copy_path().string(), 5));
        f.engine.run_frames(2);
        // The failed metadata request says nothing; the failed download leaves one error line.
        EXPECT_EQ(f.lines_starting("pdf42 ").size(), 2u);
        EXPECT_EQ(f.text("Download_title_txt_TMP"), "Sem conexão com a internet");
        EXPECT_EQ(f.text("Progress_percentage_Counter_txt_TMP"), "0% Concluído");
        EXPECT_EQ(f.text("Progresso_Text_TMP"), "Não foi possível baixar a Lição 1, Certifique-se que estas conectado "
                                                "a internet e tente novamente");
        const auto& bar = f.widget<engine::Slider>("Progress_bar_Slider");
        EXPECT_EQ(bar.value(), 0);
        EXPECT_EQ(bar.max(), 100);
        EXPECT_TRUE(f.log.contains("Cant Download because there is No internet connection:\n "));
        EXPECT_FALSE(f.shown("PDF_Viewer"));
        EXPECT_FALSE(fs::exists(f.copy_path()));
        // Holds whether the download made the folder and cleaned it up or never made it.
        EXPECT_TRUE(f.folder_files().empty());
    }
}

TEST(PdfLesson, FailedAndTruncatedDownloadsLeaveNoFreshCopy)
{
    for (const bool truncated : {false, true}) {
        test::LoopbackServer server;
        test::TempDir source{"orvessa-pdf-source"};
        const std::string body = demo_pdf_bytes(source.path(), "nova");
        const std::int64_t later = first_update_ms + 6 * 3600 * 1000;
        // Metadata says the object is newer; its bytes break off halfway or are refused.
        auto handler = [body, later, truncated](const httplib::Request& req, httplib::Response& res) {
            // Both kinds of request use the same path. Only a request for the bytes carries the
            // alt parameter, so its absence means metadata is wanted.
            if (!req.has_param("alt")) {
                res.set_content(nlohmann::json{{"name", object_path},
                                               {"bucket", bucket},
                                               {"size", std::to_string(body.size())},
                                               {"updated", platform::format_rfc3339_ms(later).value()}}
                                    .dump(),
                                "application/json");
                return;
            }
            if (!truncated) {
                res.status = 500;
                res.set_content("storage failure", "text/plain");
                return;
            }
            // The provider runs after the handler has returned, so it shares ownership of the
            // bytes it sends.
            auto shared = std::make_shared<const std::string>(body);
            res.set_content_provider(shared->size(), "application/pdf",
                                     [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // The full length is announced but only half is sent. For
                                         // 1000 bytes the call at offset 0 writes 500, and the
                                         // call at offset 500 returns false, which breaks the
                                         // connection with 500 bytes still owed.
                                         if (offset >= shared->size() / 2)
                                             return false;
                                         return sink.write(shared->data() + offset, shared->size() / 2 - offset);
                                     });
        };
        // The same object with its slashes encoded and plain, so a request reaches the handler in
        // whichever form the server matches.
        server.handle("/v0/b/orvessa-licoes/o/orvessa%2Flivro3%2Flicao_pdf%2Flicao1.pdf", handler);
        server.handle("/v0/b/orvessa-licoes/o/orvessa/livro3/licao_pdf/licao1.pdf", handler);

        PdfFixture f(rest_config("http://127.0.0.1:" + std::to_string(server.port())));
        const std::string copy = f.put_copy();
        // Read back from the disk and not computed, so the later comparison does not depend on how
        // finely the file system keeps times.
        const std::int64_t stamped = modified_ms(f.copy_path());
        f.choose_pdf();
        ASSERT_TRUE(f.run_until_log("I will replace it", 3.5)) << truncated;
        ASSERT_TRUE(f.run_until_log("pdf42 Could not download", 5)) << truncated;
        f.engine.run_frames(5);
        EXPECT_EQ(test::read_file(f.copy_path()), copy) << truncated;
        EXPECT_EQ(modified_ms(f.copy_path()), stamped) << "the old copy keeps its time, so it stays stale";
        EXPECT_EQ(f.folder_files(), std::vector<std::string>{"livro3_licao1.pdf"}) << truncated;
        EXPECT_FALSE(f.shown("PDF_Viewer"));
        EXPECT_TRUE(f.device_reports("pdf").empty());
    }
}

TEST(PdfLesson, ACopyThatNoLongerOpensIsALoggedErrorNotACrash)
{
    PdfFixture f;
    f.publish(f.local_bucket(), first_update_ms);
    f.put_copy();
    test::write_file(f.copy_path(), "%PDF-1.4\nthis is no PDF at all\n");
    // Overwriting the file moved its time to the present. The stamp is put back to the value a
    // download would have left, so the copy passes as fresh and the broken bytes reach the viewer.
    fs::last_write_time(f.copy_path(), file_time(first_update_ms + 5 * 3600 * 1000));
    f.choose_pdf();
    ASSERT_TRUE(f.run_until_log("pdf42 Could not open the PDF lesson: ", 5));
    EXPECT_TRUE(f.shown("PDF_Viewer")) << "the viewer opens, empty";
    EXPECT_EQ(f.widget<engine::PdfViewer>("PDF_Viewer").rendered(), nullptr);
    EXPECT_TRUE(f.device_reports("pdf").empty());
    // A few more frames run with the empty viewer open, so that an error raised while updating it
    // would get into the log.
    f.engine.run_frames(3);
    EXPECT_FALSE(f.log.contains("Error 3: "));
}

// A storage that answers 200 with the wrong bytes: a body cut short with or without a length, or
// a page of the right size that is no PDF (a network's sign-in page). Its metadata always tells
// the true size of the object, newer than the first publication.
struct BadBodyStorage {
    enum class Body { ShortWithoutLength, ShortWithLength, HtmlPage, Good };

    test::LoopbackServer server;
    std::string good;
    // Atomic because the test changes it on its own thread while the server's threads read it.
    std::atomic<Body> serving{Body::Good};
    // 09:00Z, one hour past the stamp that put_copy() leaves, so such a copy is stale and each
    // opening tries a download.
    static constexpr std::int64_t updated_ms = first_update_ms + 6 * 3600 * 1000;

    explicit BadBodyStorage(std::string pdf) : good(std::move(pdf))
    {
        // The handler keeps a pointer to this object, so the storage must stay where it was built.
        // The atomic member already rules out copying and moving it.
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            if (!req.has_param("alt")) {
                res.set_content(nlohmann::json{{"name", object_path},
                                               {"bucket", bucket},
                                               {"size", std::to_string(good.size())},
                                               {"updated", platform::format_rfc3339_ms(updated_ms).value()}}
                                    .dump(),
                                "application/json");
                return;
            }
            const std::string half = good.substr(0, good.size() / 2);
            switch (serving.load()) {
            case Body::ShortWithoutLength:
                // A chunked body carries no length and done() ends it properly, so to HTTP the
                // transfer is complete. Only the size in the metadata shows that half is missing.
                res.set_chunked_content_provider("application/pdf", [half](std::size_t, httplib::DataSink& sink) {
                    sink.write(half.data(), half.size());
                    sink.done();
                    return true;
                });
                break;
            case Body::ShortWithLength:
                // The length header matches the half that is sent, so this transfer too looks
                // complete until it is compared with the metadata.
                res.set_content(half, "application/pdf");
                break;
            case Body::HtmlPage: {
                std::string page = "<!DOCTYPE html><html><body>Entre na rede para continuar</body></html>";
                // Padding with spaces brings the page to exactly the size in the metadata. A size
                // check passes, and only a look at what arrived can reject it.
                page.resize(good.size(), ' ');
                res.set_content(page, "text/html");
                break;
            }
            case Body::Good:
                res.set_content(good, "application/pdf");
                break;
            }
        };
        server.handle("/v0/b/orvessa-licoes/o/orvessa%2Flivro3%2Flicao_pdf%2Flicao1.pdf", handler);
        server.handle("/v0/b/orvessa-licoes/o/orvessa/livro3/licao_pdf/licao1.pdf", handler);
    }
    static const char* name(Body body)
    {
        switch (body) {
        case Body::ShortWithoutLength: return "short body without a length";
        case Body::ShortWithLength: return "short body with its own length";
        case Body::HtmlPage: return "HTML page of the right size";
        case Body::Good: return "the good file";
        }
        // The switch has no default, so a compiler can warn when a new body lacks a name. This
        // return covers values outside the enumeration.
        return "?";
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
    // Metadata and body requests so far.
    std::size_t requests() const
    {
        // A request is counted under the route it matched, so the total needs both spellings.
        return server.hits("/v0/b/orvessa-licoes/o/orvessa%2Flivro3%2Flicao_pdf%2Flicao1.pdf") +
               server.hits("/v0/b/orvessa-licoes/o/orvessa/livro3/licao_pdf/licao1.pdf");
    }
};

TEST(PdfLesson, AWrongBodyAnswered200NeverReplacesTheCopyAndTheNextOpeningTriesAgain)
{
    using Body = BadBodyStorage::Body;
    for (const bool with_copy : {true, false}) {
        SCOPED_TRACE(with_copy ? "with a copy on the device" : "without a copy");
        test::TempDir source{"orvessa-pdf-source"};
        BadBodyStorage storage(demo_pdf_bytes(source.path(), "nova"));
        PdfFixture f(rest_config(storage.base()));
        std::string copy;
        std::int64_t stamped = 0;
        if (with_copy) {
            copy = f.put_copy();
            stamped = modified_ms(f.copy_path());
        }
        // Opened once for all attempts, because the test is about repeated openings within one
        // screen. Each attempt then clicks the two buttons itself.
        f.open_screen();

        for (const Body bad : {Body::ShortWithoutLength, Body::ShortWithLength, Body::HtmlPage}) {
            SCOPED_TRACE(BadBodyStorage::name(bad));
            storage.serving = bad;
            // The failure line of the previous attempt would otherwise satisfy the wait below at
            // once, before this download had even begun.
            f.log.clear();
            f.click("Lesson1_btn");
            f.click("PDF_btn");
            // Five seconds cover the wait of three seconds before the copy is compared, plus the
            // download itself.
            ASSERT_TRUE(f.run_until_log("pdf42 Could not download file://" + f.copy_path().string(), 5));
            f.engine.run_frames(3);
            EXPECT_FALSE(f.log.contains("File Downloaded successfuly"));
            EXPECT_FALSE(f.shown("PDF_Viewer"));
            EXPECT_TRUE(f.device_reports("pdf").empty());
            if (with_copy) {
                EXPECT_EQ(test::read_file(f.copy_path()), copy);
                EXPECT_EQ(modified_ms(f.copy_path()), stamped) << "the old copy keeps its time, so it stays stale";
                EXPECT_EQ(f.folder_files(), std::vector<std::string>{"livro3_licao1.pdf"});
            } else {
                EXPECT_TRUE(f.folder_files().empty()) << "nothing stands under the copy's name, nor beside it";
            }
            // Each failed attempt is closed before the next, so the following clicks start again
            // from the lesson list.
            f.screen().Back_Close_PDF_btn();
        }

        // Still the same app and screen, so this shows that three failures in a row do not keep a
        // later opening from downloading.
        storage.serving = Body::Good;
        f.log.clear();
        f.click("Lesson1_btn");
        f.click("PDF_btn");
        ASSERT_TRUE(f.run_until_log("b2b Local PDF file modified date changed to: ", 5));
        EXPECT_EQ(test::read_file(f.copy_path()), storage.good);
        // The object is dated six hours after the first publication and the stamp adds five, so
        // the copy ends up eleven hours after it, at 14:00Z.
        EXPECT_EQ(modified_ms(f.copy_path()), BadBodyStorage::updated_ms + 5 * 3600 * 1000);
        EXPECT_TRUE(f.shown_soon(f.copy_path()));
        EXPECT_EQ(f.folder_files(), std::vector<std::string>{"livro3_licao1.pdf"});
    }
}

// The bytes of a download land in a temporary file of the storage beside the copy, so the one
// sweep of abandoned temporaries covers PDF downloads too; it spares one whose writer still runs.
TEST(PdfLesson, ADownloadInProgressIsATemporaryTheSweepSparesWhileItsWriterLives)
{
    test::TempDir source{"orvessa-pdf-source"};
    const std::string body = demo_pdf_bytes(source.path(), "nova");
    // The flag and the body are declared before the server because the handler refers to them
    // directly. They must outlive its threads.
    std::atomic<bool> released{false};
    test::LoopbackServer server;
    auto handler = [&](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("alt")) {
            res.set_content(nlohmann::json{{"name", object_path},
                                           {"bucket", bucket},
                                           {"size", std::to_string(body.size())},
                                           {"updated", platform::format_rfc3339_ms(first_update_ms).value()}}
                                .dump(),
                            "application/json");
            return;
        }
        // Half the body, then nothing until the test lets the rest go.
        res.set_content_provider(body.size(), "application/pdf",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     const std::size_t half = body.size() / 2;
                                     if (offset < half)
                                         return sink.write(body.data() + offset, half - offset);
                                     // The wait ends after 2000 sleeps of 5 ms, about ten seconds,
                                     // so a test that never releases the body cannot hang for
                                     // good. The rest of the body is sent in either case.
                                     for (int i = 0; i < 2000 && !released; ++i)
                                         std::this_thread::sleep_for(5ms);
                                     return sink.write(body.data() + offset, body.size() - offset);
                                 });
    };
    server.handle("/v0/b/orvessa-licoes/o/orvessa%2Flivro3%2Flicao_pdf%2Flicao1.pdf", handler);
    server.handle("/v0/b/orvessa-licoes/o/orvessa/livro3/licao_pdf/licao1.pdf", handler);
    // Destroyed before the server, so when an ASSERT leaves the test early the waiting provider is
    // let go and the server need not sit out its ten seconds.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } release_at_the_end{released};

    PdfFixture f(rest_config("http://127.0.0.1:" + std::to_string(server.port())));
    f.choose_pdf();
    const fs::path folder = f.copy_path().parent_path();
    // Waits for the first file to appear. The second half of the body is held back, so this can
    // only be a download under way.
    ASSERT_TRUE(f.engine.run_until([&] { return f.folder_files().size() == 1; }, 5));
    // The temporary of the copy itself: nothing is staged under another name first.
    const std::string in_progress = f.folder_files().front();
    EXPECT_TRUE(platform::is_partial_file_name(in_progress)) << in_progress;
    // The temporary takes the copy's name with a dot before it and a further part after it, which
    // ties it to this copy.
    EXPECT_TRUE(in_progress.starts_with(".livro3_licao1.pdf.")) << in_progress;

    // The download is still being written by this very process, so the sweep has to count it as
    // alive and remove nothing.
    auto swept = platform::remove_stale_partials(folder);
    ASSERT_TRUE(swept.ok()) << swept.error();
    EXPECT_EQ(swept->removed, 0u);
    EXPECT_EQ(f.folder_files(), std::vector<std::string>{in_progress});

    released = true;
    ASSERT_TRUE(f.run_until_log("b2b Local PDF file modified date changed to: ", 5));
    EXPECT_EQ(test::read_file(f.copy_path()), body);
    // The temporary is gone and only the finished copy is left, so the sweep did not disturb the
    // download.
    EXPECT_EQ(f.folder_files(), std::vector<std::string>{"livro3_licao1.pdf"});
}

TEST(PdfLesson, ADownloadFinishingAfterTheScreenIsGoneIsKeptWholeOrNotAtAll)
{
    using Body = BadBodyStorage::Body;
    for (const Body body : {Body::HtmlPage, Body::Good}) {
        SCOPED_TRACE(BadBodyStorage::name(body));
        test::TempDir source{"orvessa-pdf-source"};
        BadBodyStorage storage(demo_pdf_bytes(source.path(), "nova"));
        storage.serving = body;
        PdfFixture f(rest_config(storage.base()));
        f.choose_pdf();
        // The user leaves for the book screen before the download has answered.
        f.engine.load_scene("Book_List");
        f.engine.run_frames(2);
        ASSERT_EQ(f.engine.scene_name(), "Book_List");
        // Without this wait the check for an empty folder could pass merely because nothing had
        // been asked for yet. The thirty frames after it give the app time to deal with the end of
        // the download.
        ASSERT_TRUE(f.engine.run_until([&] { return storage.requests() >= 2; }, 5));
        f.engine.run_frames(30);
        // With the screen gone there is no viewer to look at, so only the disk is judged: the
        // complete good file, or nothing at all for the sign-in page.
        if (body == Body::Good)
            EXPECT_EQ(test::read_file(f.copy_path()), storage.good);
        else
            EXPECT_TRUE(f.folder_files().empty());
    }
}

TEST(PdfLesson, OnTheIphoneItNeedsAConnectionAndOpensThePublicAddress)
{
    const std::string config = R"({"platform": "iPhone", "storage_host": "storage.example",
        "storage_token": "3f9c2a71-58e4-4d0b-9a16-c2e7b05f4d83"})";
    {
        PdfFixture f(config);
        f.application->reachability().set_override(false);
        f.choose_pdf();
        const auto alerts = f.device_reports("alert");
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]["title"], "Sem conexão com a internet");
        EXPECT_EQ(alerts[0]["message"],
                  "Desculpe, no momento a lição em PDF requer uma conexão com a Internet para abrir.");
        EXPECT_EQ(alerts[0]["cancel"], "Cancelar");
        // The test presses nothing in the alert. The simulated device answers it with its cancel
        // button, and the screen must then be back to normal.
        EXPECT_TRUE(f.run_until_log("Cancel button clicked", 1));
        EXPECT_FALSE(f.shown("PDF_Viewer"));
        EXPECT_FALSE(f.shown("Downloading_Panel"));
    }
    {
        PdfFixture f(config);
        f.application->reachability().set_override(true);
        f.open_screen();
        // The steps of choose_pdf() are taken apart here so that the connection check has reported
        // before the lesson is clicked.
        ASSERT_TRUE(f.run_until_log("internet connection", 5));
        f.click("Lesson1_btn");
        f.click("PDF_btn");
        EXPECT_TRUE(f.device_reports("alert").empty());
        EXPECT_TRUE(f.shown("PDF_Viewer"));
        // The object path is a single segment of the address, so its slashes are encoded, and
        // alt=media asks for the bytes and not the metadata.
        const std::string address = "https://storage.example/v0/b/orvessa-licoes/o/"
                                    "orvessa%2Flivro3%2Flicao_pdf%2Flicao1.pdf?alt=media&token=";
        EXPECT_EQ(f.widget<engine::PdfViewer>("PDF_Viewer").source(), address + "3f9c2a71-58e4-4d0b-9a16-c2e7b05f4d83");
        const auto pdf = f.device_reports("pdf");
        ASSERT_EQ(pdf.size(), 1u);
        // The viewer needs the real token to open the address, but the device report must carry a
        // placeholder instead.
        EXPECT_EQ(pdf[0]["source"], address + "hidden");
        EXPECT_FALSE(fs::exists(f.copy_path().parent_path())) << "nothing is stored on the device";
    }
}

TEST(PdfLesson, AStorageWhoseMetadataNamesAnotherObjectFailsTheDownloadOnceAndSaysSo)
{
    test::TempDir source{"orvessa-pdf-source"};
    BadBodyStorage storage(demo_pdf_bytes(source.path(), "nova"));
    // Its metadata describes lesson 2 whichever lesson is asked for; its bytes are lesson 1's.
    test::LoopbackServer& server = storage.server;
    // Swaps only the metadata: the bytes are the good PDF, so the name in the metadata is the one
    // thing that can make the download fail.
    auto elsewhere = [&storage](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("alt")) {
            res.set_content(storage.good, "application/pdf");
            return;
        }
        res.set_content(nlohmann::json{{"name", "orvessa/livro3/licao_pdf/licao2.pdf"},
                                       {"size", std::to_string(storage.good.size())},
                                       {"updated", platform::format_rfc3339_ms(first_update_ms).value()}}
                            .dump(),
                        "application/json");
    };
    // These are the two routes that the storage's constructor has already filled, so the test
    // relies on a later handler taking the earlier one's place. It is done before the app exists,
    // so no request can meet the old handler.
    server.handle("/v0/b/orvessa-licoes/o/orvessa%2Flivro3%2Flicao_pdf%2Flicao1.pdf", elsewhere);
    server.handle("/v0/b/orvessa-licoes/o/orvessa/livro3/licao_pdf/licao1.pdf", elsewhere);

    PdfFixture f(rest_config(storage.base()));
    f.choose_pdf();
    ASSERT_TRUE(f.run_until_log("pdf42 Could not download file://" + f.copy_path().string(), 10))
        << storage.requests() << " requests and no word in the log";
    const auto failures = f.lines_starting("pdf42 Could not download");
    // One line exactly: none would leave the user's failure unexplained, and several would mean
    // that the download was tried or reported again.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], HasSubstr("names another object"));
    EXPECT_THAT(failures[0], HasSubstr("orvessa/livro3/licao_pdf/licao2.pdf"));
    // The opening's own ask may still be on its way when the download fails; after that, nothing
    // asks again.
    f.engine.run_until([] { return false; }, 3);
    // An upper bound and not an exact count, because how many of the opening's own requests are
    // made depends on timing. A retry loop would go well past five in the three seconds just run.
    EXPECT_LE(storage.requests(), 5u) << "two asks for the opening, two for the download's size, the download";
    EXPECT_TRUE(f.folder_files().empty());
    EXPECT_FALSE(f.shown("PDF_Viewer"));
    EXPECT_FALSE(f.log.contains("File Downloaded successfuly"));
}
