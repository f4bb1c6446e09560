#pragma once

#include "app/lessons/lesson_texts.h"
#include "engine/result.h"
#include "engine/routine.h"
#include "platform/storage/file_storage.h"
#include "platform/storage/object_ref.h"

#include <memory>
#include <optional>
#include <string>

namespace orv::engine {
class Label;
class Slider;
class PdfViewer;
} // namespace orv::engine

namespace orv::app {

class Lessons_List_scripts;
struct LessonsListState;

// The PDF edition of the lesson list: one copy per book and lesson kept in the data folder, opened
// when it is at least as new as the stored object and downloaded again otherwise (on the iPhone,
// the object's public address is opened directly instead). The screen owns one and forwards its
// PDF button to it; the download panel's texts and flags it writes are the screen's own.
//
// A download never replaces the copy until it is known to be whole: the storage downloads onto
// the copy with a check of the finished file, which must hold exactly as many bytes as the
// storage's metadata announced and open as a PDF before the storage puts it in place; it is then
// stamped. A short body or a page of another kind leaves the old copy (or none) as it was, with
// its old time, so the next opening compares again and downloads again.
class PdfEdition {
public:
    // The download panel's widgets that the download's progress writes, and the viewer.
    struct Widgets {
        engine::PdfViewer* viewer = nullptr;
        engine::Slider* progress_bar = nullptr;
        engine::Label* percentage = nullptr;
    };

    explicit PdfEdition(Lessons_List_scripts& screen) : m_screen(screen) {}
    PdfEdition(const PdfEdition&) = delete;
    PdfEdition& operator=(const PdfEdition&) = delete;

    // Called by the screen's awake(), once its widgets are looked up.
    void attach(Widgets widgets) { m_widgets = widgets; }

    // The PDF button: the iPhone opens the public address when it has a connection (an alert
    // otherwise); every other platform reads the copy's time, asks the storage for the object's
    // and starts Get_PDF_Lesson_formates.
    void open_PDF_btn();
    // Whether a copy exists at `path`; the lesson number plays no part.
    bool Lesson_PDF_Exists(int lesson_Number, const std::string& path) const;
    // With a copy, waits 3 seconds, then opens it when fresh or downloads otherwise; without one,
    // downloads at once.
    engine::Routine Get_PDF_Lesson_formates(std::string PDF_full_Path);
    // Downloads lesson `selected_Lesson_` of the selected book to its copy (see the class comment).
    void Download_PDF_lesson(int selected_Lesson_);
    // Shows the copy of lesson `Lesson_Numbers` in the viewer at its first page.
    void Open_PDF_Lesson(int Lesson_Numbers);

    // The copy of lesson `lesson` of the selected book.
    std::string local_pdf_path(long long lesson) const;

    // Taken at the screen's start.
    platform::FileStorage* storage = nullptr;
    // The object of the lesson being opened; set by open_PDF_btn and used by the download.
    platform::StorageObjectRef storage_Reference;
    lessons::ClockReading Modified_PDF_Date_local = lessons::earliest_reading;
    lessons::ClockReading Modified_PDF_Date_Online = lessons::earliest_reading;
    const std::string PDF_folder_name = "/PDF lesson";

private:
    // What one opening learnt of its object. Shared with the downloads it starts, which check
    // their bytes against it when it has come by then, and ask the storage again otherwise.
    struct ObjectAnswer {
        std::optional<platform::ObjectMetadata> metadata;
    };
    struct Transfer;

    LessonsListState& group() const;
    void on_pdf_metadata(const Result<platform::ObjectMetadata>& answer);
    void on_pdf_progress(long long lesson, const platform::DownloadProgress& progress);
    void on_pdf_downloaded(const Transfer& transfer, const Status& kept);
    void stamp_copy(const Transfer& transfer);
    void show_pdf(const std::string& path);

    Lessons_List_scripts& m_screen;
    Widgets m_widgets;
    std::shared_ptr<ObjectAnswer> m_answer = std::make_shared<ObjectAnswer>();
};

} // namespace orv::app
