/*
 * Runs the chooser and the chapter view in the real app, with a database written straight into the
 * data folder, and checks widgets, log lines and analytics. A choice passes from the chooser to
 * the chapter view through static fields of Capitulos_Biblico; a link passes through open_Bible_at
 * and the static fields of Bible_reader. Statics outlive each test's app, so the fixtures reset
 * them. A database file not met before is checked on a worker before it is read, so the helpers
 * wait for checking_database to turn false and run further frames before a test looks at the
 * screen.
 */
#include "app/bible/bible_reader.h"
#include "app/bible/capitulos_biblico.h"

#include "app/notes/annotation_service.h"
#include "app/screens/scene_names.h"
#include "engine/text_measure.h"
#include "bible_fixture.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "platform/analytics/analytics.h"
#include "support/app_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace Kestrum {
namespace {

using orv::engine::LogLevel;
using ::testing::Contains;
using ::testing::ElementsAre;

// The real app with the Bible screens, a database of `books` (numbered_books by default) in its
// data folder unless told otherwise, and the choice of earlier tests forgotten.
struct BibleScreens {
    // Declared before the app because the event handler appends to it and must not outlive it.
    std::vector<nlohmann::json> device_lines;
    // The database address is on the loopback interface, so a test that runs without a database
    // does not depend on an outside server.
    orv::test::AppFixture f{R"({"bible_database_url": "http://127.0.0.1:9/NVI.sqlite",
                                "bible_site_url": "https://biblia.example/site"})"};
    std::filesystem::path file = f.application->data_folder() / "NVI.sqlite";

    BibleScreens()
    {
        // These values mean that nothing has been chosen: the index counts from 0, so -1 is no
        // book, and chapter 0 is a dropdown still on its caption.
        Capitulos_Biblico::Selected_Book_index = -1;
        Capitulos_Biblico::Selected_Book_name = "";
        Capitulos_Biblico::Selected_Chapter = 0;
        Capitulos_Biblico::Return_scene = "";
        f.application->device_events().set_handler([this](const nlohmann::json& e) { device_lines.push_back(e); });
        f.services().analytics.set_collection_enabled(true);
    }

    // Has to run before the screen that should read the database is opened, and at most once per
    // fixture: a second call would meet the existing tables and throw.
    void with_database(const std::vector<std::string>& books = orv::test::numbered_books(),
                       const std::vector<orv::test::VerseRow>& verses = orv::test::two_verses_per_chapter())
    {
        orv::test::write_bible(file, books, verses);
    }

    void load(std::string_view scene)
    {
        auto loaded = f.engine.load_scene_now(std::string(scene));
        ASSERT_TRUE(loaded.ok()) << loaded.error();
    }
    // Loads the chooser and runs its start, the check of the file on the worker, and the frame
    // that fills it.
    Capitulos_Biblico& chooser()
    {
        load(scene_Bible_Books);
        f.engine.run_frames(1);
        // The behaviour is looked up again on each poll, so no reference is held while frames run.
        EXPECT_TRUE(f.engine.run_until([&] { return !behaviour<Capitulos_Biblico>().checking_database(); }, 5));
        f.engine.run_frames(1);
        return behaviour<Capitulos_Biblico>();
    }
    // Returns the first behaviour of the wanted type in the current scene and throws when there is
    // none. The reference must not be kept across a scene load.
    template <class B>
    B& behaviour()
    {
        for (const auto& b : f.engine.scene()->behaviours())
            if (auto* found = dynamic_cast<B*>(b.get()))
                return *found;
        throw std::runtime_error("no such behaviour on " + f.engine.scene_name());
    }
    const orv::engine::Dropdown& dropdown(int k)
    {
        return *f.engine.scene()->find_as<orv::engine::Dropdown>("Book" + std::to_string(k) + "_Dropdown");
    }
    std::string text(const std::string& widget) { return f.engine.scene()->find_as<orv::engine::Label>(widget)->text(); }
    std::vector<std::string> analytics() const
    {
        std::vector<std::string> names;
        for (const auto& e : device_lines)
            if (e.value("device", "") == "analytics")
                names.push_back(e.value("name", ""));
        return names;
    }
    // Holds the key for one frame and releases it for the next, so that a following call counts as
    // a new press.
    void press_back()
    {
        f.engine.input().set_back_key(true);
        f.engine.run_frame();
        f.engine.input().set_back_key(false);
        f.engine.run_frame();
    }
};

// Each chapter is stored as two verse rows, so a list built from the rows without removing
// duplicates would show it twice.
TEST(BibleChooser, EachDropdownListsItsBooksChaptersOnceUnderItsName)
{
    BibleScreens s;
    s.with_database();
    s.chooser();
    EXPECT_THAT(s.analytics(), Contains("open_Bible"));
    for (int k = 1; k <= 66; ++k) {
        SCOPED_TRACE(k);
        // Option 0 is the caption and option c is chapter c. Book 5 has 5 % 3 + 1 = 3 chapters and
        // so expects "Livro 5", "Livro 5 1", "Livro 5 2" and "Livro 5 3".
        std::vector<std::string> expected{"Livro " + std::to_string(k)};
        for (int c = 1; c <= k % 3 + 1; ++c)
            expected.push_back("Livro " + std::to_string(k) + " " + std::to_string(c));
        EXPECT_EQ(s.dropdown(k).options(), expected);
    }
}

TEST(BibleChooser, WithoutTheDatabaseEveryCaptionIsThePlaceholder)
{
    BibleScreens s;
    s.chooser();
    for (int k = 1; k <= 66; ++k)
        EXPECT_THAT(s.dropdown(k).options(), ElementsAre("Erro: Sem conexão com a internet")) << k;
    // A database that arrives later does not fill it while it lives.
    s.with_database();
    s.f.engine.run_frames(5);
    EXPECT_THAT(s.dropdown(1).options(), ElementsAre("Erro: Sem conexão com a internet"));
}

// The captions need 66 names before chapters are added. Book 1 has two chapters in this database,
// yet its dropdown keeps the caption alone.
TEST(BibleChooser, FewerThan66NamesStopTheFillingBeforeAnyChapterIsAdded)
{
    BibleScreens s;
    s.with_database(orv::test::numbered_books(3), orv::test::two_verses_per_chapter(3));
    s.chooser();
    EXPECT_THAT(s.dropdown(1).options(), ElementsAre("Livro 1"));
    // The database has no book 4, so this caption is the one the dropdown had before the filling
    // began.
    EXPECT_THAT(s.dropdown(4).options(), ElementsAre("Livro 4"));
    bool logged = false;
    for (const auto& line : s.f.log.lines())
        logged |= line.level >= LogLevel::Error && line.text.find("there is no name for book 4") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Read_Book takes a book number from 1 and records the index from 0, then the name, then the
// chapter. The calls share the static fields, so the values left by one are the starting point of
// the next.
TEST(BibleChooser, ReadBookRecordsTheBookAndThePickedOption)
{
    BibleScreens s;
    // One name more than there are dropdowns, to reach the case of a named book that has none.
    s.with_database(orv::test::numbered_books(67));
    auto& chooser = s.chooser();

    // Still on its caption: chapter 0.
    chooser.Read_Book(7);
    EXPECT_EQ(Capitulos_Biblico::Selected_Book_index, 6);
    EXPECT_EQ(Capitulos_Biblico::Selected_Book_name, "Livro 7");
    EXPECT_EQ(Capitulos_Biblico::Selected_Chapter, 0);

    // Option 3 is chapter 3, the last one of book 5.
    ASSERT_TRUE(s.f.engine.scene()->find_as<orv::engine::Dropdown>("Book5_Dropdown")->set_value(3));
    chooser.Read_Book(5);
    EXPECT_EQ(Capitulos_Biblico::Selected_Book_index, 4);
    EXPECT_EQ(Capitulos_Biblico::Selected_Book_name, "Livro 5");
    EXPECT_EQ(Capitulos_Biblico::Selected_Chapter, 3);

    // A 67th name has no dropdown.
    chooser.Read_Book(67);
    EXPECT_EQ(Capitulos_Biblico::Selected_Book_name, "Livro 67");
    // The chapter -1 marks a book whose dropdown was not found, as distinct from 0 for one still
    // on its caption.
    EXPECT_EQ(Capitulos_Biblico::Selected_Chapter, -1);
    EXPECT_TRUE(s.f.log.contains("nao foi possivel encontrar o Livro 67"));

    // A number without a name stops once the index is recorded; the rest keeps the last choice.
    EXPECT_THROW(chooser.Read_Book(0), std::out_of_range);
    EXPECT_EQ(Capitulos_Biblico::Selected_Book_index, -1);
    EXPECT_EQ(Capitulos_Biblico::Selected_Book_name, "Livro 67");
    EXPECT_EQ(Capitulos_Biblico::Selected_Chapter, -1);
}

TEST(BibleChooser, PickingAChapterOpensItsVerses)
{
    BibleScreens s;
    s.with_database();
    s.chooser();
    ASSERT_TRUE(s.f.engine.select("Book5_Dropdown", 2).ok());
    // Two frames are enough without waiting for a check, because the chooser has already had this
    // file checked.
    s.f.engine.run_frames(2);
    ASSERT_EQ(s.f.engine.scene_name(), "Bible_Chapter");
    EXPECT_EQ(s.text("Title"), "Livro 5 2");
    // The heading is the bold book name and the chapter. Below it the verses are numbered from 1
    // in stored order; "5:2:1" is the stored text of the first verse, not a reference added by the
    // view.
    EXPECT_EQ(s.text("Bible_Text"), "<b>Livro 5</b> 2\n\n<b>1</b> 5:2:1\n<b>2</b> 5:2:2\n");
    EXPECT_EQ(s.f.engine.scene()->find_as<orv::engine::Scrollbar>("Scrollbar_Vertical")->value(), 1.0);
    EXPECT_THAT(s.analytics(), Contains("Bible_Livro 5_2"));
    EXPECT_TRUE(s.f.log.contains("Bible_Livro 5_2"));
}

TEST(BibleChooser, OpensTheBibleSite)
{
    BibleScreens s;
    // No database is written: the site button has to work without one.
    s.chooser();
    ASSERT_TRUE(s.f.engine.click("Bible_Site_btn").ok());
    bool opened = false;
    for (const auto& e : s.device_lines)
        opened |= e.value("device", "") == "open_url" && e.value("url", "") == "https://biblia.example/site";
    EXPECT_TRUE(opened);
}

// What the chapter view shows for a choice made on the chooser.
TEST(BibleChapter, ShowsTheChoiceItTakesWhenItStarts)
{
    struct Case {
        const char* what;
        bool database;
        // The index counts from 0, while book_id in the query counts from 1.
        int index, chapter;
        std::string name;
        std::string title, body, query;
    };
    // Index 2 queries book_id 3, and chapter 0 becomes 1. Index -1 gives book_id 0, which matches
    // no row, so just the heading appears, with an empty name. Chapter -1 is passed on unchanged
    // and matches nothing either. Without a database no query is made, but the heading is still
    // written.
    const Case cases[] = {
        {"the caption option stands for chapter 1", true, 2, 0, "Livro 3", "Livro 3 1",
         "<b>Livro 3</b> 1\n\n<b>1</b> 3:1:1\n<b>2</b> 3:1:2\n",
         "SELECT text FROM verse WHERE book_id = 3 and chapter = 1"},
        {"no choice made yet", true, -1, 0, "", " 1", "<b></b> 1\n\n",
         "SELECT text FROM verse WHERE book_id = 0 and chapter = 1"},
        {"a book without a dropdown", true, 66, -1, "Livro 67", "Livro 67 -1", "<b>Livro 67</b> -1\n\n",
         "SELECT text FROM verse WHERE book_id = 67 and chapter = -1"},
        {"the database still missing", false, 4, 3, "Livro 5", "Livro 5 3", "<b>Livro 5</b> 3\n\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BibleScreens s;
        if (c.database)
            s.with_database();
        // Set after the fixture is built, since its constructor clears these fields, and before
        // the load, since the view takes them over when it starts.
        Capitulos_Biblico::Selected_Book_index = c.index;
        Capitulos_Biblico::Selected_Book_name = c.name;
        Capitulos_Biblico::Selected_Chapter = c.chapter;
        s.load(scene_Bible_Chapter);
        // Opened straight away, the view reads once the file it has not met before is checked.
        s.f.engine.run_frame();
        EXPECT_TRUE(s.f.engine.run_until([&] { return !s.behaviour<Bible_reader>().checking_database(); }, 5));
        s.f.engine.run_frame();
        EXPECT_EQ(s.text("Title"), c.title);
        EXPECT_EQ(s.text("Bible_Text"), c.body);
        auto& view = s.behaviour<Bible_reader>();
        // The query is optional and stays unset when there is no database, which the table writes
        // as an empty string.
        EXPECT_EQ(view.sqlQuery.value_or(""), c.query);
        EXPECT_EQ(Bible_reader::Selected_Chapter, c.chapter == 0 ? 1 : c.chapter);
        EXPECT_THAT(s.analytics(), Contains("Bible_" + c.name + "_" + std::to_string(c.chapter == 0 ? 1 : c.chapter)));
    }
}

// Goes from each of two scenes to the chooser and a chapter and back again, to show that the
// chooser remembers which scene opened it.
TEST(BibleNavigation, BackGoesFromTheChapterToTheChooserAndOnToWhereItWasOpened)
{
    for (auto from : {orv::app::scene_Book_List, orv::app::scene_Lessons_List}) {
        SCOPED_TRACE(from);
        BibleScreens s;
        s.with_database();
        s.load(from);
        s.f.engine.run_frames(2);
        ASSERT_TRUE(s.f.engine.click("Bible_btn").ok());
        // The load at the end of this frame, the chooser's start, the frame that fills it.
        s.f.engine.run_frames(3);
        ASSERT_EQ(s.f.engine.scene_name(), "Bible_Books");
        // Book 1 has 1 % 3 + 1 = 2 chapters, so option 1 is a real chapter and not the caption.
        auto picked = s.f.engine.select("Book1_Dropdown", 1);
        ASSERT_TRUE(picked.ok()) << picked.error();
        s.f.engine.run_frames(2);
        ASSERT_EQ(s.f.engine.scene_name(), "Bible_Chapter");

        // A press held on: the chapter view leaves, and the chooser waits for the next press.
        s.f.engine.input().set_back_key(true);
        // If a held key counted anew in each frame, these five frames would carry the app past the
        // chooser to the scene before it.
        s.f.engine.run_frames(5);
        EXPECT_EQ(s.f.engine.scene_name(), "Bible_Books");
        s.f.engine.input().set_back_key(false);
        // A frame with the key up has to pass before press_back, or its press would look like the
        // old one continuing.
        s.f.engine.run_frame();
        s.press_back();
        EXPECT_EQ(s.f.engine.scene_name(), from);
    }
}

// Lines break only at line breaks, each as tall as the font size: enough to place a verse.
class LineMeasurer final : public orv::engine::TextMeasurer {
public:
    // The number of lines is one more than the number of line breaks: "a\nb\n" has 3 lines and at
    // size 20 is 60 high. The width limit is ignored, so nothing wraps and heights do not depend
    // on a font.
    orv::engine::TextMetrics measure(std::span<const orv::engine::TextRun> runs, const orv::engine::TextStyle& style,
                                     float) override
    {
        orv::engine::TextMetrics m;
        m.lines = 1;
        for (const auto& run : runs)
            m.lines += static_cast<int>(std::count(run.text.begin(), run.text.end(), '\n'));
        m.width = 100;
        m.height = static_cast<float>(m.lines) * style.size;
        return m;
    }
    // Counts the line breaks before `offset`, with the offset running on across all runs. In
    // "a\nb\nc" offset 4 has two breaks before it and gives twice the size; offset 3 is itself a
    // break, is not counted, and gives the size once.
    float line_top(std::span<const orv::engine::TextRun> runs, const orv::engine::TextStyle& style, float,
                   std::size_t offset) override
    {
        std::size_t seen = 0;
        int lines = 0;
        for (const auto& run : runs)
            for (char c : run.text)
                if (seen++ < offset && c == '\n')
                    ++lines;
        return static_cast<float>(lines) * style.size;
    }
    float char_width(const orv::engine::TextStyle& style) override { return style.size / 2; }
};

// Chapter 3 of book 43 with 150 verses "verso 1" … "verso 150", far taller than the view.
struct ChapterAtReference : BibleScreens {
    // The measurer is set before a scene is loaded, so that the chapter's layout uses it.
    // Bible_reader's static fields are cleared here because the base fixture resets just the
    // chooser's.
    ChapterAtReference()
    {
        std::vector<orv::test::VerseRow> verses;
        for (int v = 1; v <= 150; ++v)
            verses.push_back({43, 3, "verso " + std::to_string(v)});
        with_database(orv::test::numbered_books(), verses);
        f.engine.set_text_measurer(std::make_shared<LineMeasurer>());
        Bible_reader::Pending_reference.reset();
        Bible_reader::Return_scene.clear();
    }
    // Opens a link target of the form book/chapter/verses as if tapped on scene `from`. The first
    // frame performs the load and the second starts the view; after the file check, two more let
    // it fill the text and scroll to the verse.
    Bible_reader& open_at(const std::string& target, std::string_view from = orv::app::scene_Lessons_List)
    {
        auto ref = orv::app::bible::parse_link_target(target);
        EXPECT_TRUE(ref.has_value()) << target;
        open_Bible_at(f.engine, *ref, from);
        f.engine.run_frame();
        EXPECT_EQ(f.engine.scene_name(), "Bible_Chapter");
        f.engine.run_frame();
        EXPECT_TRUE(f.engine.run_until([&] { return !behaviour<Bible_reader>().checking_database(); }, 5));
        f.engine.run_frames(2);
        return behaviour<Bible_reader>();
    }
    const orv::engine::Label& verses() { return *f.engine.scene()->find_as<orv::engine::Label>("Bible_Text"); }
    // Mark offsets count in the plain text, without the bold tags, so they must not be applied to
    // the label's marked-up text.
    std::string marked(const orv::engine::TextMark& m) { return verses().plain().substr(m.begin, m.end - m.begin); }
    const orv::engine::ScrollState& scroll() { return *f.engine.scene()->find("Chapter_Scroll_View")->scroll_state(); }
};

TEST(BibleChapterAtReference, MarksTheVersesItNamesAndScrollsToTheFirst)
{
    ChapterAtReference s;
    auto& view = s.open_at("biblia:43/3/30-31,40");
    ASSERT_EQ(view.verse_offsets().size(), 150u);
    const auto& marks = s.verses().marks();
    // The range 30-31 gives one mark per verse and 40 gives the third. A mark covers the verse
    // number as well as its text.
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(s.marked(marks[0]), "30 verso 30");
    EXPECT_EQ(s.marked(marks[1]), "31 verso 31");
    EXPECT_EQ(s.marked(marks[2]), "40 verso 40");
    EXPECT_EQ(marks[0].role, "verse_mark");
    EXPECT_GT(s.scroll().offset, 0);
    EXPECT_EQ(view.verse_at_top(), 30);
    // The reference and the return scene are consumed on opening. Left in place, they would also
    // apply to the next chapter opened from the chooser.
    EXPECT_FALSE(Bible_reader::Pending_reference.has_value());
    EXPECT_TRUE(Bible_reader::Return_scene.empty());
    // The last reading follows the verse at the top once the view rests.
    s.f.engine.run_frames(30);
    ASSERT_TRUE(s.f.services().notes->last_read().has_value());
    EXPECT_EQ(s.f.services().notes->last_read()->place, orv::app::notes::Place::bible_chapter(43, 3));
    EXPECT_EQ(s.f.services().notes->last_read()->spot.value, 30);
}

TEST(BibleChapterAtReference, BackReturnsWhereItWasOpenedFromAndAChooserVisitIsAPlainOne)
{
    ChapterAtReference s;
    s.open_at("biblia:43/3/16", orv::app::scene_Book_List);
    ASSERT_TRUE(s.f.engine.click("Back_btn").ok());
    s.f.engine.run_frame();
    EXPECT_EQ(s.f.engine.scene_name(), orv::app::scene_Book_List);

    // Through the chooser afterwards: no marks, at the top, and back to the chooser.
    Capitulos_Biblico::Selected_Book_index = 42;
    Capitulos_Biblico::Selected_Chapter = 3;
    s.load(scene_Bible_Chapter);
    s.f.engine.run_frames(3);
    EXPECT_TRUE(s.verses().marks().empty());
    EXPECT_EQ(s.scroll().offset, 0);
    s.press_back();
    EXPECT_EQ(s.f.engine.scene_name(), "Bible_Books");
}

// The bookmark button acts on the selected verse if there is one, else on the first verse in
// sight, and a second press removes the bookmark again.
TEST(BibleChapterAtReference, BookmarksTheSelectedVerseOrTheFirstInSightAndHighlightsOverTheMarks)
{
    ChapterAtReference s;
    auto& view = s.open_at("biblia:43/3/30");
    auto& notes = *s.f.services().notes;
    const auto place = orv::app::notes::Place::bible_chapter(43, 3);
    ASSERT_TRUE(s.f.engine.click("Bookmark_btn").ok());
    s.f.engine.run_frame();
    ASSERT_EQ(notes.bookmarks_in(place).size(), 1u);
    EXPECT_EQ(notes.bookmarks_in(place)[0].spot.value, 30) << "the verse at the top";
    EXPECT_EQ(s.f.engine.scene()->find_as<orv::engine::Button>("Bookmark_btn")->caption(), "Desmarcar");
    ASSERT_TRUE(s.f.engine.click("Bookmark_btn").ok());
    s.f.engine.run_frame();
    EXPECT_TRUE(notes.bookmarks_in(place).empty());

    auto& text = *s.f.engine.scene()->find_as<orv::engine::Label>("Bible_Text");
    orv::engine::TextSelection selection;
    // Offsets are stored from 0, so entry 4 is verse 5. Its plain text is "5 verso 5": skipping
    // the digit and the space gives v5 + 2, and the five letters of "verso" end at v5 + 7.
    const std::size_t v5 = view.verse_offsets()[4];
    selection.select({v5 + 2, v5 + 7}); // "verso" of verse 5
    text.set_selection(selection);
    // Gives the view a frame with the new selection before the buttons are pressed.
    s.f.engine.run_frame();
    ASSERT_TRUE(s.f.engine.click("Bookmark_btn").ok());
    ASSERT_TRUE(s.f.engine.click("Pink_btn").ok());
    s.f.engine.run_frame();
    // Verse 30 is the one the link scrolled to, so a bookmark on 5 shows that the selection takes
    // precedence.
    EXPECT_EQ(notes.bookmarks_in(place)[0].spot.value, 5);
    // The highlight comes second although verse 5 stands before verse 30: marks are listed with
    // those of the reference first and the highlights after them, not by position.
    const auto& marks = text.marks();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].role, "verse_mark");
    EXPECT_EQ(marks[1], (orv::engine::TextMark{v5 + 2, v5 + 7, "highlight_pink"}));
}

} // namespace
} // namespace Kestrum
