/*
 * Drives the search screen end to end in a running app: text is typed into widgets, the workers
 * answer, and the cards, headings and scene changes are checked. SearchScreen builds the data and
 * offers the steps. Its waits run engine frames until a condition holds, because answers and scene
 * changes arrive over later frames, so until_scene has to succeed before a new scene's widgets are
 * touched. The note feed and resume card tests share the fixture, while the heading test needs no
 * app.
 */
#include "app/bible/bible_navigation.h"
#include "app/bible/bible_reader.h"
#include "app/bible/references.h"
#include "app/cloud/schema.h"
#include "app/reader/lesson_body_content.h"
#include "app/notes/annotation_service.h"
#include "app/screens/scene_names.h"
#include "app/search/note_feed.h"
#include "app/search/result_headings.h"
#include "app/search/search_launcher.h"
#include "app/search/search_screen.h"
#include "engine/widgets.h"
#include "search_fixture.h"
#include "support/app_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace orv::app::search {
namespace {

namespace docs = platform::docs;
using ::testing::HasSubstr;
using notes::Place;
using notes::Spot;

// The real app on a store with two books, a lesson of each, and a Bible whose books have their
// canonical numbers (João is 43), all indexed before the test starts.
struct SearchScreen {
    test::AppFixture f;

    // The return scenes, the last text and the pending reference are statics that outlive a test,
    // so they are cleared first; otherwise a test could start with the text or the way back of the
    // one before it. The app in `f` is already built when this body runs, so the data goes into a
    // live store and the Bible file has to be announced to the service afterwards.
    SearchScreen()
    {
        Search_Screen::Return_scene.clear();
        Search_Screen::Last_text.clear();
        Kestrum::Bible_reader::Pending_reference.reset();
        Kestrum::Bible_reader::Return_scene.clear();
        put_book(1, "Gálatas");
        put_book(2, "Salmos");
        put_lesson(1, 7, "A liberdade", {{2, "Domingo: a lei", "A lei e a <b>graça</b> de Deus."},
                                         {4, "Terça: o amor", "O amor cobre tudo."}});
        put_lesson(2, 1, "O pastor", {{1, "Sábado: o pastor", "O Senhor é o meu pastor."}});
        std::vector<std::string> names;
        // The names go in the order of bible::books(), so that the book numbers in the rows below,
        // such as 43 for João and 19 for Salmos, meet the names at those positions.
        for (const bible::Book& book : bible::books())
            names.emplace_back(book.name);
        test::write_nvi(f.application->data_folder() / "NVI.sqlite", names,
                        {{43, 3, 16, "Porque Deus tanto amou o mundo que deu o seu Filho."},
                         {43, 1, 17, "A graça e a verdade vieram por meio de Jesus Cristo."},
                         {19, 23, 1, "O Senhor é o meu pastor; de nada terei falta."}});
        f.services().search->bible_changed();
        f.settle();
    }

    // Published long ago unless told otherwise (RFC 3339).
    void put_book(long long id, const std::string& title, const std::string& published = "2001-01-01T00:00:00Z")
    {
        auto st = f.services().docs.set_now(schema::book_document(id),
                                            {{std::string(schema::book_id_livro), docs::Value(id)},
                                             {std::string(schema::book_titulo), docs::Value(title)},
                                             {std::string(schema::book_data_para_publicar),
                                              docs::Value(*docs::parse_rfc3339(published))}},
                                            docs::SetMode::Overwrite);
        ASSERT_TRUE(st.ok()) << st.error();
    }
    // `day` is an index into schema::lesson_day_fields, used unchecked by put_lesson: 1 is
    // Saturday, 2 Sunday, 4 Tuesday.
    struct Day {
        int day;
        std::string title, body;
    };
    void put_lesson(long long book, long long lesson, const std::string& title, const std::vector<Day>& days)
    {
        docs::Map fields{{std::string(schema::lesson_id_licao), docs::Value(lesson)},
                         {std::string(schema::lesson_a_titulo_da_licao), docs::Value(title)}};
        for (const Day& d : days) {
            fields[std::string(schema::lesson_day_fields[static_cast<std::size_t>(d.day)].title)] = docs::Value(d.title);
            fields[std::string(schema::lesson_day_fields[static_cast<std::size_t>(d.day)].body)] = docs::Value(d.body);
        }
        auto st = f.services().docs.set_now(schema::lesson_document(book, lesson), fields, docs::SetMode::Overwrite);
        ASSERT_TRUE(st.ok()) << st.error();
    }

    // Runs frames, giving the workers real time to answer, until `done` holds.
    bool until(const std::function<bool()>& done, double real_seconds = 10)
    {
        // The limit is real time, not frames or engine time, as the workers run on real threads.
        // The condition is tested before the deadline and before the first frame, so one that
        // already holds returns true with no frame run.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(real_seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            f.engine.run_frame();
            f.queue.wait_for_work(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool until_scene(std::string_view name)
    {
        return until([&] { return f.engine.scene_name() == name && f.engine.scene_started(); });
    }

    // The day the reader shows, once it shows one.
    int reader_day()
    {
        // Looked up in the current scene, so until_scene must have succeeded first. A result of 0
        // stands for a scene with no reader as well as for a wait that ran out, so a comparison
        // with a real day fails in both cases.
        app::Lesson_Body_Content* reader = nullptr;
        for (const auto& b : f.engine.scene()->behaviours())
            if (auto* found = dynamic_cast<app::Lesson_Body_Content*>(b.get()))
                reader = found;
        if (!reader || !until([&] { return reader->shown_day() != 0; }))
            return 0;
        return reader->shown_day();
    }
    // The chapter view at `chapter` (its marks are the chapter view's own tests': the verses of
    // this Bible are too few to stand at their numbers), whose back button leads to `back_to`.
    void expect_chapter(int chapter, std::string_view back_to)
    {
        auto& verses = *f.engine.scene()->find_as<engine::RichLabel>("Bible_Text");
        // The view can still show its not-found text when the scene starts, so the wait ends once
        // the chapter's text has replaced it.
        ASSERT_TRUE(until([&] { return verses.plain() != Kestrum::Bible_reader::text_not_found; }));
        EXPECT_EQ(Kestrum::Bible_reader::Selected_Chapter, chapter);
        click("Back_btn");
        EXPECT_TRUE(until_scene(back_to));
    }

    void load(std::string_view scene)
    {
        auto st = f.engine.load_scene_now(std::string(scene));
        ASSERT_TRUE(st.ok()) << st.error();
        f.engine.run_frame();
    }
    // Opens the search from the book list, as its header button does.
    void open()
    {
        load(scene_Book_List);
        click("Search_btn");
        ASSERT_TRUE(until_scene(scene_Search));
    }
    void type(const std::string& text)
    {
        auto st = f.engine.type_text("Search_field", text);
        ASSERT_TRUE(st.ok()) << st.error();
    }
    // Types `text` and waits for the count (or "Nenhum resultado") to show.
    void search_for(const std::string& text)
    {
        // Both "2 resultados" and "Nenhum resultado" contain the word looked for. While the status
        // line is hidden, status() gives an empty string, which keeps the wait going.
        type(text);
        ASSERT_TRUE(until([&] {
            const std::string line = status();
            return line.find("resultado") != std::string::npos;
        })) << text << ": " << status();
    }
    void click(const std::string& name)
    {
        auto st = f.engine.click(name);
        ASSERT_TRUE(st.ok()) << st.error();
    }
    void press(const char* key) { f.engine.press_key(*engine::key_named(key)); }

    engine::Widget& widget(const std::string& name)
    {
        // A missing widget throws with its name and the scene, so the test ends with a readable
        // message instead of a null access in one of the helpers below.
        auto* w = f.engine.scene()->find(name);
        if (!w)
            throw std::runtime_error("no widget " + name + " on " + f.engine.scene_name());
        return *w;
    }
    std::string text(const std::string& name) { return dynamic_cast<engine::Label&>(widget(name)).text(); }
    bool shown(const std::string& name) { return widget(name).active_in_hierarchy(); }
    // A hidden line may still hold an old text, so only a visible one counts; a test can then
    // compare with "" for no status.
    std::string status() { return shown("Status_txt") ? text("Status_txt") : std::string(); }
    // The headings of the shown cards of a group ("Lesson_Hit", "Verse_Hit", "Note_Hit").
    std::vector<std::string> headings(const std::string& group)
    {
        // Cards are numbered from 1, for example Lesson_Hit1_btn with its heading in
        // Lesson_Hit1_Title_txt. They are read in that order, so a comparison with ElementsAre
        // also checks the ranking.
        std::vector<std::string> out;
        for (int n = 1; n <= Search_Screen::results_per_group; ++n)
            if (shown(group + std::to_string(n) + "_btn"))
                out.push_back(text(group + std::to_string(n) + "_Title_txt"));
        return out;
    }

    LessonBodyState& reader() { return f.services().state.Lesson_Body_Content; }
    notes::AnnotationService& notes() { return *f.services().notes; }
};

TEST(SearchScreen, TypingShowsTheGroupsWithTheMatchedWordsMarkedAndFoldsCaseAndAccents)
{
    SearchScreen s;
    s.open();
    EXPECT_FALSE(s.shown("Lessons_group_obj"));
    EXPECT_FALSE(s.shown("Status_txt"));

    // Upper case without a cedilla must find "graça" in the Sunday text and in João 1:17, one card
    // each, hence the count of 2. The snippet marks the word as the text writes it, not as it was
    // typed.
    s.search_for("GRACA");
    EXPECT_THAT(s.headings("Lesson_Hit"), ::testing::ElementsAre("Gálatas · Lição 7 · Domingo"));
    EXPECT_THAT(s.text("Lesson_Hit1_Snippet_txt"), HasSubstr("<b>graça</b>"));
    EXPECT_THAT(s.headings("Verse_Hit"), ::testing::ElementsAre("João 1:17"));
    EXPECT_THAT(s.text("Verse_Hit1_Snippet_txt"), HasSubstr("<b>graça</b>"));
    EXPECT_FALSE(s.shown("Notes_group_obj")) << "a group without results hides";
    EXPECT_EQ(s.status(), "2 resultados");

    // A prefix matches while it is typed; one group can answer alone.
    s.search_for("pasto");
    EXPECT_THAT(s.headings("Lesson_Hit"), ::testing::Contains("Salmos · Lição 1 · Sábado"));
    EXPECT_THAT(s.headings("Verse_Hit"), ::testing::ElementsAre("Salmos 23:1"));

    // A book published from a later day is found by nobody yet: the book list would not open it.
    s.put_book(3, "Amanhã", "2999-01-01T00:00:00Z");
    s.put_lesson(3, 1, "O porvir", {{1, "Sábado: o porvir", "O pastor que virá."}});
    s.f.settle();
    s.search_for("pastor");
    EXPECT_THAT(s.headings("Lesson_Hit"), ::testing::Not(::testing::Contains(::testing::HasSubstr("Amanhã"))));

    s.search_for("xilofone");
    EXPECT_EQ(s.status(), "Nenhum resultado");
    EXPECT_FALSE(s.shown("Lessons_group_obj"));
    EXPECT_FALSE(s.shown("Bible_group_obj"));

    // Texts typed one after the other: only the last one's answer is shown, and a cleared field
    // drops whatever was still on its way.
    s.type("graça");
    s.type("amor");
    s.search_for("amor");
    EXPECT_THAT(s.headings("Lesson_Hit"), ::testing::ElementsAre("Gálatas · Lição 7 · Terça-feira"));
    s.type("pastor");
    s.type("");
    // Settling lets an answer to "pastor" arrive if one is still under way, and the frames would
    // then draw it. Checking at once would pass even if a late answer were shown a moment later.
    s.f.settle();
    s.f.engine.run_frames(2);
    EXPECT_FALSE(s.shown("Lessons_group_obj"));
    EXPECT_FALSE(s.shown("Bible_group_obj"));
    EXPECT_EQ(s.status(), "");
}

// The card is read straight after typing, with no wait, so it must not depend on an answer from
// the index. "jo 3 16" is read as book, chapter 3 and verse 16, and shown with the book's full
// name as João 3:16.
TEST(SearchScreen, ATypedReferenceGetsACardOfItsOwnThatReturnOpens)
{
    SearchScreen s;
    s.open();
    s.type("jo 3 16");
    EXPECT_TRUE(s.shown("Reference_btn"));
    EXPECT_EQ(s.text("Reference_txt"), "Abrir João 3:16");
    s.type("jo 3 16 amor");
    EXPECT_FALSE(s.shown("Reference_btn")) << "more than a reference is a search";
    s.type("jo 3 16");
    s.press("Return");
    ASSERT_TRUE(s.until_scene(Kestrum::scene_Bible_Chapter));
    s.expect_chapter(3, scene_Search);
}

TEST(SearchScreen, AResultOpensTheLessonAtItsDayOrTheChapterAtItsVerse)
{
    SearchScreen s;
    s.open();
    s.search_for("amor");
    // "amor" is in a lesson's Tuesday and in João 3:16 ("amou" is not "amor").
    ASSERT_THAT(s.headings("Lesson_Hit"), ::testing::ElementsAre("Gálatas · Lição 7 · Terça-feira"));
    s.click("Lesson_Hit1_btn");
    ASSERT_TRUE(s.until_scene(scene_Lesson_Body_Contents));
    EXPECT_EQ(s.reader_day(), 4);
    EXPECT_EQ(s.f.services().state.Lessons_List_scripts.selected_Lesson, 7);
    EXPECT_EQ(s.f.services().state.Lessons_List_scripts.selected_id_livro, 1);

    s.open();
    s.search_for("verdade");
    ASSERT_THAT(s.headings("Verse_Hit"), ::testing::ElementsAre("João 1:17"));
    // Return with nothing but verses opens the first of them.
    s.press("Return");
    ASSERT_TRUE(s.until_scene(Kestrum::scene_Bible_Chapter));
    // Back from the chapter comes to the search with what was typed, and back again to the books.
    s.expect_chapter(1, scene_Search);
    auto& field = dynamic_cast<engine::InputField&>(s.widget("Search_field"));
    EXPECT_EQ(field.text(), "verdade");
    ASSERT_TRUE(s.until([&] { return s.shown("Verse_Hit1_btn"); }));
    // This second Back shows that the visit to the chapter did not replace the search's own return
    // scene, which is still the book list.
    s.click("Back_btn");
    EXPECT_TRUE(s.until_scene(scene_Book_List));
}

TEST(SearchScreen, CtrlFOpensItFromAnyScreenAndBackReturnsThere)
{
    SearchScreen s;
    s.load(scene_Book_List);
    s.press("Ctrl+F");
    ASSERT_TRUE(s.until_scene(scene_Search));
    // Ctrl+F on the search itself stays there, in its field.
    s.press("Ctrl+F");
    // Two frames give a mistaken scene change time to show. Back must then still lead to the book
    // list, so the second Ctrl+F may not record the search as its own return scene.
    s.f.engine.run_frames(2);
    EXPECT_EQ(s.f.engine.scene_name(), scene_Search);
    ASSERT_NE(s.f.engine.focused(), nullptr);
    EXPECT_EQ(s.f.engine.focused()->name(), "Search_field");
    s.click("Back_btn");
    ASSERT_TRUE(s.until_scene(scene_Book_List));

    s.load(scene_Lessons_List);
    s.click("Search_btn");
    ASSERT_TRUE(s.until_scene(scene_Search));
    // The back key, as the window's Escape gives it.
    s.f.engine.input().set_back_key(true);
    s.f.engine.run_frames(1);
    s.f.engine.input().set_back_key(false);
    EXPECT_TRUE(s.until_scene(scene_Lessons_List));
}

TEST(SearchScreen, TheReadersNotesAreFoundAndOpenWhereTheyWereWritten)
{
    SearchScreen s;
    ASSERT_TRUE(s.until([&] { return s.notes().loaded(); }));
    const Place tuesday = Place::lesson_day(1, 7, 4);
    s.notes().edit_day_note(tuesday, "Pensar na misericórdia de cada dia.", s.f.engine.time());
    const std::string chapter_text = "Porque Deus tanto amou o mundo que deu o seu Filho.";
    // The range 0 to 6 covers "Porque". The searched word is in the highlight's note and not in
    // the chapter text, so a hit on João 3 proves that the note itself is indexed.
    s.notes().add_highlight(Place::bible_chapter(43, 3), chapter_text, {0, 6}, notes::Colour::Verde,
                            "A misericórdia começa aqui.");
    s.f.settle();
    s.open();
    s.search_for("misericordia");
    EXPECT_THAT(s.headings("Note_Hit"), ::testing::UnorderedElementsAre("Gálatas · Lição 7 · Terça-feira", "João 3"));
    EXPECT_FALSE(s.shown("Lessons_group_obj"));
    // The order of the two notes is not fixed, so the lesson's card is found through the other
    // heading: if card 1 is João 3, the lesson is card 2.
    const int lesson_card = s.text("Note_Hit1_Title_txt") == "João 3" ? 2 : 1;
    EXPECT_THAT(s.text("Note_Hit" + std::to_string(lesson_card) + "_Snippet_txt"), HasSubstr("<b>misericórdia</b>"));
    s.click("Note_Hit" + std::to_string(lesson_card) + "_btn");
    ASSERT_TRUE(s.until_scene(scene_Lesson_Body_Contents));
    EXPECT_EQ(s.reader_day(), 4);

    // A note emptied and a highlight removed are no longer found.
    s.notes().edit_day_note(tuesday, "", s.f.engine.time());
    // The ids are copied first so that no highlight is removed while the map is being walked.
    std::vector<std::string> highlights;
    for (const auto& [id, highlight] : s.notes().annotations().highlights)
        highlights.push_back(id);
    for (const std::string& id : highlights)
        s.notes().remove_highlight(id);
    s.f.settle();
    s.open();
    s.search_for("misericordia");
    EXPECT_EQ(s.status(), "Nenhum resultado");
}

TEST(NoteFeed, SendsOnlyWhatChangedAndPrunesNotesLeftFromAnEarlierRun)
{
    SearchScreen s;
    ASSERT_TRUE(s.until([&] { return s.notes().loaded(); }));
    SearchService& search = *s.f.services().search;
    // Notes the index kept from a run whose annotations no longer have them.
    search.index_note("antiga", "licao:1/7/2", "uma nota esquecida");
    s.notes().edit_day_note(Place::lesson_day(2, 1, 1), "O pastor guia.", s.f.engine.time());
    s.f.settle();
    // The new feed brings the index in line with the annotations: the one day note is sent, and
    // "antiga", which has no annotation behind it, is pruned. Settling lets both reach the index
    // before the search below.
    NoteFeed feed(s.notes(), search);
    s.f.settle();
    const std::string id = NoteFeed::day_note_id(Place::lesson_day(2, 1, 1).key());
    EXPECT_THAT(feed.sent(), ::testing::ElementsAre(::testing::Key(id)));

    // The optional tells no answer yet from an answer without hits. The callback writes to it by
    // reference, so it has to stay alive until the answer has come.
    std::optional<Result<Results>> answer;
    search.search("esquecida", [&](Result<Results> got) { answer.emplace(std::move(got)); });
    ASSERT_TRUE(s.until([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->ok());
    EXPECT_TRUE((*answer)->notes.empty()) << "the earlier run's note is forgotten";

    // A change elsewhere sends nothing for the note that stayed the same.
    const std::size_t before = search.pending();
    s.notes().mark_read(Place::lesson_day(2, 1, 1));
    EXPECT_EQ(search.pending(), before);
}

TEST(ResultHeadings, NameLessonDaysAndChapters)
{
    // An empty `book` leaves the book out of a lesson heading, and verse 0 leaves out the verse.
    // Chapters take their name from the book number, 43 giving João, even when `book` is empty.
    // Day 1 is Saturday, and 8 is the mission letter.
    struct Case {
        Place place;
        std::string book;
        int verse;
        std::string want;
    };
    const std::vector<Case> cases{
        {Place::lesson_day(1, 7, 2), "Gálatas", 0, "Gálatas · Lição 7 · Domingo"},
        {Place::lesson_day(1, 7, 8), "", 0, "Lição 7 · Carta missionária"},
        {Place::lesson_day(1, 12, 1), "", 0, "Lição 12 · Sábado"},
        {Place::bible_chapter(43, 3), "", 0, "João 3"},
        {Place::bible_chapter(43, 3), "", 16, "João 3:16"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(place_heading(c.place, c.book, c.verse), c.want);
    EXPECT_EQ(lesson_heading("", 3, 0), "Lição 3") << "day 0 is the lesson's own title";
}

// The book list's "Continuar" card.
TEST(ResumeCard, HiddenUntilSomethingWasReadThenOpensThere)
{
    SearchScreen s;
    ASSERT_TRUE(s.until([&] { return s.notes().loaded(); }));
    s.load(scene_Book_List);
    s.f.engine.run_frames(2);
    EXPECT_FALSE(s.shown("Continuar_obj"));

    // The card must appear on the scene already open, with no reload. The scroll offset of 240 has
    // no place in the heading, whereas the verse spot set further down supplies the 16 of João
    // 3:16.
    s.notes().set_last_read(Place::lesson_day(1, 7, 3), Spot{Spot::Kind::ScrollOffset, 240}, s.f.engine.time());
    s.f.engine.run_frames(2);
    EXPECT_TRUE(s.shown("Continuar_obj"));
    EXPECT_EQ(s.text("Continuar_txt"), "Continuar");
    EXPECT_EQ(s.text("Continuar_where_txt"), "Gálatas · Lição 7 · Segunda-feira");
    s.click("Continuar_btn");
    ASSERT_TRUE(s.until_scene(scene_Lesson_Body_Contents));
    EXPECT_EQ(s.reader_day(), 3);
    EXPECT_EQ(s.f.services().state.Lessons_List_scripts.selected_Lesson, 7);

    s.notes().set_last_read(Place::bible_chapter(43, 3), Spot{Spot::Kind::Verse, 16}, s.f.engine.time());
    s.load(scene_Book_List);
    s.f.engine.run_frames(1);
    EXPECT_EQ(s.text("Continuar_where_txt"), "João 3:16");
    s.click("Continuar_btn");
    ASSERT_TRUE(s.until_scene(Kestrum::scene_Bible_Chapter));
    // Opened from the card, the chapter must lead back to the book list and not to the search,
    // which this test never opens.
    s.expect_chapter(3, scene_Book_List);
}

} // namespace
} // namespace orv::app::search
