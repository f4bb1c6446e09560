/*
 * Drives a desktop notification kit through scheduling, delivery, permission, storage and handover
 * to user timers, on a temporary data folder and a clock the tests move by hand. A test raises the
 * seconds, pumps the kit so that due notifications are delivered, and drains the main-thread queue
 * so that callbacks and worker results arrive. Ending one kit and opening another on the same
 * folder plays the app's end and next start, and the kept file carries the state between them.
 * Further fixtures put recording scripts on PATH in place of the timer programs, or run a private
 * session bus with a notification service.
 */
#include "platform/notifications/desktop_notification_kit.h"

#include "engine/log.h"
#include "platform/device/manual_clock.h"
#include "support/child_process.h"
#include "support/drain.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

using namespace orv;
using platform::DesktopNotificationKit;
using platform::DesktopNotificationKitOptions;
using platform::Notification;
using platform::NotificationBuilder;
using platform::PermissionStatus;
using testing::ElementsAre;
using testing::HasSubstr;
using nlohmann::json;

namespace {

// The separate notifications_writer program has to schedule under this same id, because the test
// that kills it looks for the id in the file it leaves.
constexpr const char* reminder_id = "Bexolan_Notifications.Id";

// The defaults make a daily reminder: 86400 seconds is 24 hours. The accented title also carries
// UTF-8 text through the kept file, the device lines and the session bus.
Notification reminder(double seconds = 86400, bool repeats = true)
{
    return NotificationBuilder(reminder_id)
        .set_title("Vamos estudar a Lição de hoje?")
        .set_body("Reservar um tempo")
        .set_badge(2)
        .set_time_interval_trigger(seconds, repeats)
        .create();
}

// Puts a variable into the environment for as long as it lives, as it was before afterwards.
class ScopedEnv {
public:
    // An absent value unsets the variable. The old value is copied first, since setenv may
    // invalidate the pointer that getenv returned.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A variable that was not set before is unset again, not left empty. Two objects on the same
    // name have to end in reverse order, or the older value is lost.
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // A bare pointer, so the name must outlive the object; the uses here pass string literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// A kit on a temp data folder with a device clock the test moves, and every device line kept.
struct KitFixture {
    test::TempDir dir{"orvessa-notifications"};
    engine::MainThreadQueue queue;
    engine::WorkerPool workers{queue, 2};
    double seconds = 0;
    // The clock calls back for the seconds, so raising the field moves the kit's time at once. It
    // starts 19800 days after the zero of platform::Instant.
    platform::ManualClock clock{[this] { return seconds; }, platform::Instant{} + std::chrono::hours(24 * 19800)};
    platform::DeviceEvents events;
    std::vector<json> lines;
    platform::UrlOpener opener{events, platform::UrlOpener::Mode::ReportOnly};
    engine::MemorySink log;
    // Declared after the sink it attaches, and so destroyed before it.
    engine::Log::Attachment attachment = engine::log().attach(log);
    DesktopNotificationKitOptions options;
    // Last of the members, so the kit is destroyed first, while the queue, workers, clock, events
    // and opener it was given still exist. It is optional so that a test can end it and look at
    // what it left.
    std::optional<DesktopNotificationKit> kit;

    // No kit is opened here: a test may still change the options or prepare the data folder before
    // open() reads them. The clock and the event handler hold this fixture's address, so it must
    // stay where it was built.
    KitFixture()
    {
        events.set_handler([this](const json& line) { lines.push_back(line); });
        options.data_folder = dir.path();
    }

    DesktopNotificationKit& open()
    {
        // emplace destroys a kit that is still open before it builds the new one, so two kits do
        // not share the folder.
        kit.emplace(options, queue, workers, clock, events, opener);
        return *kit;
    }

    // Ends the kit as the app's end does, then lets the next one start.
    DesktopNotificationKit& restart()
    {
        kit.reset();
        return open();
    }

    // Drains until the kit's writes have landed: the virtual clock's way of waiting.
    void settle()
    {
        // One round is not enough, because a drained callback may start further work whose result
        // arrives in the next. The five seconds are real time, unlike the fixture's clock.
        for (int i = 0; i < 3; ++i) {
            queue.wait_for_tracked_work(std::chrono::seconds(5));
            queue.drain();
        }
    }

    bool schedule(Notification n)
    {
        // The answer comes through a callback, so the queue is drained until it has run. If it
        // does not come, the expectation fails and the method returns false, as for a refusal.
        std::optional<bool> ok;
        kit->schedule(std::move(n), [&](bool accepted, const std::string&) { ok = accepted; });
        EXPECT_TRUE(test::drain_until(queue, [&] { return ok.has_value(); }));
        return ok.value_or(false);
    }

    std::string schedule_error(Notification n)
    {
        // Like schedule(), but keeps the error text. An empty return means that the notification
        // was accepted, or that no answer came, in which case the expectation has failed too.
        std::optional<std::string> error;
        kit->schedule(std::move(n), [&](bool, const std::string& e) { error = e; });
        EXPECT_TRUE(test::drain_until(queue, [&] { return error.has_value(); }));
        return error.value_or("");
    }

    std::vector<Notification> scheduled()
    {
        // The optional tells a list that has not arrived from one that arrived empty.
        std::optional<std::vector<Notification>> list;
        kit->get_scheduled([&](std::vector<Notification> l, const std::string&) { list = std::move(l); });
        EXPECT_TRUE(test::drain_until(queue, [&] { return list.has_value(); }));
        return list.value_or(std::vector<Notification>{});
    }

    std::vector<Notification> delivered()
    {
        std::optional<std::vector<Notification>> list;
        kit->get_delivered([&](std::vector<Notification> l, const std::string&) { list = std::move(l); });
        EXPECT_TRUE(test::drain_until(queue, [&] { return list.has_value(); }));
        return list.value_or(std::vector<Notification>{});
    }

    std::vector<std::string> actions() const
    {
        // A line without an action gives an empty string, so positions here match those in lines.
        std::vector<std::string> out;
        for (const auto& l : lines)
            out.push_back(l.value("action", ""));
        return out;
    }

    void advance(double s)
    {
        // The time has to move before the pump, which looks at what is due, and settling comes
        // last to take in what the pump set off. advance(0) is therefore a plain pump at the
        // present time.
        seconds += s;
        kit->pump();
        settle();
    }
};

std::vector<std::string> ids(const std::vector<Notification>& list)
{
    std::vector<std::string> out;
    for (const auto& n : list)
        out.push_back(n.id);
    return out;
}

void write_script(const std::filesystem::path& path, const std::string& text)
{
    // The mode is set after each write, so a test can replace a script halfway through and still
    // have it run from PATH.
    test::write_file(path, text);
    ::chmod(path.c_str(), 0755);
}

} // namespace

TEST(NotificationKit, AReminderIsKeptAcrossARestartAndFallsDueWhenItWouldHave)
{
    KitFixture f;
    f.open();
    ASSERT_TRUE(f.schedule(reminder()));
    // Scheduling under the same id replaces: one entry, due a day after the second scheduling.
    f.advance(3600);
    ASSERT_TRUE(f.schedule(reminder()));
    EXPECT_THAT(ids(f.scheduled()), ElementsAre(reminder_id));

    // No settle() comes first, so the kit's end must not lose a write that is still under way.
    f.restart();
    const auto kept = f.scheduled();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].title, "Vamos estudar a Lição de hoje?");
    EXPECT_EQ(kept[0].badge, 2);
    ASSERT_TRUE(kept[0].trigger);
    EXPECT_EQ(kept[0].trigger->seconds, 86400);
    EXPECT_TRUE(kept[0].trigger->repeats);

    // The second scheduling came at 3600 s, so the reminder is due at 3600 + 86400 = 90000 s. This
    // step reaches 89999 and the next one 90000; the first scheduling would have made it due at
    // 86400.
    f.advance(86399);
    EXPECT_TRUE(f.delivered().empty()) << "due one day after the second scheduling, not the first";
    f.advance(1);
    EXPECT_THAT(ids(f.delivered()), ElementsAre(reminder_id));
}

TEST(NotificationKit, ADueNotificationIsDeliveredReportedAndHeardAndRepeatsAsItsTriggerSays)
{
    KitFixture f;
    auto& kit = f.open();
    std::vector<std::string> heard;
    const auto listener = kit.add_received_listener([&](const Notification& n) { heard.push_back(n.id); });
    ASSERT_TRUE(f.schedule(reminder(5, true)));
    // Due times from here on: "once" at 2 s, the repeating reminder at 5 s, 10 s and so on. The
    // steps below stop at 1.9, 2, 5 and 10 s.
    ASSERT_TRUE(f.schedule(NotificationBuilder("once").set_title("Uma vez").set_time_interval_trigger(2, false).create()));

    f.advance(1.9);
    EXPECT_TRUE(f.delivered().empty());
    f.advance(0.1);
    EXPECT_THAT(ids(f.delivered()), ElementsAre("once"));
    EXPECT_THAT(ids(f.scheduled()), ElementsAre(reminder_id)) << "a one-off leaves the scheduled list";
    f.advance(3);
    f.advance(5);
    EXPECT_THAT(ids(f.delivered()), ElementsAre("once", reminder_id, reminder_id));
    // A stall of many intervals delivers once, then keeps the rhythm.
    f.advance(52);
    EXPECT_EQ(f.delivered().size(), 4u);
    EXPECT_THAT(ids(f.scheduled()), ElementsAre(reminder_id));
    EXPECT_THAT(heard, ElementsAre("once", reminder_id, reminder_id, reminder_id));

    // The whole line is compared, so an extra field, such as the "missed" mark of a late reminder,
    // would fail here.
    const json& last = f.lines.back();
    EXPECT_EQ(last, (json{{"device", "notification"}, {"action", "deliver"}, {"id", reminder_id},
                          {"title", "Vamos estudar a Lição de hoje?"}, {"body", "Reservar um tempo"},
                          {"interval", 5.0}, {"repeat", true}, {"badge", 2}}));
    EXPECT_TRUE(f.log.contains("Notification: Vamos estudar a Lição de hoje? - Reservar um tempo"))
        << "without a desktop the delivery is a log line";

    // The reminder keeps repeating, so the step to 67 s brings another delivery; heard stays at
    // four because the listener is gone, not because nothing happened.
    kit.remove_listener(listener);
    f.advance(5);
    EXPECT_EQ(heard.size(), 4u) << "a removed listener hears nothing";
    kit.remove_all_delivered();
    EXPECT_TRUE(f.delivered().empty());
}

TEST(NotificationKit, TheEmptyReplacementWithoutATriggerRemovesAndIsNeverShownWhileATitledOneShowsAtOnce)
{
    KitFixture f;
    f.open();
    ASSERT_TRUE(f.schedule(reminder()));
    // It shares its id with the pending reminder but has no trigger, text or badge. The kit
    // accepts it, and its effect is that of a cancellation.
    ASSERT_TRUE(f.schedule(NotificationBuilder(reminder_id).set_title("").set_body("").set_badge(0).create()));
    EXPECT_TRUE(f.scheduled().empty());
    f.advance(86400 * 2);
    EXPECT_TRUE(f.delivered().empty());

    // Also without a trigger, but its title makes it something to show: the next pump delivers it,
    // with no time passing.
    ASSERT_TRUE(f.schedule(NotificationBuilder("now").set_title("Agora").set_badge(10).create()));
    f.advance(0);
    EXPECT_THAT(ids(f.delivered()), ElementsAre("now"));
}

TEST(NotificationKit, CancelsOneOrAllAndReportsEachWithItsFields)
{
    KitFixture f;
    auto& kit = f.open();
    ASSERT_TRUE(f.schedule(reminder()));
    ASSERT_TRUE(f.schedule(NotificationBuilder("b").set_title("B").set_time_interval_trigger(10, false).create()));
    ASSERT_TRUE(f.schedule(NotificationBuilder("c").set_title("C").set_time_interval_trigger(10, false).create()));
    kit.cancel_scheduled(reminder_id);
    EXPECT_THAT(ids(f.scheduled()), ElementsAre("b", "c"));
    kit.cancel_all_scheduled();
    EXPECT_TRUE(f.scheduled().empty());
    // Past the 10 s at which "b" and "c" would have been due.
    f.advance(20);
    EXPECT_TRUE(f.delivered().empty());

    // Cancelling the remaining two gives a single cancel_all line, and asking for the lists gives
    // none.
    EXPECT_THAT(f.actions(), ElementsAre("schedule", "schedule", "schedule", "cancel", "cancel_all"));
    EXPECT_EQ(f.lines[0], (json{{"device", "notification"}, {"action", "schedule"}, {"id", reminder_id},
                                {"title", "Vamos estudar a Lição de hoje?"}, {"body", "Reservar um tempo"},
                                {"interval", 86400.0}, {"repeat", true}, {"badge", 2}}));
    // The cancel line repeats the reminder's own fields though the call passed just an id, so the
    // kit must read the entry before it drops it.
    EXPECT_EQ(f.lines[3]["id"], reminder_id);
    EXPECT_EQ(f.lines[3]["interval"], 86400.0);

    f.restart();
    EXPECT_TRUE(f.scheduled().empty()) << "a cancellation is kept too";
}

TEST(NotificationKit, RefusesWhatCannotBeScheduledWithAnErrorText)
{
    KitFixture f;
    f.open();
    struct Case {
        const char* what;
        Notification n;
    };
    // NaN has a case of its own because every ordered comparison with it is false: a check for
    // seconds <= 0 would let it through.
    const Case cases[] = {
        {"no id", NotificationBuilder("").set_title("T").create()},
        {"a zero interval", NotificationBuilder("x").set_title("T").set_time_interval_trigger(0, false).create()},
        {"a negative interval", NotificationBuilder("x").set_title("T").set_time_interval_trigger(-5, true).create()},
        {"an interval that is not a number",
         NotificationBuilder("x").set_title("T").set_time_interval_trigger(std::nan(""), false).create()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(f.schedule_error(c.n).empty()) << c.what;
    EXPECT_TRUE(f.scheduled().empty());
    EXPECT_TRUE(f.lines.empty()) << "nothing refused is reported as scheduled";
}

TEST(NotificationKit, ThePermissionIsAskedOnceWithThePrePromptAndKept)
{
    KitFixture f;
    auto& kit = f.open();
    std::vector<PermissionStatus> settings_heard;
    kit.add_settings_listener([&](const platform::NotificationSettings& s) { settings_heard.push_back(s.permission); });
    std::vector<PermissionStatus> answers;
    auto ask = [&] { kit.request_permission(platform::PermissionOption::Alert | platform::PermissionOption::Badge, true,
                                            [&](PermissionStatus s, const std::string&) { answers.push_back(s); }); };
    // The second request arrives while the first still waits. Both callbacks must be kept, to be
    // answered together by the one prompt.
    ask();
    ask();
    f.settle();
    ASSERT_TRUE(kit.pending_prompt());
    EXPECT_TRUE(answers.empty()) << "the user has not answered yet";
    EXPECT_EQ(f.actions(), std::vector<std::string>{"permission_prompt"}) << "one prompt for both requests";

    EXPECT_TRUE(kit.answer_prompt(true));
    EXPECT_FALSE(kit.answer_prompt(false)) << "no prompt is left to answer";
    // The answers reach the callbacks through the queue, so they are looked at after it has been
    // drained.
    f.settle();
    EXPECT_THAT(answers, ElementsAre(PermissionStatus::Authorized, PermissionStatus::Authorized));
    // Two requests were answered but the permission changed once, so the listener hears it once.
    EXPECT_THAT(settings_heard, ElementsAre(PermissionStatus::Authorized));

    auto& again = f.restart();
    std::optional<platform::NotificationSettings> settings;
    again.get_settings([&](platform::NotificationSettings s) { settings = s; });
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return settings.has_value(); }));
    // Alert and Badge are True because the first requests asked for them; Sound was not asked for.
    // The new kit can know this just from the kept file.
    EXPECT_EQ(settings->text(), "{PermissionStatus: Authorized, Alert: True, Badge: True, Sound: False}");
    // The third answer comes without a prompt, from the kept decision.
    again.request_permission(0, true, [&](PermissionStatus s, const std::string&) { answers.push_back(s); });
    f.settle();
    EXPECT_FALSE(again.pending_prompt()) << "a decided permission is not asked again";
    EXPECT_EQ(answers.size(), 3u);
}

TEST(NotificationKit, AnAnswerFromTheConfigSettlesThePromptAndADenialRefusesScheduling)
{
    const std::pair<const char*, PermissionStatus> cases[] = {
        {"allow", PermissionStatus::Authorized},
        {"deny", PermissionStatus::Denied},
        {"provisional", PermissionStatus::Provisional},
    };
    for (const auto& [answer, status] : cases) {
        // A fixture for each answer, because the permission is kept in the data folder and would
        // decide the next case.
        KitFixture f;
        f.options.permission_answer = answer;
        auto& kit = f.open();
        std::optional<PermissionStatus> got;
        kit.request_permission(0, true, [&](PermissionStatus s, const std::string&) { got = s; });
        ASSERT_TRUE(test::drain_until(f.queue, [&] { return got.has_value(); })) << answer;
        EXPECT_EQ(*got, status) << answer;
        if (status == PermissionStatus::Denied)
            EXPECT_EQ(f.schedule_error(reminder()), DesktopNotificationKit::not_allowed);
        else
            EXPECT_TRUE(f.schedule(reminder())) << answer;
    }
}

TEST(NotificationKit, RemoteNotificationsAreNotSupportedOnTheDesktop)
{
    KitFixture f;
    auto& kit = f.open();
    std::optional<std::pair<std::string, std::string>> got;
    // The callback still comes, with an empty token and a fixed error text, so a caller that waits
    // for it is not left hanging.
    kit.register_for_remote([&](std::string token, std::string error) { got.emplace(token, error); });
    ASSERT_TRUE(test::drain_until(f.queue, [&] { return got.has_value(); }));
    EXPECT_EQ(got->first, "");
    EXPECT_EQ(got->second, DesktopNotificationKit::remote_unsupported);
    EXPECT_FALSE(kit.is_registered_for_remote());
    EXPECT_EQ(kit.cached_device_token(), "");
    // The opener is in ReportOnly mode, so opening the page shows up as a device line.
    kit.open_resource_page();
    EXPECT_EQ(f.lines.back(), (json{{"device", "open_url"}, {"url", DesktopNotificationKit::resource_page}}));
}

namespace {

// A kept file with one scheduled reminder whose due time, interval, badge and timer are the
// test's to choose.
std::string kept_file(const std::string& due_us, const std::string& seconds = "86400.0", const std::string& badge = "2",
                      const std::string& timer = "")
{
    // Numbers come in as text, so a test can write values that an integer could not hold, such as
    // 1e300. The timer field is left out when the argument is empty and put in quotes otherwise.
    return R"({"version": 1, "permission": "Authorized", "granted": 7, "delivered": [], "scheduled": [)"
           R"({"id": "r", "title": "T", "body": "B", "badge": )" +
           badge + R"(, "user_info": {}, "trigger": {"seconds": )" + seconds + R"(, "repeats": true}, "due_us": )" +
           due_us + (timer.empty() ? "" : R"(, "timer": ")" + timer + "\"") + "}]}";
}

} // namespace

TEST(NotificationKit, ABrokenFileIsSetAsideUnderANameOfItsOwnAndTheErrorReachesTheLogAfterTheStart)
{
    KitFixture f;
    const auto file = DesktopNotificationKit::file_in(f.dir.path());
    test::write_file(file, kept_file("1712145600000000"));
    f.open();
    // Shows that the template is read when nothing is wrong with it, so each refusal below comes
    // from the one value that was changed.
    ASSERT_EQ(f.scheduled().size(), 1u) << "the template itself is a good file";
    // The kit ends before the file is overwritten, or its own last write could replace the broken
    // text.
    f.kit.reset();

    // 9223372036854775807 and -9223372036854775808 are the ends of the signed 64-bit range: adding
    // an interval to the first overflows. A badge of 2.5 is a valid JSON number but not a whole
    // one.
    const std::string broken[] = {
        "{\"version\": 1, \"scheduled\": [",
        "{\"version\": 9}",
        "[]",
        // Times the due arithmetic cannot hold, and numbers that are not what they stand for.
        kept_file("9223372036854775807"),
        kept_file("-9223372036854775808"),
        kept_file("1e300"),
        kept_file("1712145600000000", "1e300"),
        kept_file("1712145600000000", "-86400"),
        kept_file("1712145600000000", "86400", "1e300"),
        kept_file("1712145600000000", "86400", "2.5"),
        // A timer name is handed to systemctl: only the names the kit gives are taken.
        kept_file("1712145600000000", "86400", "2", "--help"),
    };
    for (std::size_t i = 0; i < std::size(broken); ++i) {
        test::write_file(file, broken[i]);
        f.open();
        // The kit is made before the app opens its log file: the error must come later than that.
        engine::MemorySink late;
        auto attached = engine::log().attach(late);
        // Asking for the list drains the queue, which gives the delayed error its chance to reach
        // the sink attached just above.
        EXPECT_TRUE(f.scheduled().empty()) << broken[i];
        EXPECT_TRUE(late.contains("cannot be read")) << broken[i];
        auto aside = file;
        // The first copy is plain ".broken", the second ".broken.2" and the last of the eleven
        // ".broken.11", so no copy replaces an earlier one.
        aside += i == 0 ? std::string(".broken") : ".broken." + std::to_string(i + 1);
        EXPECT_EQ(test::read_file(aside), broken[i]) << "every broken copy is kept whole, under its own name";
        // Scheduling after the refusal must produce a readable file: the kit opened next finds
        // just this one entry.
        ASSERT_TRUE(f.schedule(reminder()));
        f.kit.reset();
        f.open();
        EXPECT_EQ(f.scheduled().size(), 1u) << "and the kit keeps what comes next";
        f.kit.reset();
    }
}

TEST(NotificationKit, AFileThatCannotBeOpenedIsLeftAsItIsAndNeverWrittenOver)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        std::function<void(const std::filesystem::path&)> unmake;
    };
    // make puts something at the file's path that cannot be opened for reading; unmake gives the
    // permission back so the test can compare the contents afterwards.
    const Case cases[] = {
        {"a file without read permission",
         [](const std::filesystem::path& p) {
             test::write_file(p, "{\"version\": 1}");
             ::chmod(p.c_str(), 0);
         },
         [](const std::filesystem::path& p) { ::chmod(p.c_str(), 0644); }},
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p / "inside"); },
         [](const std::filesystem::path&) {}},
    };
    for (const auto& c : cases) {
        // Root reads any file whatever its permission.
        if (::geteuid() == 0 && std::string(c.what).find("permission") != std::string::npos)
            continue;
        KitFixture f;
        const auto file = DesktopNotificationKit::file_in(f.dir.path());
        c.make(file);
        f.open();
        EXPECT_TRUE(f.scheduled().empty()) << c.what;
        EXPECT_TRUE(f.log.contains("cannot be read")) << c.what;
        EXPECT_TRUE(f.log.contains("left as it is")) << c.what;
        ASSERT_TRUE(f.schedule(reminder())) << "the kit still works for this run";
        f.settle();
        // The end of the kit is one more moment at which it might write, so it is over before the
        // file is checked.
        f.kit.reset();
        c.unmake(file);
        // Unlike a file whose contents are broken, one that could not be opened is not moved
        // aside.
        EXPECT_FALSE(std::filesystem::exists(f.dir / "notifications.json.broken")) << c.what;
        if (std::filesystem::is_directory(file))
            EXPECT_TRUE(std::filesystem::exists(file / "inside")) << c.what;
        else
            EXPECT_EQ(test::read_file(file), "{\"version\": 1}") << c.what;
    }
}

TEST(NotificationKit, AReminderKeptByAProcessThatIsKilledIsFoundByTheNextOne)
{
    test::TempDir dir{"orvessa-notifications-kill"};
    const std::string program = std::string(ORVESSA_BINARY_DIR) + "/notifications_writer";
    auto child = test::start_child(program, {(dir / "data").string()}, dir);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls in real time, since the child is a separate process that this test's clock does not
    // reach. Its output must hold "kept" before it is killed, or there might be no reminder to
    // find.
    while (test::read_file(child.out_file).find("kept") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer never kept its reminder";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child.pid, SIGKILL);
    // SIGKILL runs no destructors, so what the next kit finds must have been on disk before the
    // signal.
    const auto run = test::finish_child(child);
    // A child ended by a signal is reported in the shell's manner, 128 plus the signal number: 137
    // here.
    EXPECT_EQ(run.status, 128 + SIGKILL);

    KitFixture f;
    f.options.data_folder = dir / "data";
    f.open();
    EXPECT_THAT(ids(f.scheduled()), ElementsAre(reminder_id));
}

// Stand-ins for systemd-run and systemctl on PATH that record their arguments one per line, and a
// runtime folder where a user manager seems to run.
struct TimerFixture : KitFixture {
    test::TempDir bin{"orvessa-bin"};
    std::filesystem::path record = bin / "calls.txt";
    std::optional<ScopedEnv> path;
    // Hides the session address of the environment the tests run in for as long as the fixture
    // lives.
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};

    // The file systemd/private in the runtime folder is the sign of a running user manager.
    // Without it the kit has no timers to hand its reminders to, and starts neither program.
    explicit TimerFixture(bool user_manager = true)
    {
        // Each call adds "== name" and then one line for each argument, so an argument that was
        // split or joined on the way shows as a different list. The kit passes --user and --quiet
        // before the verb, which is why the systemctl script looks for it in $3.
        const std::string recorder = "#!/bin/sh\n{ echo \"== $(basename \"$0\")\"; for a in \"$@\"; do echo \"$a\"; done; } >> '" +
                                     record.string() + "'\n";
        write_script(bin / "systemd-run", recorder);
        // is-active answers as for a timer the user manager lost once the test writes `lost`, and
        // fails once it writes `unanswered`.
        write_script(bin / "systemctl", recorder + "[ \"$3\" = is-active ] && [ -f '" + (bin / "lost").string() +
                                            "' ] && exit 3\n[ \"$3\" = is-active ] && [ -f '" +
                                            (bin / "unanswered").string() + "' ] && exit 1\nexit 0\n");
        // The scripts' folder goes first so that they are found before real programs of the same
        // name; the old PATH stays behind it for basename and sleep, which the scripts call.
        path.emplace("PATH", bin.path().string() + ":" + std::getenv("PATH"));
        std::filesystem::create_directories(bin / "runtime" / "systemd");
        if (user_manager)
            test::write_file(bin / "runtime" / "systemd" / "private", "");
        options.delivery = DesktopNotificationKitOptions::Delivery::Desktop;
        options.runtime_dir = bin / "runtime";
    }

    std::vector<std::string> calls() const
    {
        std::vector<std::string> out;
        // No record file means that no program has run, and gives an empty list.
        std::istringstream in(std::filesystem::exists(record) ? test::read_file(record) : "");
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
};

TEST(NotificationKit, PendingRemindersGoToUserTimersWhenTheKitEndsAndComeBackWithTheNextOne)
{
    TimerFixture f;
    f.open();
    // A title a shell would run: it reaches the timer as one argument, as text.
    auto n = reminder();
    // If a shell evaluated the title, touch would create the file "ran", whose absence is checked
    // below.
    n.title = "Hoje? $(touch " + (f.bin / "ran").string() + ")";
    ASSERT_TRUE(f.schedule(n));
    // Worked out before the clock moves on: the timer must keep the due time counted from the
    // scheduling, not from the handover 400 s later. It is cut to whole seconds, as the calendar
    // text is.
    const std::string due = platform::UserTimers::calendar_text(
        std::chrono::floor<std::chrono::seconds>(f.clock.now() + std::chrono::hours(24)));
    f.seconds += 400;

    f.restart();
    f.settle();
    const std::string unit = platform::UserTimers::unit_name(f.dir.path(), reminder_id);
    // The first "--" ends the options of systemd-run and the second those of notify-send, so a
    // title that began with a dash would still be text.
    EXPECT_THAT(f.calls(),
                ElementsAre("== systemd-run", "--user", "--unit=" + unit, "--description=Orvessa reminder",
                            "--on-calendar=" + due, "--on-unit-active=86400s", "--timer-property=AccuracySec=1s", "--",
                            "notify-send", "--app-name=Orvessa", "--", n.title, "Reservar um tempo",
                            // The next kit asks whether the timer is still there, then delivers by
                            // itself while it runs.
                            "== systemctl", "--user", "--quiet", "is-active", unit + ".timer",
                            "== systemctl", "--user", "--quiet", "stop", unit + ".timer"));
    EXPECT_FALSE(std::filesystem::exists(f.bin / "ran"));
    EXPECT_THAT(ids(f.scheduled()), ElementsAre(reminder_id));
    EXPECT_THAT(f.actions(), ElementsAre("schedule", "hand_over", "withdraw_timer"));

    // A kit that only took the reminder back still hands it over again as it ends, and says so
    // in its file, so the one after it withdraws that timer too.
    f.restart();
    f.settle();
    const auto again = f.calls();
    // One handover and return writes 23 lines: 13 for systemd-run and 5 for each systemctl call.
    // The second round therefore starts at index 23 and ends at 46.
    ASSERT_EQ(again.size(), 46u);
    EXPECT_EQ(again[23], "== systemd-run");
    EXPECT_EQ(again.back(), unit + ".timer");

    // Once withdrawn, a cancellation has no timer left to stop.
    f.kit->cancel_scheduled(reminder_id);
    f.settle();
    EXPECT_EQ(f.calls().size(), 46u);
}

TEST(NotificationKit, ATimerThatShowedTheReminderWhileNoKitRanMovesItOn)
{
    TimerFixture f;
    f.open();
    ASSERT_TRUE(f.schedule(reminder(100, true)));
    ASSERT_TRUE(f.schedule(NotificationBuilder("once").set_title("Uma").set_time_interval_trigger(50, false).create()));
    f.kit.reset();
    f.seconds += 130; // both fell due with the app closed, and their timers showed them
    // With no marker file, is-active succeeds, and the kit takes a timer that is still there to
    // have shown its reminder. The one-off is then finished and the repeating one moves to its
    // next due time.
    f.open();
    f.advance(0);
    EXPECT_TRUE(f.delivered().empty()) << "the timers showed them already";
    EXPECT_THAT(ids(f.scheduled()), ElementsAre(reminder_id));
    // The reminder was due at 100 s and is next due at 200 s. The clock stands at 130 s, so this
    // step reaches 199 and the next one 200.
    f.advance(69);
    EXPECT_TRUE(f.delivered().empty());
    f.advance(1);
    EXPECT_THAT(ids(f.delivered()), ElementsAre(reminder_id)) << "due 200 s after it was scheduled";
}

TEST(NotificationKit, AReminderNothingShowedWhileNoKitRanIsShownOnceAsMissedAndADailyOneMovesOnFromThen)
{
    // Without a user manager nothing shows a reminder after the app ends; with one, a timer the
    // manager lost (its user logged out) showed nothing either, and one the kit cannot ask about
    // is taken not to have shown it.
    const std::pair<bool, const char*> cases[] = {{false, "lost"}, {true, "lost"}, {true, "unanswered"}};
    for (const auto& [user_manager, marker] : cases) {
        TimerFixture f(user_manager);
        // Written before the kit starts: "lost" makes is-active exit with 3 and "unanswered" with
        // 1. Without a user manager the marker has no effect, as no program is run.
        test::write_file(f.bin / marker, "");
        f.open();
        ASSERT_TRUE(f.schedule(reminder(100, true)));
        ASSERT_TRUE(f.schedule(NotificationBuilder("once").set_title("Uma").set_time_interval_trigger(50, false).create()));
        f.kit.reset();
        EXPECT_EQ(f.calls().empty(), !user_manager);
        f.seconds += 130;
        f.open();
        // Lets the worker's answers about the timers arrive before the pump decides what was
        // missed.
        f.settle();
        f.advance(0);
        EXPECT_THAT(ids(f.delivered()), testing::UnorderedElementsAre(reminder_id, "once")) << marker;
        std::size_t missed = 0;
        for (const auto& line : f.lines)
            missed += line.value("action", "") == "deliver" && line.value("missed", false);
        EXPECT_EQ(missed, 2u) << marker;
        EXPECT_THAT(ids(f.scheduled()), ElementsAre(reminder_id));
        // Shown at 130 s, the reminder is due again at 230 s. This step reaches 229, past the 200
        // s it would have kept had a timer shown it.
        f.advance(99);
        EXPECT_EQ(f.delivered().size(), 2u) << "the daily one is due an interval after it was shown, not at 200 s";
        f.advance(1);
        EXPECT_EQ(f.delivered().size(), 3u) << marker;
        EXPECT_FALSE(f.lines.back().contains("missed"));
        // Two yes-or-no values are compared: the log has to mention the failed question in the
        // "unanswered" case and stay silent about it in the others.
        EXPECT_EQ(f.log.contains("showed \"" + std::string(reminder_id) + "\" (systemctl is-active failed"),
                  std::string(marker) == "unanswered");
        f.kit.reset();
    }
}

TEST(NotificationKit, AMissedReminderWithdrawnAsTheAppStartsIsStillShownOnce)
{
    // The study reminder is withdrawn by the first focus gain, before the first pump, and before
    // the worker has said whether its timer was lost.
    const std::pair<bool, const char*> cases[] = {{false, "lost"}, {true, "lost"}, {true, "kept"}};
    for (const auto& [user_manager, marker] : cases) {
        TimerFixture f(user_manager);
        // No script looks for a file called "kept", so in that case is-active succeeds and the
        // timer counts as having shown the reminder.
        test::write_file(f.bin / marker, "");
        f.open();
        ASSERT_TRUE(f.schedule(reminder(100, true)));
        f.kit.reset();
        f.seconds += 130;
        f.open();
        // The queue has not been drained since the kit opened, so the cancellation comes before
        // any answer about the timer. The kit has to remember the missed reminder even though it
        // is no longer scheduled.
        f.kit->cancel_scheduled(reminder_id);
        f.settle();
        f.advance(0);
        const bool shown_by_its_timer = std::string(marker) == "kept";
        EXPECT_EQ(f.delivered().size(), shown_by_its_timer ? 0u : 1u) << user_manager << " " << marker;
        EXPECT_TRUE(f.scheduled().empty());
        // Reaches 330 s, past both 200 s and 230 s, where an uncancelled reminder would have come
        // back.
        f.advance(200);
        EXPECT_EQ(f.delivered().size(), shown_by_its_timer ? 0u : 1u) << "once, and no more after the cancellation";
        f.kit.reset();
    }
}

TEST(NotificationKit, TheTimerProgramsRunOffTheCallingThreadAndOneThatHangsIsStoppedAndReaped)
{
    TimerFixture f;
    f.open();
    ASSERT_TRUE(f.schedule(reminder()));
    f.kit.reset();

    // systemctl now waits for the test's word, which comes only once the kit has started: a kit
    // that ran it on the calling thread would give up on it before.
    const auto go = f.bin / "go";
    write_script(f.bin / "systemctl", "#!/bin/sh\nwhile [ ! -f '" + go.string() + "' ]; do sleep 0.01; done\n");
    f.open();
    test::write_file(go, "");
    f.settle();
    EXPECT_THAT(f.actions(), testing::Contains("withdraw_timer"));
    EXPECT_FALSE(f.log.contains("could not be withdrawn"));
    f.kit.reset();

    // systemd-run now hangs: the end of the kit stops it, waits for it, and keeps the reminder.
    const auto pid_file = f.bin / "pid";
    // exec replaces the shell without changing its process id, so the number in the file is that
    // of the sleep itself.
    write_script(f.bin / "systemd-run", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 60\n");
    // Far shorter than the 60 s sleep, so the kit gives up on the program. It is set before
    // open(), which passes the options to the kit.
    f.options.programs.patience = std::chrono::milliseconds(300);
    f.open();
    f.settle();
    f.kit.reset();
    ASSERT_TRUE(std::filesystem::exists(pid_file));
    const std::string pid = test::read_file(pid_file).substr(0, test::read_file(pid_file).find('\n'));
    // A process that was killed but not waited for still has an entry in /proc, so its absence
    // shows that the child was both stopped and reaped.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid)) << "the child was neither stopped nor reaped";
    EXPECT_TRUE(f.log.contains("could not be handed to a user timer"));
    f.open();
    EXPECT_THAT(ids(f.scheduled()), ElementsAre(reminder_id));
}

TEST(NotificationKit, WithoutAUserManagerTheKitSaysOnceThatRemindersOnlyShowWhileItRuns)
{
    TimerFixture f(/*user_manager=*/false);
    f.open();
    ASSERT_TRUE(f.schedule(reminder()));
    ASSERT_TRUE(f.schedule(reminder()));
    f.kit.reset();
    // Two schedulings and the end of the kit each give a chance to say it; one log line is
    // expected from them together.
    std::size_t said = 0;
    for (const auto& line : f.log.lines())
        said += line.text.find("reminders only show while the app runs") != std::string::npos;
    EXPECT_EQ(said, 1u);
    EXPECT_TRUE(f.calls().empty());
    f.open();
    EXPECT_THAT(ids(f.scheduled()), ElementsAre(reminder_id)) << "still kept for the next run";

    // Once the desktop has a user manager, a kit that changed nothing still records the timer it
    // handed the reminder to, so that the next one withdraws it rather than showing it twice.
    test::write_file(f.bin / "runtime" / "systemd" / "private", "");
    f.restart();
    // No settle() comes before this, so the ending kit has to finish the withdrawal it began
    // before it hands the reminder over again. Otherwise the record would not close with the
    // arguments of systemd-run.
    f.kit.reset();
    const auto calls = f.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "== systemd-run");
    EXPECT_EQ(calls.back(), "Reservar um tempo") << "handed over again by the kit that took it back";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "== systemctl"), 2) << "is-active, then stop";
}

TEST(NotificationKit, AHeadlessKitStartsNoProgramAndLeavesTheTimersItTookBackToTheNextDesktopRun)
{
    TimerFixture f;
    f.open();
    ASSERT_TRUE(f.schedule(reminder()));
    ASSERT_TRUE(f.schedule(NotificationBuilder("other").set_title("Outro").set_time_interval_trigger(600, false).create()));
    f.kit.reset(); // a desktop run ends: both go to timers
    // The calls up to this point are the baseline: its size shows that the headless run added
    // nothing, and marks where the calls of the next desktop run begin.
    const auto handed = f.calls();
    ASSERT_EQ(std::count(handed.begin(), handed.end(), "== systemd-run"), 2);
    const std::string reminder_unit = platform::UserTimers::unit_name(f.dir.path(), reminder_id);

    f.options.delivery = DesktopNotificationKitOptions::Delivery::ReportOnly;
    f.open();
    ASSERT_TRUE(f.schedule(reminder())); // replaces the reminder its timer holds
    // Neither the replacement nor this cancellation may make the kit forget the timers of the
    // desktop run, which still have to be stopped by name.
    f.kit->cancel_all_scheduled();
    ASSERT_TRUE(f.schedule(reminder()));
    f.kit.reset();
    EXPECT_EQ(f.calls().size(), handed.size()) << "the headless run started nothing, neither at its start nor its end";

    f.options.delivery = DesktopNotificationKitOptions::Delivery::Desktop;
    f.open();
    f.settle();
    const auto calls = f.calls();
    const std::vector<std::string> stopped(calls.begin() + static_cast<std::ptrdiff_t>(handed.size()), calls.end());
    // Stops alone are expected, with no is-active before them: the reminders these timers held
    // were replaced or cancelled, so whether they were shown no longer matters.
    EXPECT_THAT(stopped, ElementsAre("== systemctl", "--user", "--quiet", "stop", reminder_unit + ".timer",
                                     "== systemctl", "--user", "--quiet", "stop",
                                     platform::UserTimers::unit_name(f.dir.path(), "other") + ".timer"));
    EXPECT_THAT(ids(f.scheduled()), ElementsAre(reminder_id));
}

namespace {

// A private session bus of the test's own, with the stand-in notification service on it.
struct PrivateDesktop {
    // Declared first and so destroyed last: the service started on this bus is stopped while the
    // bus still runs.
    test::PrivateSessionBus bus;
    test::StartedChild service;
    // Stays empty unless both the bus and the service have started, so a test needs to check just
    // this one string.
    std::string address;
    std::filesystem::path record = bus.dir / "shown.txt";

    PrivateDesktop()
    {
        if (bus.address.empty())
            return;
        service = test::start_child(std::string(ORVESSA_BINARY_DIR) + "/notifications_service", {record.string()},
                                    bus.dir, test::ChildOptions{{}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address}, "service"});
        if (test::file_holds(service.out_file, "ready"))
            address = bus.address;
    }
    ~PrivateDesktop()
    {
        // The service may not have been started, and kill with a process id of 0 would signal the
        // whole process group of the test. A service that did start is waited for as well.
        if (service.pid > 0) {
            ::kill(service.pid, SIGTERM);
            (void)test::finish_child(service);
        }
    }
};

} // namespace

TEST(NotificationKit, OnADesktopADueNotificationIsShownByTheSessionBusNotificationService)
{
    if (!test::have_dbus_daemon())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/deps.sh installs it)";
    // The desktop, its address in the environment and the kit are set up in this order and torn
    // down in reverse, so the kit ends while the bus is still there.
    PrivateDesktop desktop;
    ASSERT_FALSE(desktop.address.empty()) << "the private bus or its notification service did not start";
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", desktop.address);
    KitFixture f;
    f.options.delivery = DesktopNotificationKitOptions::Delivery::Desktop;
    f.options.runtime_dir = f.dir / "runtime"; // no user manager: nothing is handed over
    f.open();
    ASSERT_TRUE(f.schedule(reminder(30, false)));
    f.advance(30);
    // The service writes title, tab, body and newline for each notification, so the record shows
    // that both texts crossed the bus intact.
    EXPECT_TRUE(test::file_holds(desktop.record, "Vamos estudar a Lição de hoje?\tReservar um tempo\n"));
    f.settle();
    EXPECT_FALSE(f.log.contains("the desktop did not show"));
    EXPECT_FALSE(f.log.contains("Notification: Vamos estudar")) << "shown on the desktop, not only logged";
    f.kit.reset();
}

TEST(NotificationKit, ABusThatDoesNotAnswerCostsTheDesktopNotificationNotTheDelivery)
{
    test::TempDir nowhere{"orvessa-no-bus"};
    // The address points into an empty folder where no socket exists, so connecting fails.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere / "bus").string());
    KitFixture f;
    f.options.delivery = DesktopNotificationKitOptions::Delivery::Desktop;
    f.options.runtime_dir = f.dir / "runtime";
    f.open();
    ASSERT_TRUE(f.schedule(NotificationBuilder("now").set_title("Agora").set_body("Corpo").create()));
    f.advance(0);
    f.settle();
    // The failure on the bus stays apart from the delivery: the notification is in the delivered
    // list, its device line is sent, and the log keeps its title.
    EXPECT_THAT(ids(f.delivered()), ElementsAre("now"));
    EXPECT_EQ(f.lines.back()["action"], "deliver");
    EXPECT_TRUE(f.log.contains("Notifications: the desktop did not show \"Agora\"")) << "said, with the text kept";
}
