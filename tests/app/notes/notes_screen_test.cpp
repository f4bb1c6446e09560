#include "app/notes/annotation_service.h"
#include "app/notes/notes_screen.h"
#include "app/cloud/schema.h"
#include "app/bible/bible_reader.h"
#include "engine/widgets.h"
#include "platform/device/manual_clock.h"
#include "platform/files/partial_file.h"
#include "platform/files/read_file.h"
#include "support/app_fixture.h"
#include "support/succeeded.h"

#include <gmock/gmock.h>

#include <filesystem>

using namespace orv;
using app::notes::Colour;
using app::notes::Place;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view day_text = "No princípio era o Verbo, e o Verbo estava com Deus.";

struct NotesScreenFixture : test::AppFixture {
    NotesScreenFixture() { EXPECT_TRUE(test::succeeded(application->manual_clock()->set("2024-04-02T10:00:00-03:00"))); }

    app::notes::AnnotationService& notes() { return *services().notes; }

    app::Notes_Screen& open_screen(std::string from = "Book_List")
    {
        app::Notes_Screen::Return_scene = from;
        auto loaded = engine.load_scene_now("Notes");
        if (!loaded)
            throw std::runtime_error(loaded.error());
        engine.run_frame();
        return screen();
    }
    app::Notes_Screen& screen()
    {
        for (const auto& b : engine.scene()->behaviours())
            if (auto* s = dynamic_cast<app::Notes_Screen*>(b.get()))
                return *s;
        throw std::runtime_error("the notes screen is not on screen");
    }
    template <class W = engine::Widget>
    W& widget(const std::string& name)
    {
        auto* w = engine.scene()->find_as<W>(name);
        if (!w)
            throw std::runtime_error("no widget " + name);
        return *w;
    }
    std::string text(const std::string& name) { return widget<engine::Label>(name).text(); }
    bool shown(const std::string& name) { return widget(name).active_in_hierarchy(); }
    void click(const std::string& name) { ASSERT_TRUE(test::succeeded(engine.click(name))) << name; }
    // Runs frames until the status line says something other than the work in progress.
    std::string status_after(const std::string& button)
    {
        click(button);
        engine.run_until([&] { return text("Notes_Status_txt").find("…") == std::string::npos; }, 5);
        return text("Notes_Status_txt");
    }
    void wait_saved()
    {
        engine.run_until([&] { return notes().saved_revision() >= notes().revision(); }, 5);
    }
};

} // namespace

TEST(NotesScreen, SaysSoWhenThereIsNothing)
{
    NotesScreenFixture f;
    auto& screen = f.open_screen();
    EXPECT_TRUE(screen.cards().empty());
    EXPECT_TRUE(f.shown("Notes_Empty_txt"));
    EXPECT_EQ(f.text("Notes_Empty_txt"), "Ainda não há anotações.");
    EXPECT_FALSE(f.shown("Nota1_obj"));
    EXPECT_FALSE(f.shown("Notes_Pages_obj"));
}

TEST(NotesScreen, ListsByBookLessonAndDayThenBibleBookWithTheTitlesItKnows)
{
    NotesScreenFixture f;
    f.services().state.Book_List.id_livro[2] = 7;
    f.services().state.Book_List.titulo_do_livro[2] = "Os Evangelhos";
    const Place day2 = Place::lesson_day(7, 3, 2);
    const Place day1 = Place::lesson_day(7, 3, 1);
    const Place john3 = Place::bible_chapter(43, 3);
    f.notes().add_highlight(day2, day_text, {3, 13}, Colour::Verde, "lembrar");
    f.notes().edit_day_note(day2, "Ler de novo", 0);
    f.notes().add_highlight(day1, day_text, {0, 2}, Colour::Amarelo);
    f.notes().add_bookmark(john3, {app::notes::Spot::Kind::Verse, 16});
    auto& screen = f.open_screen();

    ASSERT_EQ(screen.cards().size(), 4u);
    EXPECT_FALSE(f.shown("Notes_Empty_txt"));
    // Day 1 comes before day 2; the first card of a book carries every heading.
    EXPECT_EQ(f.text("Nota1_Grupo_txt"), "Livro 7: Os Evangelhos");
    EXPECT_EQ(f.text("Nota1_Subgrupo_txt"), "Lição 3 · Dia 1");
    EXPECT_EQ(f.text("Nota1_Texto_txt"), "> No");
    EXPECT_EQ(f.text("Nota1_Detalhe_txt"), "Amarelo");
    EXPECT_EQ(f.text("Nota2_Texto_txt"), "> princípio");
    EXPECT_EQ(f.text("Nota2_Detalhe_txt"), "Verde · lembrar");
    EXPECT_EQ(f.widget<engine::Label>("Nota2_Texto_txt").marks(),
              (std::vector<engine::TextMark>{{2, f.text("Nota2_Texto_txt").size(), "highlight_green"}}));
    // Same book: no book heading again; a new day: its heading.
    EXPECT_FALSE(f.shown("Nota2_Grupo_txt"));
    EXPECT_TRUE(f.shown("Nota2_Subgrupo_txt"));
    EXPECT_EQ(f.text("Nota3_Texto_txt"), "Ler de novo");
    EXPECT_FALSE(f.shown("Nota3_Subgrupo_txt"));
    EXPECT_EQ(f.text("Nota4_Grupo_txt"), "João");
    EXPECT_EQ(f.text("Nota4_Subgrupo_txt"), "Capítulo 3");
    EXPECT_EQ(f.text("Nota4_Texto_txt"), "Marcador, versículo 16");
    EXPECT_FALSE(f.shown("Nota5_obj"));

    // A highlight whose text is gone says so; an edit elsewhere shows without reopening.
    f.notes().highlights_in(day1, "Outro texto inteiramente diferente, sem nada do que havia.");
    f.engine.run_frame();
    EXPECT_THAT(f.text("Nota1_Detalhe_txt"), HasSubstr("texto alterado"));
}

TEST(NotesScreen, PagesThroughMoreCardsThanThePoolHolds)
{
    NotesScreenFixture f;
    const int total = app::Notes_Screen::cards_per_page + 3;
    for (int chapter = 1; chapter <= total; ++chapter)
        f.notes().add_bookmark(Place::bible_chapter(19, chapter), {app::notes::Spot::Kind::Verse, 1});
    auto& screen = f.open_screen();
    EXPECT_EQ(screen.pages(), 2);
    EXPECT_TRUE(f.shown("Notes_Pages_obj"));
    EXPECT_EQ(f.text("Notes_Page_txt"), "Página 1 de 2");
    EXPECT_TRUE(f.shown("Nota20_obj"));
    f.click("Notes_Next_btn");
    EXPECT_EQ(f.text("Notes_Page_txt"), "Página 2 de 2");
    EXPECT_EQ(f.text("Nota1_Subgrupo_txt"), "Capítulo 21");
    // The first card of a page carries its book heading again.
    EXPECT_TRUE(f.shown("Nota1_Grupo_txt"));
    EXPECT_TRUE(f.shown("Nota3_obj"));
    EXPECT_FALSE(f.shown("Nota4_obj"));
    f.click("Notes_Next_btn");
    EXPECT_EQ(screen.page(), 1) << "no page after the last";
    f.click("Notes_Previous_btn");
    EXPECT_EQ(screen.page(), 0);
}

TEST(NotesScreen, OpensABibleCardAtItsChapterAndVerseAndComesBack)
{
    NotesScreenFixture f;
    f.notes().add_bookmark(Place::bible_chapter(43, 3), {app::notes::Spot::Kind::Verse, 16});
    f.open_screen();
    f.click("Nota1_btn");
    f.engine.run_frame();
    EXPECT_EQ(f.engine.scene()->name(), "Bible_Chapter");
    EXPECT_EQ(Kestrum::Bible_reader::Return_scene, "Notes");
}

TEST(NotesScreen, OpensALessonCardInTheReaderAtItsDay)
{
    NotesScreenFixture f;
    ASSERT_TRUE(test::succeeded(f.services().docs.set_now(app::schema::book_document(7),
                                                         {{"id_livro", 7}, {"titulo_do_livro", "Os Evangelhos"}},
                                                         platform::docs::SetMode::Overwrite)));
    ASSERT_TRUE(test::succeeded(f.services().docs.set_now(app::schema::lesson_document(7, 3),
                                                         {{"id_licao", 3}, {"a_titulo_da_licao", "Lição 3: A luz"}},
                                                         platform::docs::SetMode::Overwrite)));
    f.notes().edit_day_note(Place::lesson_day(7, 3, 5), "Orar por isso", 0);
    f.open_screen();
    f.click("Nota1_btn");
    ASSERT_TRUE(f.engine.run_until([&] { return f.engine.scene()->name() == "Lesson_Body_Contents"; }, 5));
    EXPECT_EQ(f.services().state.Lessons_List_scripts.selected_Lesson, 3);
}

TEST(NotesScreen, BackReturnsWhereItWasOpenedFrom)
{
    NotesScreenFixture f;
    f.open_screen("Lessons_List");
    f.click("Voltar_btn");
    f.engine.run_frame();
    EXPECT_EQ(f.engine.scene()->name(), "Lessons_List");
}

TEST(NotesScreen, ExportsBothFormsAndImportsTheJsonBackWithoutDuplicates)
{
    NotesScreenFixture f;
    const Place day = Place::lesson_day(7, 3, 2);
    f.notes().add_highlight(day, day_text, {3, 13}, Colour::Azul, "nota");
    f.notes().edit_day_note(day, "Ler de novo", 0);
    f.wait_saved();
    auto& screen = f.open_screen();

    const fs::path md = f.services().data_folder / "exportacoes" / "anotacoes-2024-04-02.md";
    const fs::path json = f.services().data_folder / "exportacoes" / "anotacoes-2024-04-02.json";
    EXPECT_EQ(screen.export_file("md"), md);
    EXPECT_EQ(f.status_after("Export_Markdown_btn"), "Exportado para " + md.string());
    EXPECT_EQ(f.status_after("Export_JSON_btn"), "Exportado para " + json.string());
    auto md_text = platform::read_file_if_present(md);
    ASSERT_TRUE(md_text && *md_text);
    EXPECT_THAT(**md_text, HasSubstr("> princípio"));
    EXPECT_TRUE(fs::exists(json));
    // The import field offers the file just written.
    EXPECT_EQ(f.widget<engine::InputField>("Notes_Import_input").text(), "exportacoes/anotacoes-2024-04-02.json");

    // Importing what was exported changes nothing.
    EXPECT_EQ(f.status_after("Import_JSON_btn"), "Importado: 0 novas, 0 atualizadas, 2 sem mudança.");
    EXPECT_EQ(screen.cards().size(), 2u);

    // Into a set that has lost the highlight, the same file brings it back, once.
    const std::string id = f.notes().annotations().highlights.begin()->first;
    f.notes().remove_highlight(id);
    f.engine.run_frame();
    EXPECT_EQ(screen.cards().size(), 1u);
    EXPECT_EQ(f.status_after("Import_JSON_btn"), "Importado: 1 novas, 0 atualizadas, 1 sem mudança.");
    EXPECT_EQ(screen.cards().size(), 2u);

    // A file that is not there, or not such a document, says why and changes nothing.
    struct Case {
        const char* what;
        std::string contents; // empty: no file
    };
    const Case cases[] = {{"missing", ""}, {"not json", "{nada"}, {"another document", R"({"format": "outro"})"}};
    for (const Case& c : cases) {
        const fs::path file = f.dir / (std::string(c.what) + ".json");
        if (!c.contents.empty()) {
            ASSERT_TRUE(test::succeeded(platform::replace_file(file, c.contents)));
        }
        f.widget<engine::InputField>("Notes_Import_input").set_text(file.string());
        EXPECT_THAT(f.status_after("Import_JSON_btn"), HasSubstr("Não foi possível importar: ")) << c.what;
        EXPECT_EQ(screen.cards().size(), 2u) << c.what;
    }
}

TEST(NotesScreen, TheBookListsButtonOpensItAndBackReturnsThere)
{
    NotesScreenFixture f;
    ASSERT_TRUE(test::succeeded(f.engine.load_scene_now("Book_List")));
    f.engine.run_frame();
    f.click("Notes_btn");
    f.engine.run_frame();
    ASSERT_EQ(f.engine.scene()->name(), "Notes");
    f.click("Voltar_btn");
    f.engine.run_frame();
    EXPECT_EQ(f.engine.scene()->name(), "Book_List");
}
