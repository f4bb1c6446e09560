#include "app/books/library_panel.h"

#include "../library/content_server.h"

#include "app/cloud/schema.h"
#include "app/library/book_library.h"
#include "app/lessons/lesson_texts.h"
#include "app/lessons/pdf_copy.h"
#include "app/notes/annotation_service.h"
#include "engine/widgets.h"
#include "platform/docstore/document_store.h"
#include "app/app.h"
#include "engine/engine.h"
#include "engine/main_thread.h"
#include "support/temp_dir.h"
#include "support/succeeded.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace orv::app {
namespace {

namespace docs = platform::docs;
namespace fs = std::filesystem;

constexpr const char* pdf_folder = "PDF lesson";

// What a device holds before the app starts: book 3 kept from the library (its list names it and
// its title) with two lessons and their covers, and lesson 7 of book 4 kept by the PDF button
// alone. The storage serves book 3 only.
struct PanelFiles {
    explicit PanelFiles(const test::ContentServer& server)
    {
        const fs::path data = dir.path() / "data";
        fs::create_directories(data / pdf_folder);
        for (int lesson = 1; lesson <= 2; ++lesson) {
            const fs::path copy = data / pdf_folder / lessons::pdf_file_name(3, lesson);
            test::write_file(copy, server.pdf());
            EXPECT_TRUE(lessons::stamp_pdf_copy(copy, test::first_update_ms));
            test::write_file(data / ("capa_livro3_licao" + std::to_string(lesson) + ".jpg"), std::string(1500, 'c'));
        }
        test::write_file(data / pdf_folder / lessons::pdf_file_name(4, 7), std::string(250'000, 'p'));
        test::write_file(data / "biblioteca.json", R"({"version": 1, "books": [{"book": 3, "title": "A criação",
            "lessons": [{"lesson": 1, "cover": "", "wanted": true}, {"lesson": 2, "cover": "", "wanted": true}]}]})");
        book3_bytes = 2 * (server.pdf().size() + 1500);
    }
    test::TempDir dir{"orvessa-panel"};
    std::uint64_t book3_bytes = 0;
};

// The real app over the data folder PanelFiles made, on a virtual clock (as test::AppFixture
// runs it, which makes a data folder of its own).
struct PanelFixture {
    explicit PanelFixture(const test::ContentServer& content) : server(content), files(content)
    {
        test::write_file(files.dir / "config.json",
                         R"({"storage": ")" + content.base() + R"(", "storage_bucket": ")" + test::library_bucket + "\"}");
        app::AppOptions options;
        options.config_file = files.dir / "config.json";
        options.data_dir = data();
        auto created = app::App::create(options, engine);
        if (!created)
            throw std::runtime_error(created.error());
        application = std::move(*created);
        application->register_behaviours(engine);
        // Newest first on the book list: 5 (not kept), 4, 3.
        int day = 3;
        for (const long long id : {5, 4, 3})
            put_book(id, "2020-03-0" + std::to_string(day--) + "T03:00:00Z");
    }

    Services& services() { return application->services(); }
    // Lets the work on the workers (the notes written, say) finish.
    void settle_work()
    {
        settle([&] { return queue.outstanding() == 0 && queue.pending() == 0; });
    }

    void put_book(long long id, const std::string& published)
    {
        const docs::Map fields{{"id_livro", docs::Value(id)},
                               {"titulo", docs::Value("Livro " + std::to_string(id))},
                               {"trimestre", docs::Value("Abril, Maio, Junho 2020")},
                               {"data_para_publicar", docs::Value(*docs::parse_rfc3339(published))}};
        ASSERT_TRUE(test::succeeded(services().docs.set_now(schema::book_document(id), fields, docs::SetMode::Overwrite)));
    }

    bool settle(const std::function<bool()>& done, double real_seconds = 20)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(real_seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            engine.run_frame();
            queue.wait_for_work(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::string text(const std::string& name) { return engine.scene()->find_as<engine::Label>(name)->text(); }
    bool shown(const std::string& name) { return engine.scene()->find(name)->active_in_hierarchy(); }
    void click(const std::string& name) { ASSERT_TRUE(test::succeeded(engine.click(name))) << name; }
    library::BookLibrary& library() { return *services().library; }
    fs::path data() const { return files.dir.path() / "data"; }

    const test::ContentServer& server;
    PanelFiles files;
    engine::MainThreadQueue queue;
    // Before the engine, which destroys the last scene, whose controllers use the services.
    std::unique_ptr<App> application;
    engine::Engine engine{engine::EngineOptions{App::scenes_folder(), engine::ClockMode::Virtual, 1.0 / 60.0}, queue};
};

// The book list's library: the marks on the cards of kept books, the panel's space per book and
// in all, an update found and fetched by "Atualizar todos", and "Remover", which asks first and
// then takes the book's files only, never the reader's notes.
TEST(LibraryPanel, ListsTheKeptBooksUpdatesThemAndRemovesOnlyTheirFilesAfterAsking)
{
    test::ContentServer server(3, 2, test::demo_pdf(4));
    PanelFixture f(server);
    const notes::Place noted = notes::Place::lesson_day(4, 7, 2);
    f.services().notes->add_bookmark(noted, notes::Spot{notes::Spot::Kind::ScrollOffset, 120});
    f.services().notes->flush();
    f.settle_work();
    const fs::path annotations = f.data() / "annotations.sqlite";
    ASSERT_TRUE(fs::exists(annotations));
    const std::string notes_before = test::read_file(annotations);

    // The objects of book 3 were replaced six hours after its copies were made.
    server.set_updated(test::first_update_ms + 6 * 3'600'000LL);
    ASSERT_TRUE(test::succeeded(f.engine.load_scene_now("Book_List")));
    ASSERT_TRUE(f.settle([&] { return f.text("Lesson3_Title_txt") == "Livro 3" && f.library().loaded(); }));
    struct Mark {
        int card;
        bool kept;
    };
    for (const Mark& m : {Mark{1, false}, Mark{2, true}, Mark{3, true}})
        EXPECT_EQ(f.shown("livro" + std::to_string(m.card) + "_Biblioteca_txt"), m.kept) << m.card;

    f.click("Biblioteca_btn");
    const std::string book3 = "A criação\n2 lições · " + library::format_bytes(f.files.book3_bytes);
    const std::string book4 = "Livro 4\n1 lição · 250 KB";
    ASSERT_TRUE(f.settle([&] { return f.text("Biblioteca_livro1_txt") == book3 + " · Atualização disponível"; }))
        << f.text("Biblioteca_livro1_txt");
    EXPECT_EQ(f.text("Biblioteca_livro2_txt"), book4) << "a copy the storage does not know has no update";
    EXPECT_FALSE(f.shown("Biblioteca_livro3_obj"));
    EXPECT_EQ(f.text("Biblioteca_total_txt"), "Total: " + library::format_bytes(f.files.book3_bytes + 250'000));
    EXPECT_TRUE(f.shown("Biblioteca_atualizar_btn"));

    // Both copies are judged before they are updated.
    ASSERT_TRUE(f.settle([&] {
        return f.library().lesson_status(3, 1).state == library::LessonState::UpdateAvailable &&
               f.library().lesson_status(3, 2).state == library::LessonState::UpdateAvailable;
    }));
    f.click("Biblioteca_atualizar_btn");
    ASSERT_TRUE(f.settle([&] { return f.text("Biblioteca_livro1_txt") == book3 && !f.shown("Biblioteca_atualizar_btn"); }))
        << f.text("Biblioteca_livro1_txt");
    EXPECT_EQ(server.served(1), 1);
    EXPECT_EQ(server.served(2), 1);

    // "Remover" asks first; "Cancelar" there keeps everything.
    f.click("Biblioteca_livro2_remover_btn");
    EXPECT_TRUE(f.shown("Biblioteca_Confirmar_obj"));
    EXPECT_EQ(f.text("Biblioteca_Confirmar_txt"),
              "Remover os arquivos de «Livro 4» deste dispositivo? As suas anotações não serão apagadas.");
    f.click("Biblioteca_Confirmar_nao_btn");
    EXPECT_FALSE(f.shown("Biblioteca_Confirmar_obj"));
    EXPECT_TRUE(fs::exists(f.data() / pdf_folder / lessons::pdf_file_name(4, 7)));

    f.click("Biblioteca_livro2_remover_btn");
    f.click("Biblioteca_Confirmar_sim_btn");
    ASSERT_TRUE(f.settle([&] { return !fs::exists(f.data() / pdf_folder / lessons::pdf_file_name(4, 7)); }));
    f.settle([&] { return !f.shown("livro2_Biblioteca_txt"); });
    EXPECT_FALSE(f.shown("livro2_Biblioteca_txt"));
    EXPECT_TRUE(f.shown("livro3_Biblioteca_txt"));
    EXPECT_FALSE(f.shown("Biblioteca_livro2_obj"));
    EXPECT_EQ(f.text("Biblioteca_total_txt"), "Total: " + library::format_bytes(f.files.book3_bytes));
    for (int lesson = 1; lesson <= 2; ++lesson)
        EXPECT_TRUE(fs::exists(f.data() / pdf_folder / lessons::pdf_file_name(3, lesson))) << lesson;
    f.settle_work();
    EXPECT_EQ(test::read_file(annotations), notes_before) << "the notes file is not touched";
    EXPECT_EQ(f.services().notes->bookmarks_in(noted).size(), 1u);

    // Nothing left: the panel says so.
    f.click("Biblioteca_livro1_remover_btn");
    f.click("Biblioteca_Confirmar_sim_btn");
    ASSERT_TRUE(f.settle([&] { return f.text("Biblioteca_total_txt") == "Nenhum livro guardado no dispositivo."; }));
    EXPECT_FALSE(f.shown("Biblioteca_livro1_obj"));
}

} // namespace
} // namespace orv::app
