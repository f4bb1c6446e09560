/*
 * Drives the lesson list screen through a fixture that stores documents, taps widgets, moves
 * engine time and the clock, then reads widgets, shared state, logs and device reports. Stored
 * lessons flow into numbered slots of a state that outlives the screen; rows display those slots,
 * and a tap copies one slot's day readings for the reader. Book choice and seeded state must be
 * set before the screen opens, because its start copies or resets them. Stored changes need frames
 * to run before their effects are checked. Slots, days and rows count from 1, so element 0 stays
 * unfilled by lessons.
 */
#include "lesson_list_fixture.h"

#include "app/lessons/lesson_texts.h"
#include "app/screens/scene_names.h"
#include "platform/device/manual_clock.h"
#include "platform/images/jpeg.h"
#include "support/loopback_server.h"
#include "support/succeeded.h"

#include <gmock/gmock.h>

#include <filesystem>

using namespace orv;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Both texts are compared exactly with what the rows show. The title also serves as the slot's
// stored value, which is how later tests recognise a slot that no document has filled.
const std::string no_connection_title = "Sem conexão com a internet";
const std::string no_connection_description = "Por favor, verifique sua conexão e tente de novo!";

// A lesson whose 24 day fields say which day and field they are ("segunda_titulo 2").
platform::docs::Map full_lesson(long long id)
{
    // The result has 26 fields: title and date for the row, plus 8 days of 3 fields. Since each
    // day value carries its own field name and the lesson id, a swapped day, column or lesson
    // shows up in the failed comparison.
    platform::docs::Map fields{{"a_titulo_da_licao", "Título " + std::to_string(id)},
                               {"a_data_da_licao", "Data " + std::to_string(id)}};
    // Days run from 1 to 8, matching the indices of the day arrays read after a tap. Day 1 is the
    // sabado fields and day 8 the cartaM fields, so starting at 0 would shift the whole week.
    for (int day = 1; day <= 8; ++day)
        for (auto name : {app::schema::lesson_day_fields[day].dates, app::schema::lesson_day_fields[day].title,
                          app::schema::lesson_day_fields[day].body})
            fields[std::string(name)] = std::string(name) + " " + std::to_string(id);
    return fields;
}

} // namespace

// State is seeded before the screen opens to tell apart what its start resets, copies or leaves
// alone. Titles of all fourteen slots are reset, whereas of the two seeded cover links only
// element 13 is emptied.
TEST(LessonListStart, ShowsPlaceholdersCopiesTheBookAndClearsOnlyTheThirteenthCoverLink)
{
    test::LessonListFixture f;
    f.choose_book(3, "titulo do livro3", "Abril, Maio, Junho 2020");
    f.books().Donate_Link = "https://doar.example/orvessa";
    // What an earlier visit left behind.
    f.lessons().Lesson_img_link_array[12] = "https://covers.example/12.jpg";
    // Elements 12 and 13 are seeded side by side so that clearing one too many, or the wrong
    // neighbour, would fail one of the two link checks below.
    f.lessons().Lesson_img_link_array[13] = "https://covers.example/13.jpg";
    f.lessons().Lesson_Title[5] = "de outra visita";

    auto& screen = f.open_screen();
    const auto& g = f.lessons();
    EXPECT_FALSE(g.Lesson_img_link_array[13].has_value());
    EXPECT_EQ(g.Lesson_img_link_array[12], "https://covers.example/12.jpg");
    for (int n = 1; n <= 14; ++n) {
        EXPECT_EQ(g.Lesson_Title[n], no_connection_title) << n;
        EXPECT_EQ(f.text("Lesson" + std::to_string(n) + "_Title_txt"), no_connection_title) << n;
        EXPECT_EQ(f.text("Lesson" + std::to_string(n) + "_Discription_txt"), no_connection_description) << n;
    }
    EXPECT_EQ(g.selected_id_livro, 3);
    EXPECT_EQ(g.image_name, "capa_livro3_licao");
    EXPECT_EQ(g.Donate_Link, "https://doar.example/orvessa");
    EXPECT_EQ(g.App_Persistent_Path, f.services().data_folder.string());
    // The day placeholders differ from the row texts: the date ends in a space and the body has a
    // double space and four exclamation marks. The comparison is exact, so tidying these strings
    // on one side alone breaks it.
    for (int day = 1; day <= 8; ++day) {
        EXPECT_EQ(g.days.dates[day], "Erro ");
        EXPECT_EQ(g.days.bodies[day], "Por favor,  verifique sua conexão com a internet e tente de novo!!!! ");
        EXPECT_EQ(g.days.titles[day], "Sem conexão com a internet");
    }
    EXPECT_EQ(f.text("Lesson_app_Title_txt"), "<b>titulo do livro3</b>\nAbril, Maio, Junho 2020");
    EXPECT_EQ(f.text("Back_btn_txt"), "Voltar");
    EXPECT_FALSE(f.shown("Bible_StartUP_Panel"));
    EXPECT_FALSE(f.shown("PDF_Viewer"));
    EXPECT_FALSE(f.shown("Save_days_of_week_btn"));
    EXPECT_EQ(screen.Lesson_formate, "");

    // The first index must be at least 0 and each later one strictly greater, so a single check
    // against 0 proves that all four lines were logged as well as their order.
    const long id_line = f.log_index("leso734 selected_id_livro: 3");
    const long title_line = f.log_index("leso734 titulo_do_livro: titulo do livro3");
    const long quarter_line = f.log_index("leso734 trimestre: Abril, Maio, Junho 2020");
    const long donate_line = f.log_index("leso734 Donate_Link: https://doar.example/orvessa");
    ASSERT_GE(id_line, 0);
    EXPECT_LT(id_line, title_line);
    EXPECT_LT(title_line, quarter_line);
    EXPECT_LT(quarter_line, donate_line);
    EXPECT_FALSE(f.log.contains("Error "));

    // The connectivity probe's first answer comes four seconds after the start.
    f.application->reachability().set_override(false);
    // Waiting 3.9 seconds without the line and then at most 0.5 more places the probe's answer
    // between 3.9 and 4.4 seconds. An immediate probe would fail the first check, a much slower
    // one the second.
    EXPECT_FALSE(f.engine.run_until([&] { return f.log.contains("No internet access"); }, 3.9));
    EXPECT_TRUE(f.run_until_log("No internet access", 0.5));
}

TEST(LessonListLoading, FillsSlotsInLessonIdOrderAndNeverClears)
{
    test::LessonListFixture f;
    f.choose_book(3);
    auto& screen = f.open_screen();
    // Fields passed in more replace the defaults of the same name, so lesson 9 keeps its title
    // "L9" but its date "D9" gives way to the number 20240330.
    auto lesson = [&](long long id, platform::docs::Map more = {}) {
        platform::docs::Map fields{{"a_titulo_da_licao", "L" + std::to_string(id)},
                                   {"a_data_da_licao", "D" + std::to_string(id)}};
        for (auto& [name, value] : more)
            fields.insert_or_assign(name, std::move(value));
        f.put_lesson(3, id, std::move(fields));
    };
    // Ids are stored out of order and with gaps on purpose: 5, 1, 9 must land in slots 1, 2, 3 as
    // L1, L5, L9. A slot number is therefore a position in id order, not the lesson's id.
    lesson(5);
    lesson(1, {{"a_img_capa_jpg_url", "https://covers.example/1.jpg"}});
    lesson(9, {{"a_data_da_licao", 20240330}, {"segunda_titulo", "Segunda 9"}, {"desconhecido", "x"}});
    // A lesson of another book stays out.
    f.put_lesson(4, 2, {{"a_titulo_da_licao", "outro livro"}});
    f.engine.run_frames(2);

    const auto& g = f.lessons();
    EXPECT_EQ(g.Lesson_Title[1], "L1");
    EXPECT_EQ(g.Lesson_Title[2], "L5");
    EXPECT_EQ(g.Lesson_Title[3], "L9");
    EXPECT_EQ(g.Lesson_Discription[3], "20240330") << "a whole number reads as its decimal text";
    EXPECT_EQ(screen.segunda_titulo_licao[3], "Segunda 9");
    EXPECT_EQ(g.Lesson_img_link_array[1], "https://covers.example/1.jpg");
    EXPECT_EQ(g.Lesson_Title[4], no_connection_title);
    EXPECT_EQ(f.text("Lesson2_Title_txt"), "L5");
    EXPECT_EQ(f.text("Lesson3_Discription_txt"), "20240330");
    EXPECT_TRUE(f.log.contains("Document data for licao9 document:"));
    EXPECT_TRUE(f.log.contains("desconhecido: x"));
    EXPECT_TRUE(f.log.contains("ledt43 contador Newline to separate entries"));

    // Deleting lesson 1 moves the others up; the last slot filled before keeps its texts, and a
    // document without a cover link leaves that slot's link as it was.
    ASSERT_TRUE(test::succeeded(f.services().docs.remove_now(app::schema::lesson_document(3, 1))));
    f.engine.run_frames(2);
    // The slots go from L1, L5, L9 to L5, L9, L9: two documents rewrite slots 1 and 2, and nothing
    // touches slot 3. Slot 1 now pairs lesson 5's title with lesson 1's cover link.
    EXPECT_EQ(g.Lesson_Title[1], "L5");
    EXPECT_EQ(g.Lesson_Title[2], "L9");
    EXPECT_EQ(g.Lesson_Title[3], "L9");
    EXPECT_EQ(g.Lesson_Discription[2], "20240330");
    EXPECT_EQ(g.Lesson_Discription[3], "20240330");
    EXPECT_EQ(g.Lesson_img_link_array[1], "https://covers.example/1.jpg");
}

// Follows row 14 through its states in one session: shown with no lessons at all, hidden beside
// thirteen lessons, hidden for a blank fourteenth, and shown again once that lesson has a date.
TEST(LessonListLoading, TheFourteenthRowHidesForAnEmptyFourteenthLessonAndBesideLessonsWhileNeverFilled)
{
    test::LessonListFixture f;
    f.choose_book(7);
    f.open_screen();
    EXPECT_TRUE(f.shown("licao14_obj")) << "with nothing to show, every row keeps its placeholder";
    for (int id = 1; id <= 13; ++id)
        f.put_titled_lesson(7, id);
    f.engine.run_frames(2);
    EXPECT_EQ(f.lessons().Lesson_Title[13], "Lição 13 título");
    EXPECT_EQ(f.lessons().Lesson_Title[14], no_connection_title);
    EXPECT_FALSE(f.shown("licao14_obj")) << "a slot never filled says nothing of the connection beside lessons";

    // Empty strings do fill the slot: its title changes from the placeholder to "", as checked
    // further down. The row stays hidden, but now because title and date are both blank, not
    // because the slot was never filled.
    f.put_lesson(7, 14, {{"a_titulo_da_licao", ""}, {"a_data_da_licao", ""}});
    f.engine.run_frames(2);
    EXPECT_FALSE(f.shown("licao14_obj"));

    // A 15th document has no slot; the first fourteen stay as they are.
    f.put_titled_lesson(7, 15);
    f.engine.run_frames(2);
    EXPECT_EQ(f.lessons().Lesson_Title[14], "");
    EXPECT_FALSE(f.shown("licao14_obj"));
    // A fifteenth document must be passed over before its fields are logged or written, since the
    // slots end at 14. Neither its name nor an error may appear in the log.
    EXPECT_FALSE(f.log.contains("licao15"));
    EXPECT_FALSE(f.log.contains("Error "));

    // Only an empty title and an empty date together hide the row.
    f.put_lesson(7, 14, {{"a_titulo_da_licao", ""}, {"a_data_da_licao", "16 de junho"}});
    f.engine.run_frames(2);
    EXPECT_TRUE(f.shown("licao14_obj"));
}

// The lesson state survives the scene change, so a listener left behind would write "depois" into
// slot 1. The check before the change proves that the listener worked while the screen was open.
TEST(LessonListLoading, ListensNoMoreOnceTheScreenIsGone)
{
    test::LessonListFixture f;
    f.choose_book(2);
    f.open_screen();
    f.put_titled_lesson(2, 1);
    f.engine.run_frames(2);
    ASSERT_EQ(f.lessons().Lesson_Title[1], "Lição 1 título");

    ASSERT_TRUE(test::succeeded(f.engine.load_scene_now("Cloud_Sample")));
    f.put_lesson(2, 1, {{"a_titulo_da_licao", "depois"}});
    f.engine.run_frames(3);
    EXPECT_EQ(f.lessons().Lesson_Title[1], "Lição 1 título");
    EXPECT_FALSE(f.device_reports("ad").empty());
    EXPECT_EQ(f.device_reports("ad").back().value("action", ""), "destroy");
}

TEST(LessonListDisplay, AnUpdateDueOverwritesEveryRowAndLeadsToTheStore)
{
    // The configuration supplies both the address opened by the update and the site name that ends
    // each row's description, so each can be traced to its own setting.
    test::LessonListFixture f(R"({"share_link_url": "https://orvessa.example/abre/app",
                                  "site_display_text": "orvessa.example"})");
    f.choose_book(1);
    // The published version has to be in place before the screen opens. Here it counts as newer
    // than the running app, which sets Should_Update and makes the rows show the update notice in
    // place of the lesson texts.
    f.books().App_Version_Cloud = "2.1.8";
    auto& screen = f.open_screen();
    f.put_lesson(1, 1, full_lesson(1));
    f.engine.run_frames(2);
    for (int n = 1; n <= 14; ++n) {
        EXPECT_EQ(f.text("Lesson" + std::to_string(n) + "_Title_txt"), "ATUALIZAÇÃO OBRIGATÓRIA!") << n;
        EXPECT_EQ(f.text("Lesson" + std::to_string(n) + "_Discription_txt"), "Baixar no nosso site orvessa.example");
    }
    EXPECT_EQ(f.lessons().Lesson_Title[1], "Título 1") << "the slots keep the lessons";
    EXPECT_EQ(f.text("Lesson_app_Title_txt"), "<b>titulo</b>\ntrimestre");
    EXPECT_TRUE(screen.Should_Update);

    // With an update due, one tap on a lesson does two things: it opens the store address and
    // still shows the format panel. The update button then adds a second report, hence the count
    // of 2.
    f.click("Lesson1_btn");
    ASSERT_EQ(f.device_reports("open_url").size(), 1u);
    EXPECT_EQ(f.device_reports("open_url")[0]["url"], "https://orvessa.example/abre/app");
    EXPECT_TRUE(f.shown("Lesson_formate_Panel")) << "opening goes on";
    f.click("Update_btn");
    EXPECT_EQ(f.device_reports("open_url").size(), 2u);
}

TEST(LessonListDisplay, NoUpdateIsDueWithoutANewerPublishedVersion)
{
    test::LessonListFixture f;
    auto& screen = f.open_screen();
    EXPECT_FALSE(screen.Should_Update);
    EXPECT_EQ(f.text("Lesson1_Title_txt"), no_connection_title);
    // The header is the title in bold tags, a line break and the quarter. With both empty, the
    // tags and the line break remain.
    EXPECT_EQ(f.text("Lesson_app_Title_txt"), "<b></b>\n") << "no book chosen";
    f.click("Update_btn");
    f.click("Lesson1_btn");
    EXPECT_TRUE(f.device_reports("open_url").empty());
}

// Both lessons carry all their day fields, so the second tap has to replace every one of the 24
// values left by the first.
TEST(LessonOpening, CopiesTheEightReadingsOfTheTappedSlot)
{
    test::LessonListFixture f;
    f.choose_book(3);
    auto& screen = f.open_screen();
    f.put_lesson(3, 1, full_lesson(1));
    f.put_lesson(3, 2, full_lesson(2));
    f.engine.run_frames(2);

    f.click("Lesson1_btn");
    const auto& days = f.lessons().days;
    EXPECT_EQ(days.dates[1], "sabado_dia_mes 1");
    EXPECT_EQ(days.dates[3], "segunda_dia_mes 1") << "day 3 is Monday";
    EXPECT_EQ(days.dates[4], "terca_dia_mes 1");
    EXPECT_EQ(days.bodies[7], "sexta_texto_licao 1");
    EXPECT_EQ(days.bodies[8], "cartaM_texto 1");
    EXPECT_EQ(days.titles[8], "cartaM_titulo 1");
    EXPECT_EQ(f.lessons().selected_Lesson, 1);
    EXPECT_EQ(screen.Download_title_txt, "A Lição 1 está a ser baixada");
    EXPECT_TRUE(f.shown("Lesson_formate_Panel"));
    EXPECT_EQ(f.text("Lesson_formate_lesson_txt"), "Lição 1: Título 1") << "the panel names its lesson";
    EXPECT_TRUE(f.log.contains("Open Lesson Clicked\nselected_Lesson 1"));

    f.click("Lesson2_btn");
    // Lesson 2's values end in " 2" and lesson 1's in " 1", so any reading left over from the
    // first tap fails here.
    for (int day = 1; day <= 8; ++day) {
        EXPECT_THAT(*days.dates[day], HasSubstr(" 2"));
        EXPECT_THAT(*days.titles[day], HasSubstr(" 2"));
        EXPECT_THAT(*days.bodies[day], HasSubstr(" 2"));
    }
    // A slot no document filled hands the reader nothing at all. Its row is hidden beside the
    // lessons on show, so the tap goes to the handler itself.
    EXPECT_FALSE(f.shown("licao5_obj"));
    screen.open_Lesson(5);
    // An unfilled slot empties the day values instead of leaving the "Erro " placeholders set at
    // the start or lesson 2's readings. The panel heading, by contrast, uses the slot's title,
    // which still holds the placeholder.
    EXPECT_FALSE(days.dates[1].has_value());
    EXPECT_FALSE(days.bodies[8].has_value());
    EXPECT_EQ(f.lessons().selected_Lesson, 5);
    EXPECT_EQ(f.text("Lesson_formate_lesson_txt"), "Lição 5: " + no_connection_title) << "as its row says";
    EXPECT_EQ(app::lessons::format_panel_heading(7, std::nullopt), "Lição 7");
    EXPECT_EQ(app::lessons::format_panel_heading(7, ""), "Lição 7");
    EXPECT_EQ(app::lessons::format_panel_heading(7, "Lição 7: A paz"), "Lição 7: A paz") << "not said twice";
    // "Lição 70 anos" also starts with "Lição 7", but the digit that follows makes it a different
    // number. A plain prefix test would drop the heading's own number here.
    EXPECT_EQ(app::lessons::format_panel_heading(7, "Lição 70 anos"), "Lição 7: Lição 70 anos");
}

TEST(LessonOpening, TheTextEditionShowsThreeSecondsOfProgressThenLoadsTheReader)
{
    test::LessonListFixture f;
    f.choose_book(3);
    auto& screen = f.open_screen();
    // No lesson is stored, so the rows keep their placeholders and lesson 4 can be tapped. The
    // download panel does not depend on a filled slot.
    f.click("Lesson4_btn");
    f.click("PADRAO_btn");
    EXPECT_TRUE(f.shown("Downloading_Panel"));
    EXPECT_FALSE(f.shown("Lesson_formate_Panel"));
    EXPECT_EQ(screen.Lesson_formate, "PADRAO");
    EXPECT_EQ(f.text("Progress_percentage_Counter_txt_TMP"), "0% Concluído");

    int last = 0, frames = 0;
    // The 400-frame limit ends the loop if the reader never loads. The scene is checked again
    // right after each frame because the list's widgets must not be read once the reader has
    // replaced it.
    while (f.engine.scene_name() == "Lessons_List" && frames < 400) {
        f.engine.run_frame();
        ++frames;
        if (f.engine.scene_name() != "Lessons_List")
            break;
        const std::string shown = f.text("Progress_percentage_Counter_txt_TMP");
        // The conversion reads the leading digits and stops at the percent sign, so the whole text
        // is rebuilt and compared to cover the rest of it.
        const int percent = std::stoi(shown);
        EXPECT_EQ(shown, std::to_string(percent) + "% Concluído");
        EXPECT_GE(percent, last);
        // Three seconds over about 180 frames is roughly 0.56 percent a frame, so the whole number
        // shown can rise by at most 1 between frames and must not fall.
        EXPECT_LE(percent - last, 1);
        last = percent;
        EXPECT_EQ(f.text("Download_title_txt_TMP"), "Baixando Lição 4");
    }
    EXPECT_EQ(f.engine.scene_name(), "Lesson_Body_Contents");
    EXPECT_EQ(last, 99) << "the reader loads on the first frame that shows 100";
    EXPECT_NEAR(frames, 180, 2);
}

TEST(LessonOpening, OneLongFrameClampsTheBarAndLoadsTheReader)
{
    test::LessonListFixture f;
    f.open_screen();
    f.click("Lesson1_btn");
    f.click("PADRAO_btn");
    // Four seconds in a single frame overshoots the three-second bar. Progress must stop at its
    // end and the reader must still load on that same frame, without an exact hit on 100 percent.
    f.engine.set_delta_time(4.0);
    f.engine.run_frame();
    EXPECT_EQ(f.engine.scene_name(), "Lesson_Body_Contents");
}

TEST(LessonOpening, BackWithinThreeSecondsKeepsTheList)
{
    test::LessonListFixture f;
    auto& screen = f.open_screen();
    f.click("Lesson1_btn");
    f.click("PADRAO_btn");
    f.engine.run_frames(60);
    f.engine.input().set_back_key(true);
    f.engine.run_frame();
    f.engine.input().set_back_key(false);
    EXPECT_FALSE(f.shown("Downloading_Panel"));
    EXPECT_EQ(screen.Lesson_formate, "");
    // At 60 frames a second, the key is pressed after about one second and these 300 frames add
    // five, well past the two that remained. The bar still reaches 3.0 seconds, so going back
    // cancels the loading of the reader, not the timer.
    f.engine.run_frames(300);
    EXPECT_EQ(f.engine.scene_name(), "Lessons_List");
    EXPECT_GE(f.widget<engine::Slider>("Progress_bar_Slider").value(), 3.0) << "the bar fills on behind the panel";
}

TEST(LessonListBackKey, ClosesWhatIsOpenFirstThenGoesToTheBooks)
{
    struct Case {
        const char* what;
        const char* open; // widget to show before the key, or nullptr
    };
    const Case cases[] = {
        {"format panel", "Lesson_formate_Panel"},
        {"download panel", "Downloading_Panel"},
        {"Bible start panel", "Bible_StartUP_Panel"},
        {"PDF viewer", "PDF_Viewer"},
        {"nothing open", nullptr},
    };
    // Each case gets a fresh fixture, as the key ends in a scene change. It is never released, so
    // with a panel open the first frame closes the panel and the second leaves, while with nothing
    // open one frame is enough.
    for (const Case& c : cases) {
        test::LessonListFixture f;
        f.open_screen();
        if (c.open)
            f.widget(c.open).set_active(true);
        f.engine.input().set_back_key(true);
        f.engine.run_frame();
        if (c.open) {
            EXPECT_EQ(f.engine.scene_name(), "Lessons_List") << c.what;
            EXPECT_FALSE(f.shown(c.open)) << c.what;
            // Still held on the next frame: nothing is open any more.
            f.engine.run_frame();
        }
        EXPECT_EQ(f.engine.scene_name(), "Book_List") << c.what;
    }
}

TEST(LessonListButtons, BackToBookListOnlyLogsAndOpenLivrosLeaves)
{
    test::LessonListFixture f;
    f.open_screen();
    f.click("Book_List_btn");
    f.engine.run_frame();
    // Tapping a lesson logs a text with this same beginning, so the line alone does not prove that
    // a lesson was opened.
    EXPECT_TRUE(f.log.contains("Open Lesson Clicked"));
    EXPECT_EQ(f.engine.scene_name(), "Lessons_List");
    f.click("Back_btn");
    f.engine.run_frame();
    EXPECT_EQ(f.engine.scene_name(), "Book_List");
}

TEST(LessonListSharing, SharesTheSelectedLessonAndNothingBeforeATap)
{
    test::LessonListFixture f(R"({"share_link_url": "https://orvessa.example/abre/app"})");
    f.choose_book(3);
    f.open_screen();
    f.click("Share_btn");
    f.engine.run_frames(2);
    EXPECT_TRUE(f.device_reports("share").empty());

    // Lessons 1 and 2 are needed for lesson 3 to reach slot 3: slots fill in id order without
    // gaps, so alone it would take slot 1.
    f.put_lesson(3, 1, {{"a_titulo_da_licao", "A"}});
    f.put_lesson(3, 2, {{"a_titulo_da_licao", "B"}});
    f.put_lesson(3, 3, {{"a_titulo_da_licao", "O amor de Deus"}});
    f.engine.run_frames(2);
    f.click("Lesson3_btn");
    f.click("Share_Lesson_btn");
    f.engine.run_frames(2);
    const auto shares = f.device_reports("share");
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0]["text"], "Lição 3 - O amor de Deus\n\nhttps://orvessa.example/abre/app");

    // A title without a value (stored as null, or element 0, which no lesson fills) is left out
    // of the text; the lesson is shared all the same.
    f.put_lesson(3, 2, {{"a_titulo_da_licao", nullptr}});
    f.engine.run_frames(2);
    f.click("Lesson2_btn");
    f.click("Share_Lesson_btn");
    f.engine.run_frames(2);
    // Slot 0 has no row to tap, so the handler is called directly. Zero still counts as a
    // selection and is shared as "Lição 0 - ", unlike the state before any tap, which shares
    // nothing.
    f.screen().open_Lesson(0);
    f.click("Share_btn");
    f.engine.run_frames(2);
    const auto more = f.device_reports("share");
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[1]["text"], "Lição 2 - \n\nhttps://orvessa.example/abre/app");
    EXPECT_EQ(more[2]["text"], "Lição 0 - \n\nhttps://orvessa.example/abre/app");
}

TEST(DayContentWriter, WritesTheSameRecordForEveryBookAndKeepsOtherFields)
{
    test::LessonListFixture f(R"({"editor_tools": true})");
    const auto record = app::schema::day_content_record(4);
    ASSERT_TRUE(f.services().docs.set_now(record, {{"outro", "fica"}, {"Day1_dates", "antigo"}},
                                          platform::docs::SetMode::Overwrite));
    f.choose_book(2);
    f.open_screen();
    f.click("Lesson4_btn");
    ASSERT_TRUE(f.shown("Save_days_of_week_btn"));
    f.click("Save_days_of_week_btn");
    f.engine.run_frames(2);
    auto first = f.services().docs.get_now(record);
    ASSERT_TRUE(test::succeeded(first));
    // The count is 8 days of 3 fields, 24, plus the seeded "outro". Day1_dates was there already
    // and is replaced, so it adds nothing; a write that discarded the old record would leave 24.
    EXPECT_EQ(first->fields.size(), 25u);
    EXPECT_EQ(first->fields.at("outro").text(), "fica");
    EXPECT_EQ(first->fields.at("Day1_dates").text(), "Sábado à tarde");
    EXPECT_EQ(first->fields.at("Day4_dates").text(), "Lição 4");

    // Book 9 writes the same record, with the same contents.
    f.screen().save_insert_days_of_week_cloud(9, 4);
    f.engine.run_frames(2);
    auto second = f.services().docs.get_now(record);
    ASSERT_TRUE(test::succeeded(second));
    EXPECT_EQ(second->fields, first->fields);
}

TEST(DayContentWriter, IsHiddenFromUsersAndFailsWithCode5BeforeTheScreenStarts)
{
    test::LessonListFixture f;
    f.open_screen();
    f.click("Lesson4_btn");
    EXPECT_FALSE(f.engine.click("Save_days_of_week_btn")) << "only editors see the control";

    // This object is built directly and never started as a screen. The log is emptied first so
    // that the error found can only come from this call, and the record must still not exist
    // afterwards.
    app::Lessons_List_scripts unstarted(f.services());
    f.log.clear();
    unstarted.save_insert_days_of_week_cloud(2, 4);
    EXPECT_TRUE(f.log.contains("Error 5: "));
    f.engine.run_frames(2);
    EXPECT_FALSE(f.services().docs.get_now(app::schema::day_content_record(4))->exists);
}

TEST(LessonListCovers, OnceLessonThirteenIsKnownEachCoverIsSavedUnderTheBooksPrefixAndShown)
{
    test::LoopbackServer server;
    engine::Texture picture;
    // The width of 16 is the marker for a loaded cover: it differs from the 900 that the untouched
    // slot 14 reports and from the 0 used when there is no texture.
    picture.width = 16;
    picture.height = 8;
    picture.rgba.assign(16 * 8 * 4, 200);
    auto jpeg = platform::encode_jpeg(picture, 90);
    ASSERT_TRUE(jpeg);
    server.serve("/capa.jpg", std::string(jpeg->begin(), jpeg->end()), "image/jpeg");

    test::LessonListFixture f;
    f.choose_book(5);
    f.open_screen();
    // All thirteen lessons are stored because the covers wait for slot 13 to be known. They share
    // one address, yet the server must count at least 13 requests: each slot fetches its own copy.
    for (int id = 1; id <= 13; ++id)
        f.put_lesson(5, id, {{"a_titulo_da_licao", "L"}, {"a_img_capa_jpg_url", server.url("/capa.jpg")}});
    auto width = [&](int n) {
        const auto& t = f.widget<engine::RawImage>("Lesson" + std::to_string(n) + "_img_cover").texture();
        return t ? t->width : 0;
    };
    // Each picture is decoded on a worker once its file is saved, so the widgets fill in any order.
    auto all_shown = [&] {
        for (int n = 1; n <= 13; ++n)
            if (width(n) != 16)
                return false;
        return true;
    };
    ASSERT_TRUE(f.engine.run_until(all_shown, 5));
    EXPECT_TRUE(fs::exists(f.services().data_folder / "capa_livro5_licao1.jpg"));
    EXPECT_TRUE(fs::exists(f.services().data_folder / "capa_livro5_licao13.jpg"));
    EXPECT_EQ(width(1), 16);
    EXPECT_EQ(width(14), 900) << "no address, no picture";
    EXPECT_GE(server.hits("/capa.jpg"), 13u);
}

TEST(LessonListDisplay, MarksOnlyTheLessonWhoseWeekHoldsTheDevicesToday)
{
    test::LessonListFixture f;
    ASSERT_TRUE(test::succeeded(f.application->manual_clock()->set("2024-04-06T09:00:00-03:00")));
    // The clock is set before the screen opens. On 6 April lesson 1's week ended the day before
    // and lesson 2's begins, so being off by a day at either boundary would mark the wrong row.
    f.choose_book(3);
    auto& screen = f.open_screen();
    f.put_lesson(3, 1, {{"a_titulo_da_licao", "L1"}, {"a_data_da_licao", "30 de março a 5 de abril"}});
    f.put_lesson(3, 2, {{"a_titulo_da_licao", "L2"}, {"a_data_da_licao", "6 a 12 de abril"}});
    // A lesson whose week line is no date is read by its days' dates.
    f.put_lesson(3, 3,
                 {{"a_titulo_da_licao", "L3"},
                  {"a_data_da_licao", "Semana especial"},
                  {"sabado_dia_mes", "Sábado, 13 de abril"},
                  {"sexta_dia_mes", "Sexta, 19 de abril"}});
    f.engine.run_frames(2);
    EXPECT_EQ(screen.current_week_lesson(), 2);
    EXPECT_FALSE(f.shown("Lesson1_Semana_obj"));
    EXPECT_TRUE(f.shown("Lesson2_Semana_obj"));
    EXPECT_EQ(f.text("Lesson2_Semana_txt"), "Esta semana");
    EXPECT_FALSE(f.shown("Lesson3_Semana_obj"));

    // The mark follows the device's day, read in its own zone: 13 April has begun at UTC-3.
    ASSERT_TRUE(test::succeeded(f.application->manual_clock()->set("2024-04-13T00:30:00-03:00")));
    // No document changes here, only the clock, and one frame is enough to move the mark. It is
    // worked out again as frames run, not just when lessons arrive.
    f.engine.run_frames(1);
    EXPECT_FALSE(f.shown("Lesson2_Semana_obj"));
    EXPECT_TRUE(f.shown("Lesson3_Semana_obj"));

    // A day no lesson covers marks none.
    ASSERT_TRUE(test::succeeded(f.application->manual_clock()->set("2024-05-01T12:00:00-03:00")));
    f.engine.run_frames(1);
    // Zero means that no lesson matches, which is unambiguous because slots start at 1.
    EXPECT_EQ(screen.current_week_lesson(), 0);
    for (int n = 1; n <= 3; ++n)
        EXPECT_FALSE(f.shown("Lesson" + std::to_string(n) + "_Semana_obj")) << n;
}
