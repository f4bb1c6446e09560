/*
 * Works the reminders panel as a user would, by clicking and selecting, and checks the labels, the
 * saved settings and what the kit has scheduled when the app loses focus. Panel starts the app at
 * a fixed time and opens the panel, so the expected delays can be worked out by hand. The
 * reminders exist just between leaving and coming back, which is why leave_and_return reads them
 * in the middle. Whether a day's reading is done comes from the notes service, which the tests
 * write to directly.
 */
#include "app/notes/annotation_service.h"
#include "app/reminders/notification_services_bexolan.h"
#include "app/reminders/reminder_settings.h"
#include "engine/widgets.h"
#include "platform/device/manual_clock.h"
#include "platform/files/read_file.h"
#include "platform/notifications/notification_kit.h"
#include "support/app_fixture.h"
#include "support/succeeded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace orv;
using app::Notification_Services_Bexolan;
using app::notes::Place;

namespace {

// The app on the book list with its reminders panel open, on a Tuesday morning.
struct Panel {
    test::AppFixture f{R"({"notification_permission": "allow"})"};

    Panel()
    {
        // Set before the scene loads, so the panel opens on the fixed day and hour.
        EXPECT_TRUE(test::succeeded(f.application->manual_clock()->set("2024-04-02T06:00:00-03:00")));
        EXPECT_TRUE(test::succeeded(f.engine.load_scene_now("Book_List")));
        f.engine.run_frames(2);
        click("Lembretes_btn");
        f.engine.run_frames(1);
    }
    // A failed assertion in a helper leaves the helper but not the test, so the steps after a
    // failed click still run.
    void click(const std::string& name) { ASSERT_TRUE(test::succeeded(f.engine.click(name))) << name; }
    std::string text(const std::string& name) { return f.engine.scene()->find_as<engine::Label>(name)->text(); }
    bool shown(const std::string& name) { return f.engine.scene()->find(name)->active_in_hierarchy(); }
    std::vector<platform::Notification> scheduled()
    {
        std::optional<std::vector<platform::Notification>> list;
        f.services().notifications.get_scheduled(
            [&](std::vector<platform::Notification> l, const std::string&) { list = std::move(l); });
        f.engine.run_until([&] { return list.has_value(); }, 1);
        return list.value_or(std::vector<platform::Notification>{});
    }
    bool has(const std::string& id) { return due_in(id).has_value(); }
    // The seconds after which the reminder `id` was scheduled to come, if it is scheduled.
    std::optional<double> due_in(const std::string& id)
    {
        // An entry with an empty title or no trigger counts as not scheduled, and `has` follows
        // the same rule.
        for (const auto& n : scheduled())
            if (n.id == id && !n.title.empty() && n.trigger)
                return n.trigger->seconds;
        return std::nullopt;
    }
    // Both values are read before focus returns, because coming back withdraws the reminders.
    void leave_and_return(std::optional<double>& daily, bool& one_day)
    {
        f.engine.post_focus(false);
        f.engine.run_frames(1);
        daily = due_in(Notification_Services_Bexolan::daily_id);
        one_day = has(Notification_Services_Bexolan::reminder_id);
        f.engine.post_focus(true);
        f.engine.run_frames(1);
    }
    void choose_hour(int hour)
    {
        // Entry 0 is the choice without a fixed hour, so hours start at entry 1. With 7 as the
        // first hour, 7 selects entry 1 and 19 entry 13, while 6 lands on entry 0.
        ASSERT_TRUE(test::succeeded(
            f.engine.select("Lembretes_Hora_Dropdown", hour - app::ReminderSettings::first_hour + 1)));
        f.engine.run_frames(1);
    }
};

} // namespace

TEST(ReminderSettings, ReadBackWhatIsWrittenAndRefuseWhatIsNot)
{
    for (const app::ReminderSettings s : {app::ReminderSettings{}, app::ReminderSettings{false, 7},
                                          app::ReminderSettings{true, 22}})
        EXPECT_EQ(app::parse_reminder_settings(app::reminder_settings_text(s)).value(), s);
    // Hours 6 and 23 lie just outside the accepted 7 to 22; the others have a wrong type, a
    // fraction or no object at all.
    for (const char* bad : {"", "[]", R"({"enabled": 1})", R"({"daily_hour": 6})", R"({"daily_hour": 23})",
                            R"({"daily_hour": 7.5})"})
        EXPECT_FALSE(app::parse_reminder_settings(bad)) << bad;
}

TEST(ReminderPanel, KeepsTheTogglesAndTheHourAcrossARestart)
{
    {
        Panel p;
        EXPECT_EQ(p.text("Lembretes_Ligados_txt"), "Lembretes ligados");
        p.click("Lembretes_Ligados_btn");
        p.choose_hour(19);
        p.f.engine.run_frames(1);
        EXPECT_EQ(p.text("Lembretes_Ligados_txt"), "Lembretes desligados");
        // The file is read after settling, so that the save has been carried out; its parsed
        // content stands in for what a restarted app would load.
        p.f.settle();
        auto text = platform::read_file_if_present(app::reminder_settings_file(p.f.services().data_folder));
        // Both layers of the result must hold before the double dereference below reaches the
        // text.
        ASSERT_TRUE(text && *text);
        EXPECT_EQ(app::parse_reminder_settings(**text).value(), (app::ReminderSettings{false, 19}));
    }
}

TEST(ReminderPanel, AdvancedShowsTheKitsConsoleAndButtons)
{
    Panel p;
    // Checked before the click as well, so the test shows that the button reveals them.
    EXPECT_FALSE(p.shown("Lembretes_Console_obj"));
    EXPECT_FALSE(p.shown("Lembretes_Acao0_btn"));
    p.click("Lembretes_Avancado_btn");
    p.f.engine.run_frames(1);
    EXPECT_TRUE(p.shown("Lembretes_Console_obj"));
    EXPECT_TRUE(p.shown("Lembretes_Acao14_btn"));
}

TEST(ReminderPanel, SaysWhetherTodaysReadingIsDoneOnceALessonIsKnown)
{
    Panel p;
    EXPECT_FALSE(p.shown("Lembretes_Leitura_txt"));
    // Tuesday is the lesson's fourth day.
    p.f.services().notes->set_last_read(Place::lesson_day(7, 3, 1), {}, 0);
    // The last place read is day 1, yet the label speaks of day 4: the place tells which lesson is
    // current and the clock tells which day.
    p.f.engine.run_frames(1);
    EXPECT_EQ(p.text("Lembretes_Leitura_txt"), "Leitura de hoje: por fazer");
    p.f.services().notes->mark_read(Place::lesson_day(7, 3, 4));
    p.f.engine.run_frames(1);
    EXPECT_EQ(p.text("Lembretes_Leitura_txt"), "Leitura de hoje: feita");
}

TEST(StudyReminderAtAnHour, ComesOnTheDayWhoseReadingIsNotDoneAndPassesOverOneThatIs)
{
    Panel p;
    p.choose_hour(7);
    // Makes the lesson known without marking the day as read, so today still counts as open.
    p.f.services().notes->set_last_read(Place::lesson_day(7, 3, 4), {}, 0);
    std::optional<double> daily;
    bool one_day = false;
    // Not read yet: today at 07:00, an hour from now, beside the one a day after leaving.
    p.leave_and_return(daily, one_day);
    // The device's clock moves on with the frames: within a second or two.
    ASSERT_TRUE(daily);
    // From 06:00 to 07:00 is 3600 seconds.
    EXPECT_NEAR(*daily, 3600, 2);
    EXPECT_TRUE(one_day);
    EXPECT_FALSE(p.has(Notification_Services_Bexolan::daily_id)) << "coming back withdraws it";

    // Read today: the day is passed over, tomorrow at 07:00.
    p.f.services().notes->mark_read(Place::lesson_day(7, 3, 4));
    // The schedule is worked out anew at each leave, so the mark just made takes effect here.
    p.leave_and_return(daily, one_day);
    ASSERT_TRUE(daily);
    // One hour to today's 07:00 and 24 more to tomorrow's: 25 × 3600 = 90000 seconds.
    EXPECT_NEAR(*daily, 25 * 3600, 2);

    // Only the rule of a day after leaving.
    p.choose_hour(7 - 1);
    // 6 selects entry 0, which drops the daily reminder and keeps the other.
    p.leave_and_return(daily, one_day);
    EXPECT_EQ(daily, std::nullopt);
    EXPECT_TRUE(one_day);

    // Off: nothing at all when leaving.
    p.click("Lembretes_Ligados_btn");
    p.leave_and_return(daily, one_day);
    EXPECT_EQ(daily, std::nullopt);
    EXPECT_FALSE(one_day);
}
