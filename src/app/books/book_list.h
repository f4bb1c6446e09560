#pragma once

#include "app/screens/cover_cache.h"
#include "app/screens/screen_services.h"
#include "platform/docstore/document_store.h"

#include <array>
#include <chrono>
#include <memory>
#include <string>

namespace orv::engine {
class Label;
class RichLabel;
class RawImage;
class Widget;
} // namespace orv::engine

namespace orv::app {

// The book screen: the newest books in 16 slots from a realtime listener on the books query,
// the published version from the settings document, the covers, and the opening of a book once
// its publication day has come on the device's calendar.
class Book_List final : public ScreenServices {
public:
    static constexpr int total_de_livros = BookListState::total_de_livros;

    explicit Book_List(Services& services);
    ~Book_List() override;

    // Taken at start; null until then.
    platform::docs::DocumentStore* db = nullptr;
    platform::docs::ListenerRegistration query_listener;
    platform::docs::ListenerRegistration _ListenerRegistration_App_Settings;
    // 1 January 2000 00:00 with no zone: a wall-clock reading, read in the device's zone when it
    // becomes an instant (the books query's lower bound and the seeded publication time).
    std::chrono::sys_seconds data_inicial_livros_cloud{};
    // Set every frame by the version gate.
    bool Should_Update = false;

    void awake() override;
    void start() override;
    void update() override;
    void on_application_focus(bool focused) override;
    void on_destroy() override;

    // Handlers bound to the screen's controls.
    void open_Livro(int slot);
    void Close_all_Panel();
    void Open_Panel(const std::string& panel);
    void Back_Close_PDF_btn();
    void initialize_Lesson_Title_Discription_from_cloud();
    void update_app();
    void insert_livros_cloud();
    void insert_livros_in_cloud();
    void insert_lessons_in_cloud();
    // Opens where the reader last read: a lesson at its day and scroll position, or a chapter of
    // the Bible at its verse. Does nothing before anything was read.
    void open_Continuar();

    // The steps of the start and of the frame loop.
    void carregar_livros_do_cloud();
    void limpa_titulo_trimestre_do_livro();
    void posso_mostrar_livros();
    void initialize_Lesson_Title_txt();
    void initialize_Lesson_Discription_txt();
    engine::Routine desativa_Loading_carregar_Panel(int segundo_desativar);
    engine::Routine open_Lessons_List_scene_after(int seconds);

    // The book covers, under the names the screen's other parts call them by.
    engine::Routine Load_all_Book_cover_img_cover() { return m_covers->Load_all_covers(); }
    void open_Cover_img_cover(int image_id) { m_covers->open_cover(image_id); }
    void open_Local_Image(int image_id, std::function<void(engine::TexturePtr)> show)
    {
        m_covers->open_Local_Image(image_id, std::move(show));
    }
    engine::Routine download_img(int image_id, Text image_url) { return m_covers->download_img(image_id, std::move(image_url)); }
    CoverCache& covers() { return *m_covers; }

protected:
    Text donate_link() const override;
    std::pair<long long, std::string> share_subject() const override;

private:
    BookListState& group() const;
    void on_books_snapshot(const platform::docs::QuerySnapshot& snapshot);
    // The labels of the 16 slots: their own texts, or the update notice while one is due.
    void write_slot_labels(bool notice);
    // The "Continuar" card: shown with where the reader last read, hidden before anything was.
    void show_resume_card();

    std::unique_ptr<CoverCache> m_covers;
    // The edition's heading and update notice, fixed for the life of the screen.
    std::string m_heading_text;
    std::string m_notice_description;

    // Looked up once when the screen is created: the frame loop touches them all every frame.
    engine::Label* m_heading = nullptr;
    engine::Label* m_back_label = nullptr;
    engine::Widget* m_loading_panel = nullptr;
    engine::Widget* m_notice_panel = nullptr;
    engine::Widget* m_bible_panel = nullptr;
    std::array<engine::Widget*, total_de_livros> m_slot_objects{};
    std::array<engine::Label*, total_de_livros> m_titles{};
    std::array<engine::RichLabel*, total_de_livros> m_descriptions{};
    std::array<engine::RawImage*, total_de_livros> m_covers_widgets{};
    engine::Widget* m_resume_card = nullptr;
    engine::Label* m_resume_where = nullptr;
};

} // namespace orv::app
