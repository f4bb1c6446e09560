/*
 * Drives the study reminder from outside, through the whole app, and reads the result back from
 * the kit's schedule, the component's console, the log and the device lines. Reminders holds that
 * app and the helpers for each of those four views. Focus changes reach the app's own component,
 * while tests of single calls add a second component and talk to it directly. Kit answers arrive
 * through callbacks while frames run, so each action is followed by a few frames before anything
 * is checked. Log and console keep growing, so repeated steps clear the log and remember the
 * console's length first.
 */
#include "app/reminders/bexolan_notification.h"
#include "app/reminders/notification_services_bexolan.h"
#include "engine/widgets.h"
#include "platform/device_events.h"
#include "platform/notifications/notification_kit.h"
#include "support/app_fixture.h"
#include "support/succeeded.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

using namespace orv;
using app::Notification_Services_Bexolan;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

using Component = Notification_Services_Bexolan;

// The real app, whose own reminder component lives outside every scene from the start, with the
// device lines collected.
struct Reminders {
    // Held by the handler for each push and by the tests while they read `device`. Both members
    // stand before `f`, so the app is destroyed first and its handler cannot outlive what it
    // writes to.
    std::mutex mutex;
    std::vector<nlohmann::json> device;
    test::AppFixture f;

    // The config is JSON text handed to the app when it is built, so a test that needs another
    // permission answer has to build a new Reminders.
    explicit Reminders(const std::string& config = R"({"notification_permission": "allow"})") : f(config)
    {
        // The handler keeps `this`, so the object must stay where it was built; the mutex member
        // already rules out copying it.
        f.application->device_events().set_handler([this](const nlohmann::json& e) {
            std::lock_guard lock(mutex);
            device.push_back(e);
        });
    }

    platform::NotificationKit& kit() { return f.services().notifications; }

    // Turns the kit's callback into a return value by running frames until the answer is there,
    // for at most one second. An answer that doesn't come in that time gives an empty vector, just
    // as an empty schedule does.
    std::vector<platform::Notification> scheduled()
    {
        std::optional<std::vector<platform::Notification>> list;
        kit().get_scheduled([&](std::vector<platform::Notification> l, const std::string&) { list = std::move(l); });
        f.engine.run_until([&] { return list.has_value(); }, 1);
        return list.value_or(std::vector<platform::Notification>{});
    }

    // A second component of the test's own, driven by direct calls only.
    Component& own()
    {
        // The engine takes over the new component and hands back a reference to it. The cast to a
        // reference throws if the type is another one, so no null check is needed.
        return dynamic_cast<Component&>(
            f.engine.add_persistent(std::make_unique<Component>(f.services()), "Notification_Services_Bexolan"));
    }

    // Console lines written since `from`.
    static std::vector<std::string> since(const Component& c, std::size_t from)
    {
        // A start beyond the end is cut back to the end and gives an empty list: with `from` 5 and
        // 3 lines, the range begins at 3, which is the end.
        return {c.console().begin() + static_cast<std::ptrdiff_t>(std::min(from, c.console().size())),
                c.console().end()};
    }

    std::vector<std::string> log_texts() const
    {
        std::vector<std::string> out;
        for (const auto& l : f.log.lines())
            out.push_back(l.text);
        return out;
    }

    std::string console_label()
    {
        // A cast from null is null again, so a scene without the widget and a widget that is no
        // label both end in the same marker text.
        auto* w = dynamic_cast<engine::Label*>(f.engine.scene()->find(Component::console_label));
        return w ? w->text() : "<no console>";
    }
};

} // namespace

TEST(StudyReminder, LeavingTheAppSchedulesTheDailyReminderAndComingBackWithdrawsIt)
{
    Reminders r;
    ASSERT_TRUE(test::succeeded(r.f.engine.load_scene_now("Book_List")));
    r.f.engine.run_frames(2);

    // The second round starts from a schedule that was withdrawn, which shows that cancelling
    // doesn't stop the next loss of focus from scheduling again.
    for (int round = 0; round < 2; ++round) {
        // Without this the second round's log checks could be met by lines left from the first.
        r.f.log.clear();
        r.f.engine.post_focus(false);
        r.f.engine.run_frames(3);
        const auto list = r.scheduled();
        ASSERT_EQ(list.size(), 1u) << "every loss schedules anew under the one id";
        EXPECT_EQ(list[0].id, "Bexolan_Notifications.Id");
        EXPECT_EQ(list[0].title, "Vamos estudar a Lição de hoje?");
        EXPECT_EQ(list[0].body,
                  "Reservar um tempo para estudar a Lição da Orvessa de hoje? Não vai demorar mais de 5 minutos");
        EXPECT_EQ(list[0].badge, 2);
        ASSERT_TRUE(list[0].trigger);
        // One day in seconds: 1 × 24 × 3600 = 86400.
        EXPECT_EQ(list[0].trigger->seconds, 86400);
        EXPECT_TRUE(list[0].trigger->repeats);
        // Checks that these lines are present, in whatever order, and lets other log lines stand
        // among them.
        EXPECT_THAT(r.log_texts(), testing::IsSupersetOf({"noti456++ 1 dias = 86400 segundos",
                                                          "noti456++ validatin values to Request to schedule notification ",
                                                          "noti456++ 86400 segundos convertidos",
                                                          "noti456++ Request to schedule notification completed successfully."}));
        EXPECT_THAT(r.console_label(), testing::EndsWith("Request to schedule notification completed successfully."));

        r.f.engine.post_focus(true);
        r.f.engine.run_frames(3);
        EXPECT_THAT(r.scheduled(), IsEmpty());
        EXPECT_TRUE(r.f.log.contains("noti456 Cancelling notification with id: Bexolan_Notifications.Id"));
        // The cancel line must stand directly above the completion line. A substring is enough
        // here, since coming back may add lines below the pair.
        EXPECT_THAT(r.console_label(), testing::HasSubstr("noti456 Cancelling notification with id: Bexolan_Notifications.Id\n"
                                                          "Request to schedule notification completed successfully."))
            << "the cancel goes out without waiting for the replacement's completion";
    }
}

TEST(StudyReminder, CreateNotificationChecksIdThenTitleThenIntervalAndStopsAtTheFirstFault)
{
    Reminders r;
    auto& c = r.own();
    r.f.engine.run_frames(1);
    // One call of Create_Notification and what it must leave behind: the lines it adds to the
    // console and the first line it logs.
    struct Case {
        const char* id;
        const char* title;
        const char* body;
        int days;
        std::vector<std::string> console;
        const char* conversion_log; // null when the count is refused before converting
    };
    const std::string ok = "Request to schedule notification completed successfully.";
    // Rows with several faults fix the order of the checks: the first lacks id, title and a valid
    // interval, yet just the id is reported. The last two day counts straddle what a 32-bit int
    // can hold in seconds: 24855 × 86400 = 2147472000 fits below 2147483647, while 24856 × 86400 =
    // 2147558400 does not.
    const Case cases[] = {
        {"", "", "b", 0, {"Provide notification id."}, "noti456++ 0 dias = 0 segundos"},
        {"", "t", "b", 1, {"Provide notification id."}, "noti456++ 1 dias = 86400 segundos"},
        {"x", "", "b", 1, {"Provide notification title."}, "noti456++ 1 dias = 86400 segundos"},
        {"x", "t", "b", 0, {"Provide a valid time interval value."}, "noti456++ 0 dias = 0 segundos"},
        {"x", "t", "b", -3, {"Provide a valid time interval value."}, "noti456++ -3 dias = -259200 segundos"},
        {"x", "t", "b", 24856, {"Provide a valid time interval value."}, nullptr},
        {"x", "t", "", 1, {ok}, "noti456++ 1 dias = 86400 segundos"},
        {"y", "t", "b", 24855, {ok}, "noti456++ 24855 dias = 2147472000 segundos"},
    };
    for (const auto& k : cases) {
        const std::string what = std::string("id '") + k.id + "', title '" + k.title + "', " + std::to_string(k.days) + " days";
        r.f.log.clear();
        // Taken before the call, because the console carries the lines of all earlier rows.
        const std::size_t before = c.console().size();
        c.Create_Notification(k.id, k.title, k.body, k.days, 3, false);
        r.f.engine.run_frames(2);
        EXPECT_EQ(Reminders::since(c, before), k.console) << what;
        const auto logs = r.log_texts();
        ASSERT_FALSE(logs.empty()) << what;
        if (k.conversion_log)
            EXPECT_EQ(logs[0], k.conversion_log) << what;
        else
            EXPECT_EQ(logs[0], "noti456++ 24856 dias: fora do intervalo suportado (1 a 24855 dias)") << what;
        // The conversion is logged before the validation begins, even when the day count is out of
        // range. A refused conversion therefore doesn't end the call; the validation that follows
        // turns it down with the interval message.
        EXPECT_EQ(logs[1], "noti456++ validatin values to Request to schedule notification ") << what;
    }
    // Five rows pass the id "x", but four of them are refused, so it must turn up once.
    std::vector<std::string> ids;
    for (const auto& n : r.scheduled())
        ids.push_back(n.id);
    EXPECT_THAT(ids, ElementsAre("x", "y")) << "only the valid calls scheduled; an empty body is allowed";
    EXPECT_TRUE(r.f.log.contains("noti456++ 2147472000 segundos convertidos"));
}

TEST(StudyReminder, CancelWithoutAnIdSaysSoInBothPlacesAndCallsNoKit)
{
    Reminders r;
    auto& c = r.own();
    r.f.engine.run_frames(1);
    // Drops what the app sent to the device while starting, so that the loop below sees what
    // followed the cancel.
    r.device.clear();
    c.cancel_notification("");
    r.f.engine.run_frames(2);
    EXPECT_THAT(c.console(), ElementsAre("Provide notification id."));
    EXPECT_TRUE(r.f.log.contains("noti456++ Provide notification id."));
    std::lock_guard lock(r.mutex);
    // A line without a "device" key reads as an empty string and passes, and so does an empty
    // list: the check is that no notification line was sent.
    for (const auto& d : r.device)
        EXPECT_NE(d.value("device", ""), "notification") << d.dump();
}

TEST(StudyReminder, ThePermissionIsAskedTwoSecondsAfterStartAndOnlyAuthorizedShowsTheAccessDependentObjects)
{
    // Provisional permission counts as not authorized here: the objects stay hidden, just as after
    // a refusal.
    const std::pair<const char*, bool> cases[] = {{"allow", true}, {"provisional", false}, {"deny", false}};
    for (const auto& [answer, shown] : cases) {
        Reminders r(std::string(R"({"notification_permission": ")") + answer + "\"}");
        ASSERT_TRUE(test::succeeded(r.f.engine.load_scene_now("Book_List")));
        // The condition never holds, so this simply lets 1.9 seconds go by, ending shortly before
        // the request is due.
        r.f.engine.run_until([] { return false; }, 1.9);
        EXPECT_FALSE(r.f.log.contains("noti456++ Request for access finished.")) << answer;
        // Together with the wait above this places the answer between about 1.9 and 2.4 seconds.
        // The text stops before the status name, so one check serves all three answers.
        ASSERT_TRUE(r.f.run_until_log("noti456++ Notification access status: ", 0.5)) << answer;
        r.f.engine.run_frames(1);
        EXPECT_TRUE(r.f.log.contains("noti456++ Request for access finished.")) << answer;
        auto* object = r.f.engine.scene()->find("Lembretes_Permitidos_obj");
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->active_self(), shown) << answer;

        // A scene that arrives later finds the objects as the status says.
        ASSERT_TRUE(test::succeeded(r.f.engine.load_scene_now("Book_List")));
        r.f.engine.run_frames(2);
        // Looked up again, since `object` was taken from the scene that the reload replaced.
        EXPECT_EQ(r.f.engine.scene()->find("Lembretes_Permitidos_obj")->active_self(), shown) << answer;
        EXPECT_THAT(r.console_label(), testing::HasSubstr("Notification access status: ")) << answer;
    }
}

TEST(StudyReminder, EachActionKindDoesWhatThePanelPromises)
{
    Reminders r;
    auto& c = r.own();
    r.f.engine.run_frames(1);
    // Stops right before the badge number, which differs by kind: 10 for the notification sent at
    // once, 1 for the one with a trigger.
    const std::string demo = "{Id: m_idInputField.text, Title: m_titleInputField.text, Body: , Badge: ";
    struct Case {
        int kind;
        std::vector<std::string> console;
    };
    // The order of the rows matters, because one component and one kit serve them all. Kind 4
    // leaves the notification that kind 5 lists; kind 6 cancels a different id and leaves it
    // alone. Kind 3 delivers the one that kind 8 lists, so 9 must come after 8, and 7 stands last
    // among those that touch the schedule.
    const Case cases[] = {
        // The kit tells its settings listeners of the change before it answers the request.
        {0, {"Settings Update: {PermissionStatus: Authorized, Alert: True, Badge: True, Sound: True}",
             "Request for access finished.", "Notification access status: Authorized"}},
        {1, {"{PermissionStatus: Authorized, Alert: True, Badge: True, Sound: True}"}},
        {2, {}},
        {3, {"Request to schedule notification finished successfully.",
             demo + "10, UserInfo: {Test: Value}} received."}},
        {4, {"Request to schedule notification completed successfully."}},
        {5, {"Request for fetch scheduled notifications finished successfully.", "Total notifications scheduled: 1",
             "Below are the notifications:",
             "[0]: " + demo + "1, UserInfo: {Test: Value}, Trigger: {TimeInterval: 1, Repeats: False}}"}},
        {6, {"Cancelling notification with id: m_cancelNotificationIdInputField.text"}},
        {8, {"Request for fetch delivered notifications finished successfully.", "Total notifications received: 1",
             "Below are the notifications:", "[0]: " + demo + "10, UserInfo: {Test: Value}}"}},
        {9, {"Removing all the delivered notifications."}},
        {7, {"Cancelling all the notifications."}},
        {10, {"Device token: "}},
        {11, {"Remote notification registration failed with error. Error: Remote notifications are not supported on this device."}},
        {12, {"Unregistering from receiving remote notifications."}},
        {13, {"Is registered for remote notifications: False"}},
        {14, {}},
        {15, {}},
        {-1, {}},
    };
    for (const auto& k : cases) {
        r.f.log.clear();
        const std::size_t before = c.console().size();
        c.OnActionSelected(k.kind);
        r.f.engine.run_frames(3);
        EXPECT_THAT(Reminders::since(c, before), ElementsAreArray(k.console)) << "kind " << k.kind;
        // The untagged text is also part of the tagged line, so the second check is needed to tell
        // the panel's request from the one made after start.
        if (k.kind == 0) {
            EXPECT_TRUE(r.f.log.contains("Request for access finished."));
            EXPECT_FALSE(r.f.log.contains("noti456++ Request for access finished.")) << "no tag on the panel's request";
        }
        if (k.kind == 4) {
            EXPECT_TRUE(r.f.log.contains("noti456++ Request to schedule notification completed successfully."));
        }
        if (k.kind == 5) {
            EXPECT_TRUE(r.f.log.contains("User info : {Test: Value}"));
        }
    }
    EXPECT_THAT(r.scheduled(), IsEmpty()) << "kind 7 cancelled what kind 4 left";
    std::lock_guard lock(r.mutex);
    // Reads the last device line, so no row after the one that opens the page may send another.
    EXPECT_EQ(r.device.back(), (nlohmann::json{{"device", "open_url"},
                                                {"url", "https://specifications.freedesktop.org/notification-spec/latest/"}}));
}

TEST(StudyReminder, TheWeekdayTextsFollowTheDay)
{
    // Not used by the texts object directly, but its log is where the lines of Get_Notifications
    // are read.
    test::AppFixture f;
    struct Case {
        int day;
        const char* title;
        const char* body;
    };
    const char* study = "Vamos estudar a Lição de hoje?";
    const char* fallback = "Reservar um tempo para estudar a Lição de hoje? Não vai demorar mais de 5 minutos...";
    // Days 2 and 3 have texts of their own, 1 and 7 share one, and 0, -4 and 8 lie outside the
    // week on either side and get the fallback.
    const Case cases[] = {
        {2, "Os 5 minutos de Deus: Meditações Diárias",
         "Você se importa de reservar um momento para estudar a Lição de hoje? Não vai demorar mais de 5 minutos..."},
        {3, "Deus Sabe que ontem não estudaste a Lição", "Preparamos uma Lição da Orvessa especial para Você"},
        {1, study, "Orvessa"},
        {7, study, "Orvessa"},
        {0, study, fallback},
        {-4, study, fallback},
        {8, study, fallback},
    };
    app::Bexolan_Notification texts;
    EXPECT_EQ(texts.Total_Notification, 8);
    for (const auto& k : cases) {
        // Get_Notifications works from Day, so it has to be set first. One object serves all rows,
        // so each call must replace the former texts; the id takes the number as it is, -4 giving
        // "Bexolan_Notification-4".
        texts.Day = k.day;
        texts.Get_Notifications();
        EXPECT_EQ(texts.Id, "Bexolan_Notification" + std::to_string(k.day));
        EXPECT_EQ(texts.Title, k.title) << k.day;
        EXPECT_EQ(texts.Body, k.body) << k.day;
        EXPECT_TRUE(f.log.contains("noti456++ Provide Bexolan_Notification_Id" + std::to_string(k.day)));
    }
}

TEST(StudyReminder, WithPermissionDeniedTheReminderStillGoesToTheKitAndItsRefusalIsReported)
{
    Reminders r(R"({"notification_permission": "deny"})");
    auto& c = r.own();
    // Asks for permission right away instead of waiting for the request that comes two seconds
    // after start.
    c.OnActionSelected(0);
    r.f.engine.run_frames(3);
    ASSERT_TRUE(r.f.log.contains("Notification access status: Denied"));
    // Marks the console and clears the log after the permission lines, so that what follows comes
    // from the loss of focus.
    const std::size_t before = c.console().size();
    r.f.log.clear();
    r.f.engine.post_focus(false); // heard by the app's component and the test's alike
    r.f.engine.run_frames(3);
    const std::string refused = std::string("Request to schedule notification failed with error. Error: ") +
                                "Notifications are not allowed for this app.";
    // The whole of what this component added: the refusal comes from the kit's answer, and no
    // success line goes with it.
    EXPECT_THAT(Reminders::since(c, before), ElementsAre(refused));
    EXPECT_TRUE(r.f.log.contains("noti456++ " + refused));
    EXPECT_FALSE(r.f.log.contains("segundos convertidos")) << "the success lines name the interval only on success";
    EXPECT_THAT(r.scheduled(), IsEmpty());
}
