#pragma once

#include "app/books/cover_cache.h"
#include "app/books/screen_services.h"
#include "app/lessons/lesson_texts.h"
#include "platform/docstore/document_store.h"
#include "platform/storage/file_storage.h"
#include "platform/storage/object_ref.h"

#include <array>
#include <string>
#include <string_view>

namespace orv::engine {
class Label;
class RichLabel;
class Slider;
class PdfViewer;
} // namespace orv::engine

namespace orv::app {

// The lesson list ("Lessons_List"): the lessons of the book chosen on the book screen, each opened
// as text (the reader's scene) or as a PDF edition kept on the device. What outlives the screen is
// the lesson-list group of the app state; everything declared here is per visit.
//
// The class is split over several files: lessons_list.cpp (start, frame loop, display, panels,
// opening), lesson_pdf.cpp (the PDF edition), lesson_progress.cpp (the download panel's per-frame
// step) and day_content_writer.cpp (the editors' day-content record).
class Lessons_List_scripts final : public ScreenServices {
public:
    using Slots = LessonsListState::Slots<Text>;
    static constexpr int total_Lesson = LessonsListState::total_Lesson;
    static constexpr int shown_lessons = total_Lesson - 1;

    explicit Lessons_List_scripts(Services& services);

    void awake() override;
    void start() override;
    void update() override;
    void on_application_focus(bool /*focused*/) override {}
    void on_destroy() override;

    // --- Loading (the lessons of the selected book) -------------------------------------------
    void carregar_licoes_do_cloud();
    // Applies one result of the lessons listener to the slots, field by field, clearing nothing.
    void apply_lessons_snapshot(const platform::docs::QuerySnapshot& snapshot);

    // --- Display --------------------------------------------------------------------------------
    void posso_mostrar_licao14();
    void initialize_Lesson_Title_txt();
    void initialize_Lesson_Discription_txt();
    void initialize_Lesson_Title_Discription_from_cloud();
    // Guarded, code 6.
    void OPEN_Livros_SCENE();
    // Guarded, code 19 (after emptying Lesson_formate).
    void Close_all_Panel();
    // Guarded, code 198.
    void Open_Panel(std::string_view panel);
    // Opens the update link when an update is due (guarded, code 2).
    void update_app();

    // --- Opening a lesson -----------------------------------------------------------------------
    // Guarded, code 7.
    void open_Lesson(int selected_Lesson_);
    void get_Whole_lesson_from_DB(int selected_Lesson_);
    // Guarded, code 919.
    void Get_PADRAO_Lesson_formates();

    // --- The PDF edition ------------------------------------------------------------------------
    void open_PDF_btn();
    void Back_Close_PDF_btn();
    bool Lesson_PDF_Exists(int lesson_Number, const std::string& path) const;
    engine::Routine Get_PDF_Lesson_formates(std::string PDF_full_Path);
    void Download_PDF_lesson(int selected_Lesson_);
    void Open_PDF_Lesson(int Lesson_Numbers);

    // --- Download progress ----------------------------------------------------------------------
    void PADRAO_Progress_bar();
    void animate_Progresso_Text_TMP(std::string_view text1, std::string_view text2, std::string_view Progresso_Text);

    // --- Editors' tools -------------------------------------------------------------------------
    // Guarded, code 5. Writes the unavailable-lesson texts of lesson `lesson_number` with a merge.
    void save_insert_days_of_week_cloud(int selected_Book, int lesson_number);

    // The screen's handles to the cloud, taken at start.
    platform::docs::DocumentStore* db_cloud = nullptr;
    platform::FileStorage* storage = nullptr;
    platform::docs::ListenerRegistration query_listener;

    // The 24 day arrays: slot n holds one text of one day of lesson n.
    Slots sabado_dia_mes_licao, sabado_titulo_licao, sabado_texto_licao;
    Slots domingo_dia_mes_licao, domingo_titulo_licao, domingo_texto_licao;
    Slots segunda_dia_mes_licao, segunda_titulo_licao, segunda_texto_licao;
    Slots terca_dia_mes_licao, terca_titulo_licao, terca_texto_licao;
    Slots quarta_dia_mes_licao, quarta_titulo_licao, quarta_texto_licao;
    Slots quinta_dia_mes_licao, quinta_titulo_licao, quinta_texto_licao;
    Slots sexta_dia_mes_licao, sexta_titulo_licao, sexta_texto_licao;
    Slots carta_missionaria_licao, cartaM_titulo_licao, cartaM_texto_licao;

    // The arrays of day K (1 Sabbath … 8 missionary letter); index 0 is unused.
    struct DayArrays {
        Slots Lessons_List_scripts::*dates;
        Slots Lessons_List_scripts::*title;
        Slots Lessons_List_scripts::*body;
    };
    static const std::array<DayArrays, 9> day_arrays;

    const std::string PDF_folder_name = "/PDF lesson";
    const std::string percentage_signal = "% Concluído";
    std::string Lesson_formate;
    std::string Download_title_txt;
    bool Loading_Lesson_status = false;
    double CountDown_Progress_Text_timer = 0;
    bool Should_Update = false;

    platform::StorageObjectRef storage_Reference;
    lessons::ClockReading Modified_PDF_Date_local = lessons::earliest_reading;
    lessons::ClockReading Modified_PDF_Date_Online = lessons::earliest_reading;

    LessonsListState& group() const { return services().state.Lessons_List_scripts; }
    // The lesson covers, under the names the screen's other parts call them by.
    engine::Routine Load_all_Lesson_img_cover() { return m_covers.Load_all_covers(); }
    void open_Lesson_img_cover(int image_id) { m_covers.open_cover(image_id); }
    void open_Local_Image(int image_id, std::function<void(engine::TexturePtr)> show)
    {
        m_covers.open_Local_Image(image_id, std::move(show));
    }
    engine::Routine download_img(int image_id, Text image_url) { return m_covers.download_img(image_id, std::move(image_url)); }
    CoverCache& covers() { return m_covers; }

protected:
    Text donate_link() const override { return group().Donate_Link; }
    std::pair<long long, std::string> share_subject() const override;

private:
    std::string local_pdf_path(long long lesson) const;
    void on_pdf_metadata(Result<platform::ObjectMetadata> answer);
    void on_pdf_progress(long long lesson, const platform::DownloadProgress& progress);
    void on_pdf_downloaded(long long lesson, const std::string& destination, const Status& outcome);
    void show_pdf(const std::string& path);
    // Records the chosen format and puts the progress display back at 0.
    void start_format(std::string format);
    // The simulated three seconds: bar, title and percentage; returns the percentage shown.
    int simulated_progress_step(double dt, const std::string& lesson);
    void apply_version_gate();
    bool update_due() const;

    CoverCache m_covers;

    // Looked up once when the screen is created; the frame loop writes them every frame.
    engine::RichLabel* m_header = nullptr;
    std::array<engine::RichLabel*, total_Lesson> m_title_labels{};
    std::array<engine::RichLabel*, total_Lesson> m_description_labels{};
    engine::Widget* m_row14 = nullptr;
    engine::Widget* m_format_panel = nullptr;
    engine::Widget* m_download_panel = nullptr;
    engine::Widget* m_bible_panel = nullptr;
    engine::PdfViewer* m_pdf_viewer = nullptr;
    engine::Label* m_download_title = nullptr;
    engine::Label* m_percentage = nullptr;
    engine::Label* m_progress_text = nullptr;
    engine::Slider* m_progress_bar = nullptr;
};

} // namespace orv::app
