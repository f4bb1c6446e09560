#include "app/reader/lesson_body_content.h"

#include "../bible/bible_fixture.h"
#include "app/bible/bible_reader.h"
#include "app/notes/annotation_service.h"

#include "app/screens/scene_names.h"
#include "engine/text_measure.h"
#include "engine/widgets.h"
#include "platform/analytics/analytics.h"
#include "platform/config/config.h"
#include "platform/device/manual_clock.h"
#include "platform/images/jpeg.h"
#include "support/app_fixture.h"
#include "support/succeeded.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::app {
namespace {

using ::testing::HasSubstr;

// The real app with a lesson opened the way the lesson list leaves it: lesson 3 of book 5, whose
// day n reads "Data n", "Título n" and "Corpo n".
struct ReaderFixture {
    // Before the app, which still reports the banner's teardown while it goes.
    std::vector<nlohmann::json> device_lines;
    test::AppFixture f;

    explicit ReaderFixture(long long lesson = 3, const std::string& config = "{}") : f(config)
    {
        f.application->device_events().set_handler([this](const nlohmann::json& e) { device_lines.push_back(e); });
        f.services().analytics.set_collection_enabled(true);
        auto& lessons = f.services().state.Lessons_List_scripts;
        lessons.selected_Lesson = lesson;
        lessons.image_name = "capa_livro5_licao";
        lessons.App_Persistent_Path = f.application->data_folder().string();
        for (std::size_t n = 1; n <= 8; ++n) {
            lessons.days.dates[n] = "Data " + std::to_string(n);
            lessons.days.titles[n] = "Título " + std::to_string(n);
            lessons.days.bodies[n] = "Corpo " + std::to_string(n);
        }
        set_now("2024-04-03T10:00:00-03:00"); // a Wednesday: day 5
    }

    void set_now(const std::string& zoned) { ASSERT_TRUE(f.application->manual_clock()->set(zoned).ok()) << zoned; }

    // Loads the reader and runs its first frame (start, then the first update).
    Lesson_Body_Content& open()
    {
        auto loaded = f.engine.load_scene_now(std::string(scene_Lesson_Body_Contents));
        if (!loaded.ok())
            throw std::runtime_error(loaded.error());
        f.engine.run_frame();
        return reader();
    }

    Lesson_Body_Content& reader()
    {
        for (const auto& b : f.engine.scene()->behaviours())
            if (auto* r = dynamic_cast<Lesson_Body_Content*>(b.get()))
                return *r;
        throw std::runtime_error("no reader on the screen");
    }

    std::string text(const std::string& widget) { return f.engine.scene()->find_as<engine::Label>(widget)->text(); }
    engine::Scrollbar& scrollbar() { return *f.engine.scene()->find_as<engine::Scrollbar>("Scrollbar_Vertical"); }

    void click(const std::string& widget)
    {
        auto st = f.engine.click(widget);
        ASSERT_TRUE(st.ok()) << st.error();
        f.engine.run_frame();
    }

    int count(const std::string& device, const std::string& key, const std::string& value) const
    {
        int n = 0;
        for (const auto& e : device_lines)
            if (e.value("device", "") == device && e.value(key, "") == value)
                ++n;
        return n;
    }
};

std::string jpeg_of(int width)
{
    engine::Texture t;
    t.width = width;
    t.height = width;
    t.rgba.assign(static_cast<std::size_t>(width) * width * 4, 90);
    auto bytes = platform::encode_jpeg(t, 90);
    return std::string(bytes->begin(), bytes->end());
}

// A device whose calendar cannot be read.
class BrokenClock final : public platform::Clock {
public:
    platform::Instant now() const override { throw std::runtime_error("the device clock is not readable"); }
    std::chrono::seconds utc_offset_at(platform::Instant) const override { return std::chrono::seconds{0}; }
};

TEST(ReaderDayIndex, OpensOnTheReadingOfTheLocalWeekday)
{
    struct Case {
        const char* now;
        int day;
    };
    for (Case c : {
             Case{"2024-03-30T09:00:00-03:00", 1}, // Saturday
             Case{"2024-03-31T09:00:00-03:00", 2}, // Sunday
             Case{"2024-04-01T09:00:00-03:00", 3}, // Monday
             Case{"2024-04-02T09:00:00-03:00", 4}, // Tuesday
             Case{"2024-04-03T09:00:00-03:00", 5}, // Wednesday
             Case{"2024-04-04T09:00:00-03:00", 6}, // Thursday
             Case{"2024-04-05T09:00:00-03:00", 7}, // Friday
             // Only the local calendar date counts: already Saturday in UTC, still Friday here.
             Case{"2024-04-05T23:59:00-03:00", 7},
             Case{"2024-04-06T00:00:00-03:00", 1},
         }) {
        ReaderFixture r;
        r.set_now(c.now);
        auto& reader = r.open();
        EXPECT_EQ(reader.day_of_week, c.day) << c.now;
        EXPECT_EQ(r.text("Title_lesson_txt"), "Título " + std::to_string(c.day)) << c.now;
        EXPECT_TRUE(r.f.log.contains("day_of_week = " + std::to_string(c.day))) << c.now;
        EXPECT_TRUE(r.f.log.contains("get_day_of_week_NUMBER() = " + std::to_string(c.day))) << c.now;
    }
}

TEST(ReaderDayIndex, StaysOnTheOpeningReadingPastMidnight)
{
    ReaderFixture r;
    r.set_now("2024-04-05T23:59:30-03:00");
    auto& reader = r.open();
    r.f.engine.run_until([] { return false; }, 120); // two minutes of device time
    EXPECT_EQ(reader.day_of_week, 7);
    EXPECT_EQ(r.text("Title_lesson_txt"), "Título 7");
    EXPECT_EQ(reader.get_day_of_week_NUMBER(), 1) << "the device is on Saturday by now";
}

TEST(ReaderDayIndex, AnUnreadableDateGivesEightyAndIsLogged)
{
    test::AppFixture f;
    EXPECT_EQ(day_index_of_weekday(std::chrono::weekday{9}), 80);
    BrokenClock broken;
    EXPECT_EQ(today_day_index(broken), 80);
    EXPECT_TRUE(f.log.contains("Error 2: the device clock is not readable"));
}

TEST(ReaderDayIndex, AfterAnUnreadableDateNothingIsShownAndOneStepForwardShowsTheLetter)
{
    ReaderFixture r;
    BrokenClock broken;
    Services s = r.f.services();
    Services with_broken_clock{s.config, s.data_folder, s.state, broken, s.reachability, s.running_platform,
                               s.url_opener, s.quit, s.device, s.analytics, s.auth, s.docs, s.http, s.storage,
                               s.ads, s.share, s.dialogs, s.workers, s.notifications};
    with_broken_clock.notes = s.notes;
    with_broken_clock.search = s.search;
    r.f.engine.register_behaviour("Lesson_Body_Content", [&](const nlohmann::json&) {
        return std::make_unique<Lesson_Body_Content>(with_broken_clock);
    });
    auto& reader = r.open();
    EXPECT_EQ(reader.day_of_week, 80);
    EXPECT_EQ(r.text("Title_lesson_txt"), "");
    EXPECT_EQ(r.text("Body_txt"), "");
    EXPECT_TRUE(r.f.log.contains("Error 2: the device clock is not readable"));
    EXPECT_TRUE(r.f.log.contains("Error 2: day index 80 is outside the day tables"));
    EXPECT_TRUE(r.f.log.contains("get_day_of_week_NUMBER() = 80")) << "the start carries on to its end";
    EXPECT_EQ(r.text("Day_marker_txt"), "") << "no reading is on show";

    EXPECT_FALSE(r.f.engine.scene()->find("Prev_day_btn")->muted());
    EXPECT_FALSE(r.f.engine.scene()->find("Next_day_btn")->muted()) << "the way to the letter looks open";
    r.click("Next_day_btn");
    EXPECT_EQ(reader.day_of_week, 8);
    EXPECT_EQ(r.text("Body_txt"), "Corpo 8");
}

TEST(ReaderReading, AFailureKeepsWhatWasSetBeforeIt)
{
    struct Case {
        const char* what;
        int day;
        bool body_none;
        const char* date;
        const char* title;
        const char* error;
    };
    // The reader opens on Wednesday (day 5), so "Data 5" / "Título 5" / "Corpo 5" are the old texts.
    for (Case c : {
             Case{"day without a body", 2, true, "Data 2", "Título 2", "Error 2: the text of day 2 is none"},
             Case{"index 0", 0, false, "Data 5", "Título 5", "Error 2: day index 0 is outside the day tables"},
             Case{"index 9", 9, false, "Data 5", "Título 5", "Error 2: day index 9 is outside the day tables"},
             Case{"index 80", 80, false, "Data 5", "Título 5", "Error 2: day index 80 is outside the day tables"},
         }) {
        ReaderFixture r;
        if (c.body_none)
            r.f.services().state.Lessons_List_scripts.days.bodies[static_cast<std::size_t>(c.day)].reset();
        auto& reader = r.open();
        reader.get_daily_of_week_lesson(c.day);
        EXPECT_EQ(r.text("Date_txt"), c.date) << c.what;
        EXPECT_EQ(r.text("Title_lesson_txt"), c.title) << c.what;
        EXPECT_EQ(r.text("Body_txt"), "Corpo 5") << c.what;
        EXPECT_TRUE(r.f.log.contains(c.error)) << c.what;
        EXPECT_EQ(reader.day_of_week, 5) << c.what;
    }
}

TEST(ReaderReading, ADayWithoutDateOrHeadingShowsThemEmpty)
{
    ReaderFixture r;
    auto& days = r.f.services().state.Lessons_List_scripts.days;
    days.dates[5].reset();
    days.titles[5].reset();
    r.open();
    EXPECT_EQ(r.text("Date_txt"), "");
    EXPECT_EQ(r.text("Title_lesson_txt"), "");
    EXPECT_EQ(r.text("Body_txt"), "Corpo 5");
    EXPECT_FALSE(r.f.log.contains("Error 2: "));
}

TEST(ReaderReading, BackslashNBecomesALineBreakAndRealBreaksStay)
{
    struct Case {
        const char* body;
        const char* shown;
    };
    for (Case c : {
             Case{R"(Leia Mateus 5.\nOre.)", "Leia Mateus 5.\nOre."},
             Case{"linha 1\nlinha 2", "linha 1\nlinha 2"},
             Case{R"(\n\nfim\n)", "\n\nfim\n"},
             Case{R"(C:\\novo)", "C:\\\novo"}, // the second backslash and the n form the sequence
             Case{R"(barra no fim \)", R"(barra no fim \)"},
             Case{R"(\t e \N ficam)", R"(\t e \N ficam)"},
         }) {
        EXPECT_EQ(replace_escaped_line_breaks(c.body), c.shown) << c.body;
    }

    ReaderFixture r;
    r.f.services().state.Lessons_List_scripts.days.bodies[5] = R"(<b>Sábado à tarde</b>\nLeia Mateus 5.)";
    r.open();
    EXPECT_EQ(r.text("Body_txt"), "<b>Sábado à tarde</b>\nLeia <link=biblia:40/5>Mateus 5</link>.");
    auto& body = *r.f.engine.scene()->find_as<engine::RichLabel>("Body_txt");
    EXPECT_EQ(plain_text(body.runs()), "Sábado à tarde\nLeia Mateus 5.");
}

TEST(ReaderSteps, ForwardToTheLetterAndBackToTheSabbathWithoutWrapping)
{
    ReaderFixture r;
    r.set_now("2024-04-05T09:00:00-03:00"); // Friday
    auto& reader = r.open();
    ASSERT_EQ(reader.day_of_week, 7);

    r.scrollbar().set_value(0.25);
    r.click("Next_day_btn");
    EXPECT_EQ(r.scrollbar().value(), 1.0) << "each step starts at the top";
    EXPECT_EQ(reader.day_of_week, 8);
    EXPECT_EQ(r.text("Date_txt"), "Data 8");
    EXPECT_EQ(r.text("Title_lesson_txt"), "Título 8");
    EXPECT_EQ(r.text("Body_txt"), "Corpo 8");
    EXPECT_EQ(r.count("analytics", "name", "Carta_Missionaria"), 1);
    EXPECT_TRUE(r.f.log.contains("Carta_Missionaria"));

    // The last day: the button looks spent, and a click stays on the letter and counts it again.
    EXPECT_TRUE(r.f.engine.scene()->find("Next_day_btn")->muted());
    EXPECT_FALSE(r.f.engine.scene()->find("Prev_day_btn")->muted());
    r.click("Next_day_btn");
    EXPECT_EQ(reader.day_of_week, 8) << "no wrap-around to the Sabbath";
    EXPECT_EQ(r.text("Body_txt"), "Corpo 8");
    EXPECT_EQ(r.count("analytics", "name", "Carta_Missionaria"), 2) << "the letter is counted again";

    for (int expected = 7; expected >= 1; --expected) {
        r.click("Prev_day_btn");
        EXPECT_EQ(reader.day_of_week, expected);
        EXPECT_EQ(r.text("Body_txt"), "Corpo " + std::to_string(expected));
        EXPECT_FALSE(r.f.engine.scene()->find("Next_day_btn")->muted());
    }
    EXPECT_TRUE(r.f.engine.scene()->find("Prev_day_btn")->muted());
    r.scrollbar().set_value(0.5);
    r.click("Prev_day_btn");
    EXPECT_EQ(reader.day_of_week, 1) << "no wrap-around to the letter";
    EXPECT_EQ(r.text("Title_lesson_txt"), "Título 1");
    EXPECT_EQ(r.scrollbar().value(), 1.0);
    EXPECT_EQ(r.count("analytics", "name", "Carta_Missionaria"), 2);
    EXPECT_FALSE(r.f.log.contains("Error 2: "));
}

TEST(ReaderSteps, LessonZeroShowsTheSabbathOnEveryDayAndTheStepsOnlyScroll)
{
    for (const char* now : {"2024-03-30T09:00:00-03:00", "2024-04-03T09:00:00-03:00", "2024-04-05T09:00:00-03:00"}) {
        ReaderFixture r(0);
        r.set_now(now);
        auto& reader = r.open();
        const int today = reader.day_of_week;
        EXPECT_EQ(r.text("Title_lesson_txt"), "Título 1") << now;
        EXPECT_EQ(r.text("numero_licao_txt"), "Lição 0") << now;
        EXPECT_FALSE(reader.disable_next_lesson_button());
        // One reading: both buttons look spent, and a click only scrolls.
        for (const char* button : {"Next_day_btn", "Prev_day_btn"})
            EXPECT_TRUE(r.f.engine.scene()->find(button)->muted()) << now << " " << button;
        for (const char* button : {"Next_day_btn", "Prev_day_btn", "Next_day_btn"}) {
            r.scrollbar().set_value(0.1);
            r.click(button);
            EXPECT_EQ(r.scrollbar().value(), 1.0) << now << " " << button;
            EXPECT_EQ(reader.day_of_week, today) << now << " " << button;
            EXPECT_EQ(r.text("Body_txt"), "Corpo 1") << now << " " << button;
        }
        EXPECT_EQ(r.count("analytics", "name", "Carta_Missionaria"), 0);
    }
}

TEST(ReaderSteps, TheMarkerCountsTheDaysAndTheArrowKeysStepAsTheButtonsDoStoppingAtTheEnds)
{
    ReaderFixture r;
    auto& reader = r.open(); // Wednesday: day 5
    EXPECT_EQ(r.text("Day_marker_txt"), "Dia 5 de 8");
    auto press = [&](engine::KeyChord key) {
        const bool taken = r.f.engine.press_key(key);
        r.f.engine.run_frame();
        return taken;
    };
    EXPECT_TRUE(press({engine::Key::Right}));
    EXPECT_EQ(reader.day_of_week, 6);
    EXPECT_EQ(r.text("Body_txt"), "Corpo 6");
    EXPECT_EQ(r.text("Day_marker_txt"), "Dia 6 de 8");
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(press({engine::Key::Left}));
    EXPECT_EQ(reader.day_of_week, 1);
    EXPECT_EQ(r.text("Day_marker_txt"), "Dia 1 de 8");
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(press({engine::Key::Right}));
    EXPECT_EQ(reader.day_of_week, 8);
    EXPECT_EQ(r.text("Day_marker_txt"), "Dia 8 de 8");
    EXPECT_EQ(r.count("analytics", "name", "Carta_Missionaria"), 1) << "the keys stop at the letter";
    // Shortcuts of the window are not the reader's.
    EXPECT_FALSE(press({engine::Key::Left, true}));
    EXPECT_FALSE(press({engine::Key::Left, false, true}));
    EXPECT_EQ(reader.day_of_week, 8);
    EXPECT_FALSE(r.f.log.contains("Error 2: "));

    ReaderFixture zero(0);
    auto& only_sabbath = zero.open();
    EXPECT_EQ(zero.text("Day_marker_txt"), "Dia 1 de 1");
    EXPECT_TRUE(only_sabbath.at_first_day() && only_sabbath.at_last_day());
}

// Lines break only at line breaks; each is as tall as the font size and every character half
// as wide. The window measures with its fonts; this is enough for a text taller than its view.
class LineMeasurer final : public engine::TextMeasurer {
public:
    engine::TextMetrics measure(std::span<const engine::TextRun> runs, const engine::TextStyle& style, float) override
    {
        engine::TextMetrics m;
        std::size_t widest = 0, line = 0;
        m.lines = 1;
        for (const auto& run : runs)
            for (char c : run.text) {
                if (c == '\n') {
                    ++m.lines;
                    line = 0;
                } else {
                    widest = std::max(widest, ++line);
                }
            }
        m.width = static_cast<float>(widest) * style.size / 2;
        m.height = static_cast<float>(m.lines) * style.size;
        return m;
    }
    float char_width(const engine::TextStyle& style) override { return style.size / 2; }
};

TEST(ReaderSteps, ThePageKeysTurnThePagesAndFromTheEndsOfTheTextTheDay)
{
    ReaderFixture r;
    r.f.engine.set_text_measurer(std::make_shared<LineMeasurer>());
    std::string long_body = "Corpo 5";
    for (int i = 0; i < 600; ++i)
        long_body += "\\nlinha " + std::to_string(i);
    r.f.services().state.Lessons_List_scripts.days.bodies[5] = long_body;
    auto& reader = r.open(); // day 5, at the top of its long text
    auto press = [&](engine::Key key) {
        EXPECT_TRUE(r.f.engine.press_key({key}));
        r.f.engine.run_frame();
    };
    const auto* scroll = r.f.engine.scene()->find("Body_Scroll_View")->scroll_state();
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->max_offset, 3 * scroll->viewport.h) << "the text is several pages long";
    press(engine::Key::PageDown);
    EXPECT_EQ(reader.day_of_week, 5);
    EXPECT_FLOAT_EQ(scroll->offset, scroll->viewport.h * 0.9f) << "one page down, a few lines kept in sight";
    r.scrollbar().set_value(0.5);
    press(engine::Key::PageUp);
    EXPECT_EQ(reader.day_of_week, 5);
    EXPECT_NEAR(scroll->offset, scroll->max_offset / 2 - scroll->viewport.h * 0.9f, 1);
    r.scrollbar().set_value(0.0);
    press(engine::Key::PageDown);
    EXPECT_EQ(reader.day_of_week, 6) << "from the end of the text, paging down goes to the next day";
    EXPECT_EQ(r.scrollbar().value(), 1.0) << "at its top";
    press(engine::Key::PageUp);
    EXPECT_EQ(reader.day_of_week, 5) << "from its top, paging up goes back to the day before";
    EXPECT_EQ(r.scrollbar().value(), 0.0) << "at the end of its text";
    EXPECT_FLOAT_EQ(scroll->offset, scroll->max_offset);
    press(engine::Key::Home);
    EXPECT_FLOAT_EQ(scroll->offset, 0);
    press(engine::Key::End);
    EXPECT_FLOAT_EQ(scroll->offset, scroll->max_offset);
    EXPECT_EQ(reader.day_of_week, 5) << "neither changes the day";
}

TEST(ReaderSteps, ThePageKeysTurnTheDayAtOnceWhenTheTextFitsItsView)
{
    ReaderFixture r;
    auto& reader = r.open(); // day 5, at the top of its text
    auto press = [&](engine::Key key) {
        EXPECT_TRUE(r.f.engine.press_key({key}));
        r.f.engine.run_frame();
    };
    press(engine::Key::PageUp);
    EXPECT_EQ(reader.day_of_week, 4) << "at the top, paging up goes to the day before";
    EXPECT_EQ(r.scrollbar().value(), 0.0) << "at the end of its text";
    press(engine::Key::PageDown);
    EXPECT_EQ(reader.day_of_week, 5) << "at the bottom, paging down goes to the next day";
    EXPECT_EQ(r.scrollbar().value(), 1.0) << "at its top";
}

TEST(ReaderStart, ShowsTheLessonNumberTheBannerAndCountsTheScreen)
{
    ReaderFixture r;
    auto& reader = r.open();
    EXPECT_EQ(r.text("numero_licao_txt"), "Lição 3");
    EXPECT_EQ(r.text("Date_txt"), "Data 5");
    EXPECT_EQ(r.text("Body_txt"), "Corpo 5");
    EXPECT_EQ(r.count("analytics", "name", "Modo_Padrao_Scene"), 1);
    EXPECT_EQ(r.count("ad", "action", "banner"), 1);
    EXPECT_TRUE(reader.disable_next_lesson_button());
}

TEST(ReaderStart, CopiesTheLessonWhenCreatedAndStartedAndNeverAfter)
{
    ReaderFixture r;
    auto& lessons = r.f.services().state.Lessons_List_scripts;
    auto& reader = r.open();
    EXPECT_EQ(reader.day_of_week, 5);
    lessons.selected_Lesson = 9;
    lessons.days.bodies[5] = "mudou";
    lessons.days.titles[6] = "mudou";
    lessons.App_Version_Cloud = "9.9.9";
    r.click("Next_day_btn");
    EXPECT_EQ(reader.Selected_Lesson, 3);
    EXPECT_EQ(r.text("Title_lesson_txt"), "Título 6");
    r.click("Prev_day_btn");
    EXPECT_EQ(r.text("Body_txt"), "Corpo 5");
    EXPECT_FALSE(r.f.log.contains("App_Version = "));
}

TEST(ReaderStart, AMissingWidgetInTheFirstBlockStillShowsToday)
{
    test::TempDir scenes;
    // The reader's own scene without its lesson number label.
    auto scene = nlohmann::json::parse(test::read_file(App::scenes_folder() / "Lesson_Body_Contents.json"));
    auto& widgets = scene["widgets"];
    for (auto it = widgets.begin(); it != widgets.end(); ++it)
        if ((*it)["name"] == "numero_licao_txt") {
            widgets.erase(it);
            break;
        }
    test::write_file(scenes / "Lesson_Body_Contents.json", scene.dump());
    test::AppFixture f("{}", scenes.path());
    f.services().state.Lessons_List_scripts.selected_Lesson = 2;
    f.services().state.Lessons_List_scripts.days.bodies[5] = "Corpo 5";
    ASSERT_TRUE(test::succeeded(f.application->manual_clock()->set("2024-04-03T10:00:00-03:00")));
    ASSERT_TRUE(test::succeeded(f.engine.load_scene_now("Lesson_Body_Contents")));
    f.engine.run_frame();
    EXPECT_TRUE(f.log.contains("Error 354: "));
    EXPECT_EQ(f.engine.scene()->find_as<engine::Label>("Body_txt")->text(), "")
        << "the day texts are copied after the lesson number, so the failure left them none";
    EXPECT_TRUE(f.log.contains("Error 2: the text of day 5 is none"));
    EXPECT_TRUE(f.log.contains("get_day_of_week_NUMBER() = 5")) << "the second block ran to its end";
}

TEST(ReaderUpdateNotice, TextsOfBothEditions)
{
    platform::Config config;
    config.site_display_text = "licoes.example";
    config.bible_site_display_text = "biblia.example";
    const auto lesson = update_notice(false, config);
    EXPECT_EQ(lesson.date, "Atualização obrigatória");
    EXPECT_EQ(lesson.title, "Uma tualização obrigatória está disponível");
    EXPECT_EQ(lesson.body, "Por favor, Atualiza este aplicativo para continuar a estudar a Lição da Orvessa ou baixa "
                           "no nosso site licoes.example");
    const auto bible = update_notice(true, config);
    EXPECT_EQ(bible.date, lesson.date);
    EXPECT_EQ(bible.title, lesson.title);
    EXPECT_EQ(bible.body, "Por favor, Atualiza este aplicativo para continuar a estudar a Bíblia Sagrada ou baixa no "
                          "nosso site biblia.example");
}

TEST(ReaderUpdateNotice, ReplacesTheReadingEveryFrameInEitherEditionWhileTheStepsStillMove)
{
    for (bool bible : {false, true}) {
        ReaderFixture r(3, R"({"site_display_text": "licoes.example", "bible_site_display_text": "biblia.example"})");
        r.f.services().state.Lessons_List_scripts.App_Version_Cloud = "2.2.0";
        auto& reader = r.open();
        reader.is_Bible_mode = bible;
        r.f.engine.run_frame();
        const auto notice = update_notice(bible, r.f.services().config);
        EXPECT_THAT(notice.body, HasSubstr(bible ? "biblia.example" : "licoes.example"));
        EXPECT_EQ(r.text("Date_txt"), notice.date);
        EXPECT_EQ(r.text("Title_lesson_txt"), notice.title);
        EXPECT_EQ(r.text("Body_txt"), notice.body);
        EXPECT_TRUE(r.f.log.contains("App_Version = 2.2.0"));

        // Written again every frame, the notice is still parsed only once.
        const auto& body = *r.f.engine.scene()->find_as<engine::RichLabel>("Body_txt");
        body.runs();
        const auto parses = body.parse_count();
        for (int frame = 0; frame < 3; ++frame) {
            r.f.engine.run_frame();
            body.runs();
        }
        EXPECT_EQ(body.parse_count(), parses);

        r.click("Next_day_btn");
        EXPECT_EQ(reader.day_of_week, 6) << "the step moves on";
        EXPECT_EQ(r.text("Body_txt"), notice.body) << "but the notice stays";
        EXPECT_EQ(r.text("Title_lesson_txt"), notice.title);
    }
}

TEST(ReaderUpdateNotice, AnyDifferenceCountsAndTheSameVersionShowsNoNotice)
{
    struct Case {
        const char* cloud;
        bool notice;
    };
    for (Case c : {Case{"2.1.7", false}, Case{"2.1.8", true}, Case{"", true}, Case{"2.1.7 ", true}}) {
        ReaderFixture r;
        r.f.services().state.Lessons_List_scripts.App_Version_Cloud = c.cloud;
        r.open();
        r.f.engine.run_frames(2);
        EXPECT_EQ(r.text("Date_txt") == "Atualização obrigatória", c.notice) << '"' << c.cloud << '"';
        EXPECT_EQ(r.f.log.contains("App_Version = "), c.notice) << '"' << c.cloud << '"';
    }
}

TEST(ReaderNavigation, TheBackKeyAndTheBackButtonReturnToTheLessonList)
{
    {
        ReaderFixture r;
        r.open();
        r.f.engine.run_frames(3);
        EXPECT_EQ(r.f.engine.scene_name(), "Lesson_Body_Contents");
        r.f.engine.input().set_back_key(true);
        r.f.engine.run_frame();
        EXPECT_EQ(r.f.engine.scene_name(), std::string(scene_Lessons_List));
        r.f.engine.input().set_back_key(false);
    }
    {
        ReaderFixture r;
        r.open();
        r.click("Back_btn");
        EXPECT_EQ(r.f.engine.scene_name(), std::string(scene_Lessons_List));
    }
}

TEST(ReaderCover, ShowsOnlyTheSavedFileAndNeverDownloads)
{
    struct Case {
        const char* what;
        std::string file; // empty: no file
        int width;        // 0: no picture
    };
    for (const Case& c : {
             Case{"saved picture", jpeg_of(48), 48},
             Case{"no file", "", 0},
             Case{"corrupt file", jpeg_of(48).substr(0, 200), 0},
         }) {
        ReaderFixture r;
        const auto path = r.f.application->data_folder() / "capa_livro5_licao3.jpg";
        if (!c.file.empty())
            test::write_file(path, c.file);
        r.open();
        r.f.engine.run_frames(180);
        const auto& texture = r.f.engine.scene()->find_as<engine::RawImage>("Image_Lesson_cover_RawImage")->texture();
        if (c.width) {
            ASSERT_TRUE(texture) << c.what;
            EXPECT_EQ(texture->width, c.width) << c.what;
        } else {
            EXPECT_FALSE(texture) << c.what;
        }
        EXPECT_FALSE(r.f.log.contains("img23 Starting Download...")) << c.what;
        if (c.what == std::string("corrupt file")) {
            bool logged = false;
            for (const auto& line : r.f.log.lines())
                logged = logged || (line.level == engine::LogLevel::Error && line.text.starts_with("img23 "));
            EXPECT_TRUE(logged) << "a cover that cannot be decoded is logged";
            EXPECT_EQ(test::read_file(path), c.file) << "and left as it was";
        }
        EXPECT_FALSE(r.f.log.contains("Error 354: ")) << c.what;
    }
}

TEST(ReaderShare, SharesTheLessonNumberWithTheSabbathTitleWhicheverDayIsShown)
{
    ReaderFixture r(3, R"({"share_link_url": "https://licoes.example/abre/app"})");
    r.open();
    r.click("Next_day_btn");
    ASSERT_EQ(r.text("Title_lesson_txt"), "Título 6");
    r.click("Share_btn");
    r.f.engine.run_frames(2);
    EXPECT_TRUE(r.f.log.contains("Trying to share: https://licoes.example/abre/app"));
    EXPECT_EQ(r.count("share", "text", "Lição 3 - Título 1\n\nhttps://licoes.example/abre/app"), 1);
}

TEST(ReaderTeardown, LeavingTheReaderTakesTheBannerDown)
{
    ReaderFixture r;
    r.open();
    r.click("Back_btn");
    int destroyed = 0;
    for (const auto& e : r.device_lines)
        if (e.value("device", "") == "ad" && e.value("action", "") == "destroy")
            ++destroyed;
    EXPECT_EQ(destroyed, 1);
}


// The reader with the Bible's links and the annotation service behind it. Texts carry a reference
// on day 5 ("Leia João 3:16 hoje."); the Bible file, when there is one, has John 3 with 20 verses.
struct StudyFixture : ReaderFixture {
    StudyFixture()
        : ReaderFixture(3, R"({"bible_database_url": "http://127.0.0.1:9/NVI.sqlite"})")
    {
        auto& lessons = f.services().state.Lessons_List_scripts;
        lessons.selected_id_livro = 5;
        lessons.days.titles[5] = "Em Jo 3";
        lessons.days.bodies[5] = "Leia João 3:16 hoje.";
        Kestrum::Bible_reader::Pending_reference.reset();
        Kestrum::Bible_reader::Return_scene.clear();
    }
    void with_bible()
    {
        std::vector<test::VerseRow> verses;
        for (int v = 1; v <= 20; ++v)
            verses.push_back({43, 3, "verso " + std::to_string(v)});
        test::write_bible(f.application->data_folder() / "NVI.sqlite", test::numbered_books(), verses);
    }
    notes::AnnotationService& notes() { return *f.services().notes; }
    notes::Place day(int n) const { return notes::Place::lesson_day(5, 3, n); }
    engine::Label& label(const std::string& name) { return *f.engine.scene()->find_as<engine::Label>(name); }
    bool active(const std::string& name) { return f.engine.scene()->find(name)->active_in_hierarchy(); }
    // Selects bytes [begin, end) of the day's text and lets the reader see it.
    void select(std::size_t begin, std::size_t end)
    {
        engine::TextSelection selection;
        selection.select({begin, end});
        label("Body_txt").set_selection(selection);
        f.engine.run_frame();
    }
    void type(const std::string& field, const std::string& text)
    {
        auto st = f.engine.type_text(field, text);
        ASSERT_TRUE(st.ok()) << st.error();
        f.engine.run_frame();
    }
    // Runs frames until `done`, giving the notes' writer (a worker, on the wall clock) time to
    // answer between them; the virtual clock alone would outrun it. Bounded at about ten seconds.
    bool frames_until(const std::function<bool()>& done)
    {
        for (int i = 0; i < 1000; ++i) {
            f.engine.run_frames(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done())
                return true;
        }
        return false;
    }
    std::string caption(const std::string& button)
    {
        return f.engine.scene()->find_as<engine::Button>(button)->caption();
    }
};

TEST(ReaderStudy, ReferencesOfTheTitleAndTheTextAreLinks)
{
    StudyFixture r;
    r.open();
    EXPECT_EQ(r.text("Title_lesson_txt"), "Em <link=biblia:43/3>Jo 3</link>");
    EXPECT_EQ(r.text("Body_txt"), "Leia <link=biblia:43/3/16>João 3:16</link> hoje.");
    EXPECT_EQ(r.label("Body_txt").plain(), "Leia João 3:16 hoje.");
}

TEST(ReaderStudy, WithoutTheBibleALinkOffersItsDownloadAndTheReaderComesBackWhereItWas)
{
    StudyFixture r;
    r.f.engine.set_text_measurer(std::make_shared<LineMeasurer>());
    std::string body = "Leia João 3:16 hoje.";
    for (int i = 0; i < 200; ++i)
        body += "\\nlinha " + std::to_string(i);
    r.f.services().state.Lessons_List_scripts.days.bodies[6] = body;
    auto& reader = r.open();
    r.click("Next_day_btn");
    ASSERT_EQ(reader.day_of_week, 6);
    r.f.engine.set_scroll_offset(*r.f.engine.scene()->find("Body_Scroll_View"), 300);
    r.f.engine.run_frame();

    EXPECT_TRUE(reader.on_link("biblia:43/3/16"));
    r.f.engine.run_frame();
    ASSERT_TRUE(r.active("No_Bible_Panel"));
    EXPECT_EQ(r.text("No_Bible_txt"), "A Bíblia ainda não está no dispositivo.");
    EXPECT_EQ(r.text("No_Bible_reference_txt"), "João 3:16");
    // "Agora não", and Escape as well, close it and leave the reader as it was.
    r.click("Close_No_Bible_btn");
    EXPECT_FALSE(r.active("No_Bible_Panel"));
    reader.on_link("biblia:43/3/16");
    EXPECT_TRUE(r.f.engine.close_modal());
    r.f.engine.run_frame();
    EXPECT_FALSE(r.active("No_Bible_Panel"));
    EXPECT_EQ(r.f.engine.scene_name(), "Lesson_Body_Contents");
    EXPECT_FALSE(reader.on_link("https://example.com")) << "not a Bible link";

    reader.on_link("biblia:43/3/16");
    r.click("Download_Bible_btn");
    EXPECT_EQ(r.f.engine.scene_name(), "Bible_Books");
    // The chooser's way back: the reader opens on day 6, where its text stood, and forgets it.
    auto& back = r.open();
    EXPECT_EQ(back.day_of_week, 6);
    EXPECT_EQ(r.text("Day_marker_txt"), "Dia 6 de 8 · lido");
    const auto* scroll = r.f.engine.scene()->find("Body_Scroll_View")->scroll_state();
    ASSERT_NE(scroll, nullptr);
    EXPECT_NEAR(scroll->offset, 300, 1);
    EXPECT_FALSE(r.f.services().state.Lesson_Body_Content.open_day.has_value());
    EXPECT_FALSE(r.f.services().state.Lesson_Body_Content.open_scroll.has_value());
    EXPECT_EQ(r.open().day_of_week, 5) << "a later opening is today's again";
}

TEST(ReaderStudy, WithTheBibleALinkOpensTheChapterAtTheVerseAndItsBackKeyReturnsToTheDay)
{
    StudyFixture r;
    r.with_bible();
    auto& reader = r.open();
    const std::size_t listening = r.f.services().notes->changed.listener_count();
    r.click("Prev_day_btn"); // day 4
    EXPECT_TRUE(reader.on_link("biblia:43/3/16-17"));
    r.f.engine.run_frame();
    ASSERT_EQ(r.f.engine.scene_name(), "Bible_Chapter");
    r.f.engine.run_frame();
    ASSERT_TRUE(r.f.engine.run_until(
        [&] { return r.label("Bible_Text").plain().find("verso 16") != std::string::npos; }, 5));
    const auto& verses = r.label("Bible_Text");
    ASSERT_EQ(verses.marks().size(), 2u);
    EXPECT_EQ(verses.plain().substr(verses.marks()[0].begin, verses.marks()[0].end - verses.marks()[0].begin),
              "16 verso 16");
    EXPECT_EQ(verses.marks()[1].role, "verse_mark");
    EXPECT_FALSE(Kestrum::Bible_reader::Pending_reference.has_value());

    r.click("Back_btn");
    ASSERT_EQ(r.f.engine.scene_name(), "Lesson_Body_Contents");
    r.f.engine.run_frame();
    EXPECT_EQ(r.reader().day_of_week, 4);
    EXPECT_EQ(r.f.services().notes->changed.listener_count(), listening)
        << "the screens that went took their listeners with them";
}

TEST(ReaderStudy, ASelectionIsHighlightedInEachColourDrawnAndRemoved)
{
    StudyFixture r;
    r.open();
    EXPECT_FALSE(r.active("Selection_bar_obj"));
    const std::pair<const char*, const char*> colours[] = {
        {"Yellow_btn", "highlight_yellow"}, {"Green_btn", "highlight_green"},
        {"Blue_btn", "highlight_blue"}, {"Pink_btn", "highlight_pink"}};
    for (const auto& [button, role] : colours) {
        SCOPED_TRACE(button);
        r.select(0, 4); // "Leia"
        ASSERT_TRUE(r.active("Selection_bar_obj"));
        r.click(button);
        auto highlights = r.notes().highlights_in(r.day(5), r.label("Body_txt").plain());
        ASSERT_EQ(highlights.size(), 1u) << "a colour picked inside a highlight recolours it";
        EXPECT_EQ(highlights[0].quote, "Leia");
        EXPECT_EQ(r.label("Body_txt").marks(), (std::vector<engine::TextMark>{{0, 4, role}}));
    }
    // Inside it, the selection offers its removal; elsewhere it does not.
    r.select(6, 9);
    EXPECT_FALSE(r.active("Remove_highlight_btn"));
    r.select(1, 3);
    ASSERT_TRUE(r.active("Remove_highlight_btn"));
    r.click("Remove_highlight_btn");
    EXPECT_TRUE(r.label("Body_txt").marks().empty());
    EXPECT_TRUE(r.notes().highlights_in(r.day(5), r.label("Body_txt").plain()).empty());
    // Without a selection the bar goes.
    r.select(2, 2);
    EXPECT_FALSE(r.active("Selection_bar_obj"));
}

TEST(ReaderStudy, HighlightsMadeElsewhereAreDrawnWhenTheServiceChanges)
{
    StudyFixture r;
    r.open();
    r.notes().add_highlight(r.day(5), "Leia João 3:16 hoje.", {15, 19}, notes::Colour::Azul);
    r.f.engine.run_frame();
    EXPECT_EQ(r.label("Body_txt").marks(), (std::vector<engine::TextMark>{{15, 19, "highlight_blue"}}));
    // Another day's highlights are not this day's.
    r.click("Next_day_btn");
    EXPECT_TRUE(r.label("Body_txt").marks().empty());
}

TEST(ReaderStudy, ANoteIsWrittenOnASelectionAndOnAnExistingHighlightAndSaved)
{
    StudyFixture r;
    r.open();
    r.select(0, 4);
    r.click("Note_btn");
    ASSERT_TRUE(r.active("Note_Panel"));
    r.type("Note_input", "ler devagar");
    r.click("Save_note_btn");
    EXPECT_FALSE(r.active("Note_Panel"));
    auto highlights = r.notes().highlights_in(r.day(5), r.label("Body_txt").plain());
    ASSERT_EQ(highlights.size(), 1u);
    EXPECT_EQ(highlights[0].note, "ler devagar");
    EXPECT_EQ(highlights[0].colour, notes::Colour::Amarelo);

    // The highlight's note shows with a selection inside it, and opens in the panel to edit.
    r.select(0, 2);
    EXPECT_TRUE(r.active("Highlight_note_txt"));
    EXPECT_EQ(r.text("Highlight_note_txt"), "ler devagar");
    r.click("Note_btn");
    EXPECT_EQ(r.f.engine.scene()->find_as<engine::InputField>("Note_input")->text(), "ler devagar");
    r.type("Note_input", "reler");
    r.click("Cancel_note_btn");
    EXPECT_EQ(r.notes().highlights_in(r.day(5), "Leia João 3:16 hoje.")[0].note, "ler devagar");
    r.click("Note_btn");
    r.type("Note_input", "reler");
    r.click("Save_note_btn");
    ASSERT_EQ(r.notes().highlights_in(r.day(5), "Leia João 3:16 hoje.").size(), 1u);
    EXPECT_EQ(r.notes().highlights_in(r.day(5), "Leia João 3:16 hoje.")[0].note, "reler");
    EXPECT_TRUE(r.frames_until([&] { return r.notes().saved_revision() == r.notes().revision(); }));
}

TEST(ReaderStudy, TheDayNoteIsKeptAndItsStatusSaysWhenItIsOnTheDisk)
{
    StudyFixture r;
    r.open();
    EXPECT_EQ(r.text("Day_note_status_txt"), "");
    r.type("Day_note_input", "orar pela família");
    EXPECT_EQ(r.text("Day_note_status_txt"), "A guardar…");
    EXPECT_EQ(r.notes().day_note(r.day(5)), "orar pela família");
    ASSERT_TRUE(r.frames_until([&] { return r.text("Day_note_status_txt") == "Guardado"; }));
    // Each day has its own; coming back to the day shows its note again.
    r.click("Next_day_btn");
    EXPECT_EQ(r.f.engine.scene()->find_as<engine::InputField>("Day_note_input")->text(), "");
    r.click("Prev_day_btn");
    EXPECT_EQ(r.f.engine.scene()->find_as<engine::InputField>("Day_note_input")->text(), "orar pela família");
}

TEST(ReaderStudy, TheBookmarkButtonMarksTheDayAndTakesTheMarkAway)
{
    StudyFixture r;
    r.open();
    EXPECT_EQ(r.caption("Bookmark_btn"), "Marcar");
    r.click("Bookmark_btn");
    EXPECT_EQ(r.caption("Bookmark_btn"), "Desmarcar");
    EXPECT_EQ(r.notes().bookmarks_in(r.day(5)).size(), 1u);
    r.click("Next_day_btn");
    EXPECT_EQ(r.caption("Bookmark_btn"), "Marcar") << "the next day is not marked";
    r.click("Prev_day_btn");
    r.click("Bookmark_btn");
    EXPECT_EQ(r.caption("Bookmark_btn"), "Marcar");
    EXPECT_TRUE(r.notes().bookmarks_in(r.day(5)).empty());
}

TEST(ReaderStudy, ADayShownCountsAsReadAndIsTheLastReading)
{
    StudyFixture r;
    r.open();
    EXPECT_EQ(r.text("Day_marker_txt"), "Dia 5 de 8");
    EXPECT_TRUE(r.notes().is_read(r.day(5)));
    EXPECT_FALSE(r.notes().is_read(r.day(6)));
    ASSERT_TRUE(r.notes().last_read().has_value());
    EXPECT_EQ(r.notes().last_read()->place, r.day(5));
    r.click("Next_day_btn");
    EXPECT_EQ(r.text("Day_marker_txt"), "Dia 6 de 8");
    EXPECT_EQ(r.notes().last_read()->place, r.day(6));
    r.click("Prev_day_btn");
    EXPECT_EQ(r.text("Day_marker_txt"), "Dia 5 de 8 · lido");
}

} // namespace
} // namespace orv::app
