#pragma once

#include "app/screens/cover_cache.h"
#include "app/screens/screen_services.h"
#include "app/lessons/lesson_texts.h"
#include "app/lessons/library_rows.h"
#include "app/lessons/pdf_edition.h"
#include "platform/docstore/document_store.h"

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
// The PDF edition (its copies, downloads and freshness) is a class of its own, PdfEdition, which
// the screen owns and forwards its PDF button to. The screen's own members are spread over
// lessons_list.cpp (start, frame loop, display, panels, opening), lesson_progress.cpp (the
// download panel's per-frame step) and day_content_writer.cpp (the editors' day-content record).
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
    void OPEN_Livros_SCENE();
    // Empties Lesson_formate, then hides the format, download and Bible panels.
    void Close_all_Panel();
    void Open_Panel(std::string_view panel);
    // Opens the update link when an update is due.
    void update_app();
    // The slot (1 to 14) of the lesson whose week holds the device's today; 0 when none does or
    // no slot's dates can be read.
    int current_week_lesson() const;
    // Whether slot n (1 to 14) holds a lesson the store sent, rather than the placeholder or
    // nothing; and whether any slot does, which is content the device has.
    bool holds_lesson(int n) const;
    bool shows_lessons() const;

    // --- Opening a lesson -----------------------------------------------------------------------
    void open_Lesson(int selected_Lesson_);
    void get_Whole_lesson_from_DB(int selected_Lesson_);
    void Get_PADRAO_Lesson_formates();
    // Records the chosen format ("PADRAO", "PDF") and puts the progress display back at 0.
    void start_format(std::string format);

    // --- The PDF edition ------------------------------------------------------------------------
    void open_PDF_btn() { m_pdf.open_PDF_btn(); }
    // Hides the viewer and closes every panel; a download that runs goes on.
    void Back_Close_PDF_btn();
    PdfEdition& pdf() { return m_pdf; }

    // --- The library ("Baixar livro" and the rows' states) --------------------------------------
    LibraryRows& library_rows() { return m_library_rows; }

    // --- Download progress ----------------------------------------------------------------------
    void PADRAO_Progress_bar();
    void animate_Progresso_Text_TMP(std::string_view text1, std::string_view text2, std::string_view Progresso_Text);

    // --- Editors' tools -------------------------------------------------------------------------
    // Writes the unavailable-lesson texts of lesson `lesson_number` with a merge.
    void save_insert_days_of_week_cloud(int selected_Book, int lesson_number);

    // The screen's handle to the cloud, taken at start (the file storage's is the PDF edition's).
    platform::docs::DocumentStore* db_cloud = nullptr;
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

    const std::string percentage_signal = "% Concluído";
    std::string Lesson_formate;
    std::string Download_title_txt;
    bool Loading_Lesson_status = false;
    double CountDown_Progress_Text_timer = 0;
    bool Should_Update = false;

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
    friend class LibraryRows;

    // The simulated three seconds: bar, title and percentage; returns the percentage shown.
    int simulated_progress_step(double dt, const std::string& lesson);
    void apply_version_gate();
    bool update_due() const;
    // Shows the "Esta semana" mark on the current week's lesson only.
    void show_week_mark();
    // While lessons are on show, a row still holding the placeholder (a book with fewer lessons
    // than rows) is hidden: it would say there is no connection beside what the device has.
    void hide_unfilled_rows();
    bool unfilled(int n) const;

    CoverCache m_covers;
    PdfEdition m_pdf{*this};
    LibraryRows m_library_rows{*this};

    // Looked up once when the screen is created; the frame loop writes them every frame.
    engine::RichLabel* m_header = nullptr;
    std::array<engine::RichLabel*, total_Lesson> m_title_labels{};
    std::array<engine::RichLabel*, total_Lesson> m_description_labels{};
    engine::Widget* m_row14 = nullptr;
    std::array<engine::Widget*, total_Lesson> m_rows{};
    std::array<engine::Widget*, total_Lesson> m_week_marks{};
    engine::Widget* m_format_panel = nullptr;
    // Under the format panel's title: which lesson the panel opens.
    engine::RichLabel* m_format_lesson = nullptr;
    engine::Widget* m_download_panel = nullptr;
    engine::Widget* m_bible_panel = nullptr;
    engine::PdfViewer* m_pdf_viewer = nullptr;
    engine::Label* m_download_title = nullptr;
    engine::Label* m_percentage = nullptr;
    engine::Label* m_progress_text = nullptr;
    engine::Slider* m_progress_bar = nullptr;
};

} // namespace orv::app
