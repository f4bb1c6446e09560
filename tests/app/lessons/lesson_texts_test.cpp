/*
 * Checks the pure functions behind the lesson screens: whether a kept PDF is still fresh, file
 * names and addresses, progress percentages, the animated waiting text, the differences between
 * the two editions, and the record shown when a lesson is unavailable. No app, engine or clock is
 * started; times, zones and second counts are passed in as arguments. Most tests are tables whose
 * rows sit on either side of a boundary, and a failing row prints its input or description.
 */
#include "app/lessons/lesson_texts.h"

#include "platform/config/config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

using namespace orv;
using namespace orv::app::lessons;
using namespace std::chrono_literals;

namespace {

// Takes any duration that converts to milliseconds without loss, so ms(2h) is 7200000.
constexpr std::int64_t ms(std::chrono::milliseconds d) { return d.count(); }

// 2024-03-30T03:00:00Z: the update time of the copy a device last downloaded.
constexpr std::int64_t first_update_ms = 1711767600000;

} // namespace

// The two readings are in different zones on purpose: the copy's stamp is read in local time and
// the object's update in UTC, and they are then compared as bare wall-clock values. The copy
// therefore tolerates re-uploads up to five hours plus the zone offset after the first update.
TEST(PdfFreshness, ComparesTheCopysWallClockReadingWithTheUpdateReadInUtc)
{
    const auto first_update = platform::Instant(std::chrono::milliseconds(first_update_ms));
    // After a download the copy is stamped five hours after the update it came from.
    const auto stamped = first_update + 5h;
    struct Case {
        const char* what;
        std::chrono::seconds zone;
        std::int64_t object_update_ms;
        bool fresh;
    };
    // The stamp is 08:00Z. In UTC-3 it reads 05:00, so an update at 03:00 or 05:00 UTC leaves the
    // copy fresh, and one millisecond more does not. In UTC-8 it reads 00:00, already behind the
    // 03:00 update. In UTC+1 it reads 09:00, equal to an update six hours later.
    const Case cases[] = {
        {"object not updated since the copy, UTC-3", -3h, first_update_ms, true},
        {"re-upload 2 hours later, UTC-3: readings equal", -3h, first_update_ms + ms(2h), true},
        {"re-upload 2 hours and 1 ms later, UTC-3", -3h, first_update_ms + ms(2h) + 1, false},
        {"re-upload 6 hours later, UTC-3", -3h, first_update_ms + ms(6h), false},
        {"UTC-8 never counts a copy as fresh", -8h, first_update_ms, false},
        {"UTC+1 tolerates 6 hours", 1h, first_update_ms + ms(6h), true},
        {"UTC: 5 hours", 0s, first_update_ms + ms(5h), true},
    };
    for (const Case& c : cases) {
        const ClockReading local = local_reading(stamped, c.zone);
        EXPECT_EQ(local_copy_is_fresh(local, utc_reading(c.object_update_ms)), c.fresh) << c.what;
    }
    // Before the storage answers, the online time is preset to the local one: fresh.
    const ClockReading local = local_reading(stamped, -3h);
    EXPECT_TRUE(local_copy_is_fresh(local, local));
}

TEST(PdfFreshness, ReadingsPrintAsWallClockTexts)
{
    // The fraction has seven digits, so 123 ms prints as .1230000.
    EXPECT_EQ(format_reading(utc_reading(first_update_ms + 123)), "2024-03-30 03:00:00.1230000");
    EXPECT_EQ(format_reading(local_reading(platform::Instant(std::chrono::milliseconds(first_update_ms)), -3h)),
              "2024-03-30 00:00:00.0000000");
    EXPECT_EQ(format_reading(earliest_reading), "0001-01-01 00:00:00.0000000");
    // Times past what a reading can hold are read as the ends of the four-digit years, not wrapped.
    EXPECT_EQ(format_reading(utc_reading(std::numeric_limits<std::int64_t>::max())), "9999-12-31 23:59:59.9990000");
    EXPECT_EQ(format_reading(utc_reading(std::numeric_limits<std::int64_t>::min())), "0001-01-01 00:00:00.0000000");
    // The upper end keeps the precision of its source: six nines here, against three for the
    // millisecond input above.
    EXPECT_EQ(format_reading(local_reading(platform::Instant::max(), 0s)), "9999-12-31 23:59:59.9999990");
}

TEST(PdfAddresses, NameTheBookAndLessonAndKeepTheTokenOutOfReports)
{
    EXPECT_EQ(pdf_file_name(12, 3), "livro12_licao3.pdf");
    EXPECT_EQ(pdf_object_path(12, 3), "orvessa/livro12/licao_pdf/licao3.pdf");
    const std::string token = "3f9c2a71-58e4-4d0b-9a16-c2e7b05f4d83";
    const std::string address = pdf_public_address("storage.example", "licoes", token, 3, 7);
    // The slashes inside the object's path are escaped as %2F, which keeps the whole path a single
    // segment of the address.
    EXPECT_EQ(address, "https://storage.example/v0/b/licoes/o/orvessa%2Flivro3%2Flicao_pdf%2Flicao7.pdf"
                       "?alt=media&token=" + token);
    EXPECT_EQ(without_token(address),
              "https://storage.example/v0/b/licoes/o/orvessa%2Flivro3%2Flicao_pdf%2Flicao7.pdf?alt=media&token=hidden");
    // The token need not come last: its value is replaced up to the next ampersand and the
    // parameters after it stay.
    EXPECT_EQ(without_token("https://h/x?token=abc&alt=media"), "https://h/x?token=hidden&alt=media");
}

TEST(SimulatedProgress, DividesByThreeSecondsAndTruncates)
{
    struct Case {
        double bar;
        int percent;
    };
    // The bar runs from 0 to 3 and the percentage is cut, not rounded: 1.99 / 3 is 66.3 and gives
    // 66, 2.99 / 3 is 99.7 and gives 99. The value 0.03 sits exactly on the first step and must
    // not slip to 0 through floating-point error.
    const Case cases[] = {{0, 0}, {0.0299, 0}, {0.03, 1}, {1.0, 33}, {1.99, 66}, {2.0, 66}, {2.99, 99}, {3.0, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(simulated_percentage(c.bar), c.percent) << c.bar;
}

TEST(DownloadProgress, TruncatesAndSurvivesAnUnknownTotal)
{
    EXPECT_EQ(download_percentage(0, 200), 0);
    // 37.5 is cut to 37, and 99.5 below to 99, so 100 is not shown while bytes are still missing.
    EXPECT_EQ(download_percentage(75, 200), 37);
    EXPECT_EQ(download_percentage(199, 200), 99);
    EXPECT_EQ(download_percentage(200, 200), 100);
    // A total of 0 must be handled before the division.
    EXPECT_EQ(download_percentage(5000, 0), 0) << "no size announced";
}

TEST(AnimatedText, GrowsOneDotPerSecondAndRestartsAfterFive)
{
    struct Case {
        long long s;
        const char* text;
        bool restart;
    };
    // Both lines gain one dot per second. The restart flag is raised at 5 alone; at 6 and at 40
    // the text is empty and the flag is down, so a caller that skips second 5 gets no later signal
    // to start over.
    const Case cases[] = {
        {0, "Baixando\nLição 4", false},          {1, "Baixando.\nLição 4.", false},
        {2, "Baixando..\nLição 4..", false},      {3, "Baixando...\nLição 4...", false},
        {4, "Baixando....\nLição 4....", false},  {5, "Baixando.....\nLição 4.....", true},
        {6, "", false},                           {40, "", false},
    };
    for (const Case& c : cases) {
        const DotFrame f = dotted_text("Baixando", "Lição 4", "", c.s);
        EXPECT_EQ(f.text, c.text) << c.s;
        EXPECT_EQ(f.restart, c.restart) << c.s;
    }
}

TEST(Editions, HeaderNoticeAndUpdateLinkFollowTheEdition)
{
    const std::optional<std::string> title = "titulo do livro3", quarter = "Abril, Maio, Junho 2020";
    EXPECT_EQ(header_markup(false, title, quarter), "<b>titulo do livro3</b>\nAbril, Maio, Junho 2020");
    EXPECT_EQ(header_markup(true, title, quarter), "Abril, Maio, Junho 2020");
    // Absent texts count as empty ones, so the bold tags and the line break remain.
    EXPECT_EQ(header_markup(false, std::nullopt, std::nullopt), "<b></b>\n") << "no book chosen";
    EXPECT_EQ(header_markup(true, std::nullopt, std::nullopt), "");

    // Each setting gets a different value, so a function that picked the other edition's setting
    // would fail.
    platform::Config config;
    config.site_display_text = "orvessa.example";
    config.bible_site_display_text = "biblia.example";
    config.share_link_url = "https://orvessa.example/abre/app";
    config.bible_update_link_url = "https://biblia.example/abre/app";
    EXPECT_EQ(update_notice_description(false, config), "Baixar no nosso site orvessa.example");
    EXPECT_EQ(update_notice_description(true, config), "Baixar no nosso site biblia.example");
    EXPECT_EQ(update_link(false, config), "https://orvessa.example/abre/app");
    EXPECT_EQ(update_link(true, config), "https://biblia.example/abre/app");
    EXPECT_FALSE(shows_bible_startup_panel(false));
    EXPECT_TRUE(shows_bible_startup_panel(true));
}

TEST(DayContentRecord, AnnouncesTheLessonAsUnavailableInTwentyFourFields)
{
    const auto fields = unavailable_days_record(4);
    // Eight days with three fields each: dates, lesson_body and title.
    ASSERT_EQ(fields.size(), 24u);
    const std::string u = "Desculpe! Não foi possível Baixar esta Lição porque encontra-se indisponível, Estamos a "
                          "trabalhar para resolver este problema! \nCertifique-se que estas conectado a internet e "
                          "tente novamente.";
    const std::string t = "Desculpe! Lição indisponível";
    // Looks fields up with at, which throws on a missing name, so a misspelt key cannot pass as an
    // empty text.
    auto text = [&](const std::string& name) { return fields.at(name).text(); };
    EXPECT_EQ(text("Day1_dates"), "Sábado à tarde");
    for (int k = 2; k <= 7; ++k)
        EXPECT_EQ(text("Day" + std::to_string(k) + "_dates"), "Lição 4") << k;
    for (int k = 1; k <= 7; ++k)
        EXPECT_EQ(text("Day" + std::to_string(k) + "_lesson_body"), u) << k;
    for (int k = 1; k <= 6; ++k)
        EXPECT_EQ(text("Day" + std::to_string(k) + "_title"), t) << k;
    // Day 7 shares the body text of days 1 to 6 but has its own title; day 8 differs in all three
    // fields.
    EXPECT_EQ(text("Day7_title"), "Estudo Adicional");
    EXPECT_EQ(text("Day8_dates"), "Carta Missionária");
    EXPECT_EQ(text("Day8_lesson_body"),
              "Estamos a preparar este Testemunho! \nPor favor volte mais tarde, obrigado...");
    EXPECT_EQ(text("Day8_title"), "Estamos em manutenção");
    // A second lesson number shows that the text follows the argument.
    EXPECT_EQ(unavailable_days_record(11).at("Day3_dates").text(), "Lição 11");
}
