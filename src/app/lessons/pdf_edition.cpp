#include "app/lessons/pdf_edition.h"

#include "app/lessons/lessons_list.h"
#include "app/lessons/lessons_list_error_codes.h"
#include "app/lessons/pdf_copy.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "engine/workers.h"
#include "platform/analytics/analytics.h"
#include "platform/config/config.h"
#include "platform/device/running_platform.h"
#include "platform/device_events.h"
#include "platform/dialogs/dialogs.h"
#include "platform/pdf/pdf_document.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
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
} // namespace

// One running download. Everything the check needs is held here rather than read from the
// screen, so that a download finishing after its screen is gone still either becomes the copy or
// leaves nothing behind.
struct PdfEdition::Transfer {
    long long lesson = 0;
    platform::StorageObjectRef ref;
    fs::path copy;
    std::string destination; // "file://" + copy, as the log lines name it
    std::shared_ptr<const ObjectAnswer> answer;
};

LessonsListState& PdfEdition::group() const { return m_screen.group(); }

std::string PdfEdition::local_pdf_path(long long lesson) const
{
    return group().App_Persistent_Path + PDF_folder_name + "/" +
           lessons::pdf_file_name(group().selected_id_livro, lesson);
}

bool PdfEdition::Lesson_PDF_Exists(int /*lesson_Number*/, const std::string& path) const { return File_Exist(path); }

void PdfEdition::open_PDF_btn()
{
    Services& services = m_screen.services();
    m_screen.ShowBannerTop();
    const long long book = group().selected_id_livro;
    const long long lesson = group().selected_Lesson;
    const std::string path = local_pdf_path(lesson);

    if (services.running_platform.is_iphone()) {
        m_screen.start_probe(0);
        m_screen.Close_all_Panel();
        if (m_screen.internet_connected) {
            const platform::Config& config = services.config;
            const std::string address = lessons::pdf_public_address(config.storage_host, config.storage_bucket,
                                                                    config.storage_token, book, lesson);
            m_widgets.viewer->set_active(true);
            m_widgets.viewer->show(address, first_page, 0, nullptr);
            // The address carries the download token, which is kept out of every report.
            services.device.report(
                {{"device", "pdf"}, {"source", lessons::without_token(address)}, {"page", first_page}});
        } else {
            services.dialogs.alert(
                "Sem conexão com a internet",
                "Desculpe, no momento a lição em PDF requer uma conexão com a Internet para abrir.", "Cancelar",
                [] { engine::log().info("Cancel button clicked"); });
        }
        return;
    }

    m_screen.internet_connected = false;
    m_screen.Loading_Lesson_status = true;
    catch_all(lessons_list_error::open_PDF_btn, [&] {
        engine::log().info("I am offline (not Connected):  False");
        services.analytics.log_event("open_PDF_btn");
        if (File_Exist(path)) {
            const auto stamp = lessons::modification_instant(path);
            if (!stamp)
                throw std::runtime_error("cannot read the modification time of " + path);
            Modified_PDF_Date_local = lessons::local_reading(*stamp, services.clock.utc_offset_at(*stamp));
            engine::log().info("pdf42 Licao exist path: " + path);
        } else {
            m_screen.Loading_Lesson_status = false;
            engine::log().info("pdf42 Licao does NOT exist path: " + path);
        }
        // Until the storage answers, the stored object counts as no newer than the copy.
        Modified_PDF_Date_Online = Modified_PDF_Date_local;
        auto ref = platform::StorageObjectRef::parse(
            "gs://" + services.config.storage_bucket + "/" + lessons::pdf_object_path(book, lesson),
            services.config.storage_bucket);
        if (!ref)
            throw std::runtime_error(ref.error());
        if (!storage)
            throw std::runtime_error("the file storage is not open before the screen has started");
        storage_Reference = *ref;
        // Each opening has its own answer, so a late answer to an earlier opening cannot vouch for
        // the bytes of this one.
        m_answer = std::make_shared<ObjectAnswer>();
        storage->metadata(storage_Reference,
                          [answer = m_answer, on_screen = m_screen.guard([this](Result<platform::ObjectMetadata> r) {
                               on_pdf_metadata(r);
                           })](Result<platform::ObjectMetadata> r) mutable {
                              if (r)
                                  answer->metadata = *r;
                              on_screen(std::move(r));
                          });
    });
    catch_all(lessons_list_error::open_PDF_btn, [&] { m_screen.start_routine(Get_PDF_Lesson_formates(path)); });
}

void PdfEdition::on_pdf_metadata(const Result<platform::ObjectMetadata>& answer)
{
    // Offline or no such object: the opening goes on with what the device has, without a word.
    if (!answer)
        return;
    Modified_PDF_Date_Online = lessons::utc_reading(answer->updated_ms);
    engine::log().info(lessons::format_reading(Modified_PDF_Date_Online));
    m_screen.internet_connected = true;
    engine::log().info("I am online (Connected):  True");
}

engine::Routine PdfEdition::Get_PDF_Lesson_formates(std::string PDF_full_Path)
{
    const long long lesson = group().selected_Lesson;
    const std::string m = std::to_string(lesson);
    m_screen.start_format("PDF");
    m_screen.Download_title_txt += " em PDF";

    if (!Lesson_PDF_Exists(static_cast<int>(lesson), PDF_full_Path)) {
        engine::log().info("Lesson" + m + ".pdf dos not exists in your device\n");
        Download_PDF_lesson(static_cast<int>(lesson));
        co_return;
    }
    engine::log().info("b2b Lesson" + m + ".pdf exists in your device\n");
    co_await engine::wait(3);
    // Decided once: an answer arriving after the wait changes nothing for this opening.
    const std::string both =
        lessons::format_reading(Modified_PDF_Date_local) + " " + lessons::format_reading(Modified_PDF_Date_Online);
    if (lessons::local_copy_is_fresh(Modified_PDF_Date_local, Modified_PDF_Date_Online)) {
        engine::log().info("b2b local file and online file are igual: " + both);
        Open_PDF_Lesson(static_cast<int>(lesson));
    } else {
        engine::log().info("b2b local file is different from online, I will replace it: " + both);
        m_screen.Loading_Lesson_status = false;
        Download_PDF_lesson(static_cast<int>(lesson));
    }
}

void PdfEdition::Download_PDF_lesson(int selected_Lesson_)
{
    catch_all(lessons_list_error::pdf_download, [&] {
        if (!storage)
            throw std::runtime_error("the file storage is not open before the screen has started");

        Transfer transfer;
        transfer.lesson = selected_Lesson_;
        transfer.ref = storage_Reference;
        transfer.copy = local_pdf_path(transfer.lesson);
        transfer.destination = "file://" + transfer.copy.string();
        transfer.answer = m_answer;

        // The download and its check go on even when the screen is gone by then, so that a
        // finished download is either kept whole or leaves nothing; only what follows needs the
        // screen. A failed or refused download leaves nothing beside the copy (the storage
        // promises it).
        const long long lesson = transfer.lesson;
        lessons::download_whole_pdf(
            *storage, transfer.ref, transfer.copy, transfer.answer->metadata,
            m_screen.guard([this, lesson](const platform::DownloadProgress& p) { on_pdf_progress(lesson, p); }),
            m_screen.guard([this, transfer](Status kept) { on_pdf_downloaded(transfer, kept); }));
    });
}

void PdfEdition::on_pdf_progress(long long lesson, const platform::DownloadProgress& progress)
{
    const std::uint64_t total = progress.total.value_or(0);
    m_widgets.progress_bar->set_max(static_cast<double>(total));
    m_widgets.progress_bar->set_value(static_cast<double>(progress.received));
    m_screen.Download_title_txt = "A Lição " + std::to_string(lesson) + " está a ser baixada";
    const int percentage = lessons::download_percentage(progress.received, total);
    m_widgets.percentage->set_text(std::to_string(percentage) + m_screen.percentage_signal);
    engine::log().info("Downloaded " + std::to_string(percentage) + "%");
}

void PdfEdition::on_pdf_downloaded(const Transfer& transfer, const Status& kept)
{
    if (!kept) {
        // The panel keeps its last state; the offline texts take over while there is no network.
        // A download that failed or was not kept is still worth a line in the log, for whoever
        // looks into it.
        engine::log().error("pdf42 Could not download " + transfer.destination + ": " + kept.error());
        return;
    }
    engine::log().info("File Downloaded successfuly at: " + transfer.destination);
    m_screen.internet_connected = true;
    engine::log().info("I am online (Connected):  True");
    stamp_copy(transfer);
    Open_PDF_Lesson(static_cast<int>(transfer.lesson));
}

void PdfEdition::stamp_copy(const Transfer& transfer)
{
    storage->metadata(transfer.ref, m_screen.guard([path = transfer.copy](Result<platform::ObjectMetadata> answer) {
        // A failed answer leaves the copy with the time the download gave it.
        if (!answer)
            return;
        if (const Status stamped = lessons::stamp_pdf_copy(path, answer->updated_ms); !stamped) {
            engine::log().error("pdf42 " + stamped.error());
            return;
        }
        const std::int64_t stamped_ms =
            answer->updated_ms +
            std::chrono::duration_cast<std::chrono::milliseconds>(lessons::downloaded_copy_lead).count();
        engine::log().info("b2b Local PDF file modified date changed to: " +
                           lessons::format_reading(lessons::utc_reading(stamped_ms)));
    }));
}

void PdfEdition::Open_PDF_Lesson(int Lesson_Numbers)
{
    m_screen.services().analytics.log_event("Modo_PDF_Scene");
    m_widgets.viewer->set_active(true);
    m_screen.update_app();
    show_pdf(group().App_Persistent_Path + PDF_folder_name + "/" +
             lessons::pdf_file_name(group().selected_id_livro, Lesson_Numbers));
}

void PdfEdition::show_pdf(const std::string& path)
{
    // Parsing the file and rendering its first page take tens of milliseconds, so a worker does
    // both and the viewer fills in when they are done.
    struct Opened {
        std::optional<std::string> open_error;
        std::optional<std::string> render_error;
        int pages = 0;
        engine::TexturePtr page;
    };
    m_screen.services().workers.run(
        [path](engine::WorkerPool::Job&) {
            Opened opened;
            auto document = platform::PdfDocument::load(path);
            if (!document) {
                opened.open_error = document.error();
                return opened;
            }
            auto page = document->render_page(first_page - 1, viewer_dpi);
            if (!page) {
                opened.render_error = page.error();
                return opened;
            }
            opened.pages = document->page_count();
            opened.page = std::make_shared<const engine::Texture>(std::move(*page));
            return opened;
        },
        m_screen.guard([this, path](Opened opened) {
            if (opened.open_error || opened.render_error) {
                engine::log().error(opened.open_error ? "pdf42 Could not open the PDF lesson: " + *opened.open_error
                                                      : "pdf42 Could not show the PDF lesson: " + *opened.render_error);
                m_widgets.viewer->show("", 0, 0, nullptr);
                return;
            }
            m_widgets.viewer->show(path, first_page, opened.pages, std::move(opened.page));
            m_screen.services().device.report({{"device", "pdf"}, {"source", path}, {"page", first_page}});
        }));
}

} // namespace orv::app
