/*
 * Opens a lesson as a PDF. On an iPhone the viewer gets the public web address; elsewhere a copy
 * on the device is compared with the stored object, downloaded when missing or out of date, and
 * rendered by a worker. The metadata request and the comparing routine run side by side and meet
 * in shared members: the two modification readings, the connection flag and storage_Reference. The
 * reference has to be set before a download starts, and a finished download is stamped from the
 * object's update time for later comparisons.
 */
#include "app/lessons/lessons_list.h"

#include "engine/log.h"
#include "engine/widgets.h"
#include "engine/workers.h"
#include "platform/analytics/analytics.h"
#include "platform/config/config.h"
#include "platform/device/running_platform.h"
#include "platform/device_events.h"
#include "platform/dialogs/dialogs.h"
#include "platform/pdf/pdf_document.h"
#include "platform/storage/file_storage.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace orv::app {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The viewer shows pages counted from 1, as a reader counts them.
constexpr int first_page = 1;
// Enough for the page to fill the portrait canvas's width.
constexpr double viewer_dpi = 130;
// A downloaded copy is stamped this far after the object's update time.
constexpr auto downloaded_copy_lead = 5h;

// The file's modification time, or nothing when it cannot be read.
std::optional<platform::Instant> modification_instant(const fs::path& path)
{
    // The error_code overload reports a missing or unreadable file through ec instead of throwing.
    std::error_code ec;
    const auto stamp = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    // File times count from the file clock's own epoch, so they are moved to the system clock
    // first; anything finer than a microsecond is dropped.
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(stamp));
}

} // namespace

std::string Lessons_List_scripts::local_pdf_path(long long lesson) const
{
    // No separator is put after App_Persistent_Path, so it has to end with one. Book 4, lesson 7
    // gives a file named livro4_licao7.pdf in the PDF folder.
    return group().App_Persistent_Path + PDF_folder_name + "/" +
           lessons::pdf_file_name(group().selected_id_livro, lesson);
}

bool Lessons_List_scripts::Lesson_PDF_Exists(int /*lesson_Number*/, const std::string& path) const
{
    return File_Exist(path);
}

void Lessons_List_scripts::open_PDF_btn()
{
    ShowBannerTop();
    const long long book = group().selected_id_livro;
    const long long lesson = group().selected_Lesson;
    const std::string path = local_pdf_path(lesson);

    // This branch returns before the local file, the metadata request or the download come into
    // play.
    if (services().running_platform.is_iphone()) {
        start_probe(0);
        Close_all_Panel();
        if (internet_connected) {
            const platform::Config& config = services().config;
            const std::string address = lessons::pdf_public_address(config.storage_host, config.storage_bucket,
                                                                    config.storage_token, book, lesson);
            m_pdf_viewer->set_active(true);
            // The viewer receives an address here, with no page count and no rendered texture.
            m_pdf_viewer->show(address, first_page, 0, nullptr);
            // The address carries the download token, which is kept out of every report.
            services().device.report(
                {{"device", "pdf"}, {"source", lessons::without_token(address)}, {"page", first_page}});
        } else {
            services().dialogs.alert(
                "Sem conexão com a internet",
                "Desculpe, no momento a lição em PDF requer uma conexão com a Internet para abrir.", "Cancelar",
                [] { engine::log().info("Cancel button clicked"); });
        }
        return;
    }

    // Counts as offline until the storage answers or a download finishes.
    internet_connected = false;
    // While this is set, PADRAO_Progress_bar holds back its "no connection" text, which would
    // otherwise show as soon as the flag above is cleared.
    Loading_Lesson_status = true;
    guarded("b2b", [&] {
        engine::log().info("I am offline (not Connected):  False");
        services().analytics.log_event("open_PDF_btn");
        if (File_Exist(path)) {
            const auto stamp = modification_instant(path);
            if (!stamp)
                throw std::runtime_error("cannot read the modification time of " + path);
            // The offset is the one in force at the file's own time, not today's, so a daylight
            // saving change since then doesn't shift the reading.
            Modified_PDF_Date_local = lessons::local_reading(*stamp, services().clock.utc_offset_at(*stamp));
            engine::log().info("pdf42 Licao exist path: " + path);
        } else {
            Loading_Lesson_status = false;
            engine::log().info("pdf42 Licao does NOT exist path: " + path);
        }
        // Until the storage answers, the stored object counts as no newer than the copy.
        Modified_PDF_Date_Online = Modified_PDF_Date_local;
        // Book 4, lesson 7 names the object orvessa/livro4/licao_pdf/licao7.pdf in the configured
        // bucket.
        auto ref = platform::StorageObjectRef::parse(
            "gs://" + services().config.storage_bucket + "/" + lessons::pdf_object_path(book, lesson),
            services().config.storage_bucket);
        if (!ref)
            throw std::runtime_error(ref.error());
        // Kept in a member because the download and the later stamping use it too, after this
        // method has returned.
        storage_Reference = *ref;
        storage->metadata(storage_Reference, keep_alive([this](Result<platform::ObjectMetadata> answer) {
                              on_pdf_metadata(std::move(answer));
                          }));
    });
    // Started after the metadata request, so the answer has the routine's whole wait to arrive in.
    guarded("b2b", [&] { run(Get_PDF_Lesson_formates(path)); });
}

void Lessons_List_scripts::on_pdf_metadata(Result<platform::ObjectMetadata> answer)
{
    // Offline or no such object: the opening goes on with what the device has, without a word.
    if (!answer)
        return;
    // Replaces the placeholder set by open_PDF_btn. It affects the choice between opening and
    // downloading just when it comes before the routine's wait ends.
    Modified_PDF_Date_Online = lessons::utc_reading(answer->updated_ms);
    engine::log().info(lessons::format_reading(Modified_PDF_Date_Online));
    internet_connected = true;
    engine::log().info("I am online (Connected):  True");
}

// The path is taken by value because the routine outlives its caller: a reference to the caller's
// string would dangle after the wait.
engine::Routine Lessons_List_scripts::Get_PDF_Lesson_formates(std::string PDF_full_Path)
{
    // Read before the wait, so a different lesson selected meanwhile doesn't change which number
    // is compared and opened.
    const long long lesson = group().selected_Lesson;
    const std::string m = std::to_string(lesson);
    start_format("PDF");
    Download_title_txt += " em PDF";

    // With no copy there is nothing to compare, so the download starts without the wait.
    if (!Lesson_PDF_Exists(static_cast<int>(lesson), PDF_full_Path)) {
        engine::log().info("Lesson" + m + ".pdf dos not exists in your device\n");
        Download_PDF_lesson(static_cast<int>(lesson));
        co_return;
    }
    engine::log().info("b2b Lesson" + m + ".pdf exists in your device\n");
    // Gives the metadata request three seconds to replace the placeholder. With no answer by then
    // the two readings are still equal, and the comparison works on that.
    co_await engine::wait(3);
    // Decided once: an answer arriving after the wait changes nothing for this opening.
    const std::string both =
        lessons::format_reading(Modified_PDF_Date_local) + " " + lessons::format_reading(Modified_PDF_Date_Online);
    if (lessons::local_copy_is_fresh(Modified_PDF_Date_local, Modified_PDF_Date_Online)) {
        engine::log().info("b2b local file and online file are igual: " + both);
        Open_PDF_Lesson(static_cast<int>(lesson));
    } else {
        engine::log().info("b2b local file is different from online, I will replace it: " + both);
        // The comparison is over; from here the progress display may report a missing connection.
        Loading_Lesson_status = false;
        Download_PDF_lesson(static_cast<int>(lesson));
    }
}

// Fetches the object named by storage_Reference into the path built from the argument. The two are
// set independently, so the reference must already stand for this same lesson.
void Lessons_List_scripts::Download_PDF_lesson(int selected_Lesson_)
{
    guarded("119", [&] {
        const long long lesson = selected_Lesson_;
        const std::string path = local_pdf_path(lesson);
        // The storage gets the plain path; this prefixed form goes to on_pdf_downloaded, which
        // logs it and strips the prefix again.
        const std::string destination = "file://" + path;
        const fs::path folder = group().App_Persistent_Path + PDF_folder_name;
        if (!fs::is_directory(folder))
            fs::create_directories(folder);
        // The storage writes beside the file and renames only a complete copy into place, so an
        // interrupted download never leaves a copy that a later opening could take as fresh.
        storage->download(
            storage_Reference, path,
            keep_alive([this, lesson](const platform::DownloadProgress& p) { on_pdf_progress(lesson, p); }),
            keep_alive([this, lesson, destination](Status outcome) {
                on_pdf_downloaded(lesson, destination, outcome);
            }));
    });
}

void Lessons_List_scripts::on_pdf_progress(long long lesson, const platform::DownloadProgress& progress)
{
    // An unannounced size becomes 0, which download_percentage answers with 0 instead of dividing
    // by it.
    const std::uint64_t total = progress.total.value_or(0);
    // The bar runs in bytes here, unlike the simulated progress, which runs in seconds: 50 of 200
    // bytes sets it to 50 out of 200 and the label to 25%.
    m_progress_bar->set_max(static_cast<double>(total));
    m_progress_bar->set_value(static_cast<double>(progress.received));
    Download_title_txt = "A Lição " + std::to_string(lesson) + " está a ser baixada";
    const int percentage = lessons::download_percentage(progress.received, total);
    m_percentage->set_text(std::to_string(percentage) + percentage_signal);
    engine::log().info("Downloaded " + std::to_string(percentage) + "%");
}

void Lessons_List_scripts::on_pdf_downloaded(long long lesson, const std::string& destination, const Status& outcome)
{
    if (!outcome) {
        // The panel keeps its last state; the offline texts take over while there is no network.
        // A broken download is still worth a line in the log, for whoever looks into it.
        engine::log().error("pdf42 Could not download " + destination + ": " + outcome.error());
        return;
    }
    engine::log().info("File Downloaded successfuly at: " + destination);
    // A completed download proves the connection, even if the earlier metadata request brought no
    // answer.
    internet_connected = true;
    engine::log().info("I am online (Connected):  True");
    // Drops the seven characters of the prefix, since the file system calls need a plain path.
    const std::string path = destination.substr(std::string_view("file://").size());
    // Asks for the update time again rather than relying on the first request, which may have
    // failed. If this one fails too, the file keeps the time it was written.
    storage->metadata(storage_Reference, keep_alive([path](Result<platform::ObjectMetadata> answer) {
                          if (!answer)
                              return;
                          // An object updated at 10:00 UTC gives a stamp of 15:00 UTC. Adding
                          // hours to milliseconds keeps the finer unit, which the log line below
                          // depends on.
                          const auto stamped = std::chrono::sys_time<std::chrono::milliseconds>(
                                                   std::chrono::milliseconds(answer->updated_ms)) +
                                               downloaded_copy_lead;
                          std::error_code ec;
                          fs::last_write_time(path, std::chrono::file_clock::from_sys(stamped), ec);
                          if (ec) {
                              engine::log().error("pdf42 Could not set the modification time of " + path + ": " +
                                                  ec.message());
                              return;
                          }
                          engine::log().info("b2b Local PDF file modified date changed to: " +
                                             lessons::format_reading(lessons::utc_reading(
                                                 stamped.time_since_epoch().count())));
                      }));
    // Opens at once, without waiting for the stamp, which matters just for later openings.
    Open_PDF_Lesson(static_cast<int>(lesson));
}

void Lessons_List_scripts::Open_PDF_Lesson(int Lesson_Numbers)
{
    services().analytics.log_event("Modo_PDF_Scene");
    m_pdf_viewer->set_active(true);
    update_app();
    show_pdf(group().App_Persistent_Path + PDF_folder_name + "/" +
             lessons::pdf_file_name(group().selected_id_livro, Lesson_Numbers));
}

// The worker's function captures nothing but the path and returns its findings in Opened; the
// viewer is touched in the second function, which receives them. Failures travel as texts in the
// same struct.
void Lessons_List_scripts::show_pdf(const std::string& path)
{
    // Parsing the file and rendering its first page take tens of milliseconds, so a worker does
    // both and the viewer fills in when they are done.
    struct Opened {
        // At most one of the two errors is set, as the worker returns at the first failure. With
        // neither set, pages and page are both filled.
        std::optional<std::string> open_error;
        std::optional<std::string> render_error;
        int pages = 0;
        engine::TexturePtr page;
    };
    services().workers.run(
        [path](engine::WorkerPool::Job&) {
            Opened opened;
            auto document = platform::PdfDocument::load(path);
            if (!document) {
                opened.open_error = document.error();
                return opened;
            }
            // The renderer counts pages from 0 and the viewer from 1, hence the subtraction: page
            // 1 is index 0.
            auto page = document->render_page(first_page - 1, viewer_dpi);
            if (!page) {
                opened.render_error = page.error();
                return opened;
            }
            opened.pages = document->page_count();
            opened.page = std::make_shared<const engine::Texture>(std::move(*page));
            return opened;
        },
        keep_alive([this, path](Opened opened) {
            if (opened.open_error || opened.render_error) {
                engine::log().error(opened.open_error ? "pdf42 Could not open the PDF lesson: " + *opened.open_error
                                                      : "pdf42 Could not show the PDF lesson: " + *opened.render_error);
                // On failure the viewer is given an empty source, page 0 of 0, instead of a path
                // it couldn't show.
                m_pdf_viewer->show("", 0, 0, nullptr);
                return;
            }
            m_pdf_viewer->show(path, first_page, opened.pages, std::move(opened.page));
            services().device.report({{"device", "pdf"}, {"source", path}, {"page", first_page}});
        }));
}

void Lessons_List_scripts::Back_Close_PDF_btn()
{
    m_pdf_viewer->set_active(false);
    Close_all_Panel();
}

} // namespace orv::app
