/*
 * Asks for notification access, schedules reminders when the app loses focus and withdraws them
 * when it returns, and shows the settings, the access state and a console of outcomes in the
 * current scene. awake() binds the handlers, begins loading the settings and listens to the kit;
 * start() then asks for the kit's settings and for permission, and update() pumps the kit. The
 * setting handlers change m_settings and save it, and the next loss of focus schedules from it.
 * Scenes change under this object, so widgets are looked up at each use and may be absent.
 */
#include "app/reminders/notification_services_bexolan.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scene.h"
#include "engine/widgets.h"
#include "app/notes/annotation_service.h"
#include "platform/device/clock.h"
#include "platform/files/partial_file.h"
#include "platform/files/read_file.h"

#include <chrono>

namespace orv::app {

namespace {

using platform::Notification;
using platform::NotificationBuilder;
using platform::PermissionStatus;

// Alert, badge and sound, and the app's own notification-settings entry.
constexpr unsigned permission_options = platform::PermissionOption::Alert | platform::PermissionOption::Badge |
                                        platform::PermissionOption::Sound |
                                        platform::PermissionOption::ProvidesAppNotificationSettings;

std::string status_name(PermissionStatus status) { return std::string(platform::to_string(status)); }

} // namespace

// The job group is serial, so file jobs run in the order they were queued: after two quick changes
// the later one is what stays in the file.
Notification_Services_Bexolan::Notification_Services_Bexolan(Services& services)
    : m_services(services), m_kit(services.notifications), m_files(services.workers, engine::JobGroup::Order::Serial)
{
}

void Notification_Services_Bexolan::awake()
{
    // An argument that is not an integer is ignored.
    bind(action_handler, [this](const engine::EventArg& arg) {
        if (arg.is_int())
            OnActionSelected(static_cast<int>(arg.as_int()));
    });
    bind("Lembretes_Ligados", [this](const engine::EventArg&) { Lembretes_Ligados(); });
    bind("Lembretes_Hora", [this](const engine::EventArg&) { Lembretes_Hora(); });
    bind("Lembretes_Avancado", [this](const engine::EventArg&) { Lembretes_Avancado(); });
    // The read finishes later, so m_settings keeps its initial values until the result arrives.
    load_settings();
    // Enabled from its creation on: the kit's two events are heard until the engine ends.
    m_listeners.push_back(m_kit.add_received_listener(
        guard([this](const Notification& notification) { OnNotificationReceived(notification); })));
    m_listeners.push_back(m_kit.add_settings_listener(
        guard([this](const platform::NotificationSettings& settings) { OnSettingsUpdate(settings); })));
    set_process(true);
}

// The listeners call back into this object, so both are removed by the ids that awake() kept.
void Notification_Services_Bexolan::on_destroy()
{
    for (auto id : m_listeners)
        m_kit.remove_listener(id);
    m_listeners.clear();
}

void Notification_Services_Bexolan::start()
{
    // The settings request goes out before the wait; the permission request does not wait for it.
    m_kit.get_settings(guard([this](platform::NotificationSettings settings) {
        OnPermissionStatusChange(settings.permission);
    }));
    start_routine(Request_Notification_Permission());
}

// Suspends at the wait, so start() returns before permission is asked for. The answer comes later
// still, through on_permission_result().
engine::Routine Notification_Services_Bexolan::Request_Notification_Permission()
{
    co_await engine::wait(2);
    m_kit.request_permission(permission_options, /*pre_prompt=*/true,
                             guard([this](PermissionStatus status, const std::string&) {
                                 on_permission_result(status, "noti456++ ");
                             }));
}

// Shared by the request at the start and the one made by action 0. The prefix goes into the log
// lines only; the console text is the same for both.
void Notification_Services_Bexolan::on_permission_result(PermissionStatus status, const std::string& prefix)
{
    write_console("Request for access finished.");
    write_console("Notification access status: " + status_name(status));
    engine::log().info(prefix + "Request for access finished.");
    engine::log().info(prefix + "Notification access status: " + status_name(status));
    OnPermissionStatusChange(status);
}

void Notification_Services_Bexolan::update()
{
    m_kit.pump();
    // A scene that arrives gets the console and the access-dependent objects as they stand.
    const engine::Scene* now = engine().scene();
    if (now != m_seen_scene) {
        m_seen_scene = now;
        show_console();
        show_access_dependent();
    }
    // Called on every update, not just for a new scene, because the day's reading and the date can
    // change while the same scene stays up.
    show_settings();
}

void Notification_Services_Bexolan::on_application_focus(bool focused)
{
    // Coming back withdraws both reminders and leaving schedules them afresh, so their delays are
    // counted from the latest time the app was left.
    if (focused) {
        cancel_notification(reminder_id);
        m_kit.cancel_scheduled(daily_id);
        return;
    }
    // Nothing needs cancelling here, since gaining focus has already asked for that.
    if (!m_settings.enabled)
        return;
    // One day becomes 86400 seconds, repeating: the first reminder is due a day after leaving, and
    // it goes on until focus returns and cancels it.
    Create_Notification(reminder_id, reminder_title, reminder_body, 1, reminder_badge, true);
    // This one fires once, as its delay depends on the present time and on whether today's reading
    // is done; both are looked at again on the next loss of focus. It is scheduled with an empty
    // callback, so its outcome reaches neither the console nor the log.
    if (auto seconds = seconds_to_daily()) {
        Notification daily = NotificationBuilder(daily_id)
                                 .set_title(reminder_title)
                                 .set_body(reminder_body)
                                 .set_badge(reminder_badge)
                                 .set_time_interval_trigger(static_cast<double>(*seconds), false)
                                 .create();
        m_kit.schedule(std::move(daily), {});
    }
}

// Has three answers: read, not read, or none when there is no annotation service, nothing has been
// read yet, or the last place read is not a lesson day.
std::optional<bool> Notification_Services_Bexolan::today_read() const
{
    if (!m_services.notes || !m_services.notes->last_read() || !m_services.notes->last_read()->place.is_lesson_day())
        return std::nullopt;
    const notes::Place& last = m_services.notes->last_read()->place;
    const platform::LocalDate today = platform::local_date(m_services.clock, m_services.clock.now());
    // Sabbath is the lesson's first day, Friday its seventh.
    const int day = static_cast<int>((today.weekday.c_encoding() + 1) % 7) + 1;
    // The book and lesson are those last read, and only the day comes from the calendar, so the
    // answer is about that lesson even if it belongs to another week.
    return m_services.notes->is_read(notes::Place::lesson_day(last.book, last.lesson(), day));
}

// Gives the delay from now to the next daily reminder, or nothing when reminders are off or no
// hour is chosen. At 20:00 with today's reading not done, an hour of 21 gives 3600 seconds; an
// hour of 19 has passed, so it moves to tomorrow and gives 23 hours, or 82800 seconds.
std::optional<std::int64_t> Notification_Services_Bexolan::seconds_to_daily() const
{
    if (!m_settings.enabled || !m_settings.daily_hour)
        return std::nullopt;
    using namespace std::chrono;
    const platform::Instant now = m_services.clock.now();
    const platform::Instant midnight = platform::start_of_local_day(m_services.clock, now);
    platform::Instant due = midnight + hours{*m_settings.daily_hour};
    // Today's hour has gone, or today's reading is done: tomorrow's.
    if (due <= now || today_read().value_or(false))
        due += hours{24};
    return duration_cast<seconds>(due - now).count();
}

void Notification_Services_Bexolan::load_settings()
{
    // The path is worked out here and copied into the job, so the worker touches no member of this
    // object.
    const auto file = reminder_settings_file(m_services.data_folder);
    m_files.run([file](engine::WorkerPool::Job&) -> Result<ReminderSettings> {
        TRY_ASSIGN(text, platform::read_file_if_present(file));
        // A file that is not there is no error: it yields default settings, and no warning is
        // logged.
        if (!text)
            return ReminderSettings{};
        return parse_reminder_settings(*text);
    },
                [this](Result<ReminderSettings> read) {
                    // A failed read leaves m_settings as it was and is only logged; the loaded
                    // flag is set in both cases.
                    if (read)
                        m_settings = *read;
                    else
                        engine::log().warning("Lembretes: as escolhas guardadas não foram lidas: " + read.error());
                    m_settings_loaded = true;
                });
}

void Notification_Services_Bexolan::save_settings()
{
    // The settings are turned into text before the job is queued, so the worker writes the choices
    // as they stood at this call, whatever changes afterwards.
    m_files.run([file = reminder_settings_file(m_services.data_folder),
                 text = reminder_settings_text(m_settings)](engine::WorkerPool::Job&) -> Status {
        return platform::replace_file(file, text);
    },
                [](Status saved) {
                    if (!saved)
                        engine::log().warning("Lembretes: as escolhas não foram guardadas: " + saved.error());
                });
}

void Notification_Services_Bexolan::Lembretes_Ligados()
{
    m_settings.enabled = !m_settings.enabled;
    save_settings();
    show_settings();
}

void Notification_Services_Bexolan::Lembretes_Hora()
{
    engine::Scene* scene = engine().scene();
    auto* hours = scene ? scene->find_as<engine::Dropdown>("Lembretes_Hora_Dropdown") : nullptr;
    if (!hours)
        return;
    // This has to be read before show_settings() runs again, because that puts the dropdown back
    // to the stored hour.
    const int index = hours->value();
    std::optional<int> hour;
    // Entry 0 means no daily hour and leaves the optional empty. Entry 1 is first_hour, so entry 3
    // is first_hour + 2; show_settings() does the reverse sum.
    if (index > 0)
        hour = ReminderSettings::first_hour + index - 1;
    // Picking the same entry again costs no file write.
    if (hour == m_settings.daily_hour)
        return;
    m_settings.daily_hour = hour;
    save_settings();
}

void Notification_Services_Bexolan::Lembretes_Avancado()
{
    // This flag is not among the saved settings. It lives in this object, so it carries over to
    // the next scene that has the widgets.
    m_advanced = !m_advanced;
    show_settings();
}

void Notification_Services_Bexolan::show_settings()
{
    engine::Scene* scene = engine().scene();
    if (!scene)
        return;
    auto* toggle = scene->find_as<engine::Label>("Lembretes_Ligados_txt");
    // This label decides whether the scene shows the settings at all; without it the other widgets
    // are not looked for.
    if (!toggle)
        return;
    toggle->set_text(m_settings.enabled ? "Lembretes ligados" : "Lembretes desligados");
    if (auto* hours = scene->find_as<engine::Dropdown>("Lembretes_Hora_Dropdown")) {
        // One entry for no hour, plus one for each hour from the first to the last. A list of that
        // length is taken as already filled, so the strings are not built again on every update.
        if (hours->options().size() != 1 + ReminderSettings::last_hour - ReminderSettings::first_hour + 1) {
            std::vector<std::string> options{"Só um dia depois de sair"};
            for (int h = ReminderSettings::first_hour; h <= ReminderSettings::last_hour; ++h)
                options.push_back("Também às " + hour_text(h));
            hours->set_options(std::move(options));
        }
        // Turns the hour back into its entry: first_hour is entry 1, and no hour is entry 0.
        hours->set_value(m_settings.daily_hour ? *m_settings.daily_hour - ReminderSettings::first_hour + 1 : 0);
    }
    if (auto* reading = scene->find_as<engine::Label>("Lembretes_Leitura_txt")) {
        const auto read = today_read();
        // With no answer about today's reading the line is hidden rather than shown as not done.
        reading->set_active(read.has_value());
        reading->set_text(read ? (*read ? "Leitura de hoje: feita" : "Leitura de hoje: por fazer") : "");
    }
    if (auto* advanced = scene->find("Lembretes_Avancado_obj"))
        advanced->set_active(m_advanced);
    if (auto* advanced_btn = scene->find_as<engine::Label>("Lembretes_Avancado_txt"))
        advanced_btn->set_text(m_advanced ? "Ocultar avançado" : "Avançado");
}

void Notification_Services_Bexolan::OnPermissionStatusChange(PermissionStatus status)
{
    // Kept as well as shown, because the answer may come when no scene is up, and later scenes
    // need it too.
    m_status = status;
    show_access_dependent();
}

void Notification_Services_Bexolan::show_access_dependent()
{
    // Until a first status is known, the objects stay as the scene set them.
    if (!m_status)
        return;
    engine::Scene* scene = engine().scene();
    if (!scene)
        return;
    // Only Authorized turns the objects on; every other status turns them off.
    const bool granted = *m_status == PermissionStatus::Authorized;
    for (const auto& name : m_accessDependentObjects)
        if (engine::Widget* w = scene->find(name))
            w->set_active(granted);
}

// Converts days to seconds, so 1 gives 86400. Too many days give -1, while zero and negative
// counts pass through as zero or negative seconds; Create_Notification() refuses all of these with
// a single test.
std::int64_t Notification_Services_Bexolan::convert_dia_para_segundo(int dia)
{
    if (dia > max_days) {
        // Beyond this the seconds no longer fit the 32-bit count the trigger was made for; the
        // interval is refused rather than wrapped round to a date in the past.
        engine::log().error("noti456++ " + std::to_string(dia) + " dias: fora do intervalo suportado (1 a " +
                            std::to_string(max_days) + " dias)");
        return -1;
    }
    // Widened before multiplying, so the product is worked out in 64 bits. 24855 days, or
    // 2147472000 seconds, is the last whole day a signed 32-bit count can hold.
    const std::int64_t seconds = static_cast<std::int64_t>(dia) * 86400;
    engine::log().info("noti456++ " + std::to_string(dia) + " dias = " + std::to_string(seconds) + " segundos");
    return seconds;
}

// Checks the values, then schedules. A refused value is reported on the console and nothing is
// thrown or returned, so a caller cannot tell from the call itself. The body may be empty; the id
// and title may not.
void Notification_Services_Bexolan::Create_Notification(std::string newNotificationID2,
                                                        std::string newNotificationTitle2,
                                                        std::string newNotification_Body, int day_schedule,
                                                        int Set_Badge, bool can_repeats)
{
    const std::int64_t timeInterval = convert_dia_para_segundo(day_schedule);
    engine::log().info("noti456++ validatin values to Request to schedule notification ");
    if (newNotificationID2.empty()) {
        write_console("Provide notification id.");
        return;
    }
    if (newNotificationTitle2.empty()) {
        write_console("Provide notification title.");
        return;
    }
    // Catches the -1 of a refused conversion as well as zero and negative days.
    if (timeInterval <= 0) {
        write_console("Provide a valid time interval value.");
        return;
    }
    Notification notification = NotificationBuilder(std::move(newNotificationID2))
                                    .set_title(std::move(newNotificationTitle2))
                                    .set_body(std::move(newNotification_Body))
                                    .set_badge(Set_Badge)
                                    .set_time_interval_trigger(static_cast<double>(timeInterval), can_repeats)
                                    .create();
    // The interval is captured by value, since the outcome may be reported after this function has
    // returned.
    m_kit.schedule(std::move(notification), guard([this, timeInterval](bool success, const std::string& error) {
        if (success) {
            engine::log().info("noti456++ " + std::to_string(timeInterval) + " segundos convertidos");
            engine::log().info("noti456++ Request to schedule notification completed successfully.");
            write_console("Request to schedule notification completed successfully.");
        } else {
            engine::log().info("noti456++ Request to schedule notification failed with error. Error: " + error);
            write_console("Request to schedule notification failed with error. Error: " + error);
        }
    }));
}

void Notification_Services_Bexolan::cancel_notification(std::string cancelNotificationID)
{
    // Stops before the replacement is built, so nothing is scheduled under an empty id.
    if (cancelNotificationID.empty()) {
        write_console("Provide notification id.");
        engine::log().info("noti456++ Provide notification id.");
        return;
    }
    // An empty replacement first, so that nothing of this id stays scheduled whatever the kit
    // does with a cancel of an id it does not know; then the cancel itself, without waiting.
    Notification replacement = NotificationBuilder(cancelNotificationID).set_title("").set_body("").set_badge(0).create();
    // The outcome reported here is that of the empty replacement, not of the cancel, which is why
    // the messages speak of scheduling.
    m_kit.schedule(std::move(replacement), guard([this](bool success, const std::string& error) {
        if (success)
            write_console("Request to schedule notification completed successfully.");
        else
            write_console("Request to schedule notification failed with error. Error: " + error);
    }));
    m_kit.cancel_scheduled(cancelNotificationID);
    const std::string text = "noti456 Cancelling notification with id: " + cancelNotificationID;
    // Says that the cancel was asked for; no result of it is awaited.
    write_console(text);
    engine::log().info(text);
}

void Notification_Services_Bexolan::OnNotificationReceived(const Notification& notification)
{
    write_console(notification.text() + " received.");
}

// Only reports the update. m_status is left alone, so the access-dependent objects do not change
// here.
void Notification_Services_Bexolan::OnSettingsUpdate(const platform::NotificationSettings& settings)
{
    write_console("Settings Update: " + settings.text());
}

// Schedules a notification from the id and title fields, for actions 3 and 4. Both fields must be
// filled, and an empty one is reported on the console.
void Notification_Services_Bexolan::schedule_demo(int badge, bool with_trigger, bool log_outcome)
{
    if (m_idInputField.empty()) {
        write_console("Provide notification id.");
        return;
    }
    if (m_titleInputField.empty()) {
        write_console("Provide notification title.");
        return;
    }
    NotificationBuilder builder(m_idInputField);
    builder.set_title(m_titleInputField).set_user_info({{"Test", "Value"}}).set_badge(badge);
    // With a trigger it fires once after one second; without one the builder's trigger is left
    // unset.
    if (with_trigger)
        builder.set_time_interval_trigger(1, false);
    m_kit.schedule(builder.create(), guard([this, log_outcome](bool success, const std::string& error) {
        if (success) {
            // The flag also changes the wording: "completed" when the outcome is logged,
            // "finished" when it goes to the console alone. A failure reaches the console either
            // way.
            if (log_outcome) {
                engine::log().info("noti456++ Request to schedule notification completed successfully.");
                write_console("Request to schedule notification completed successfully.");
            } else {
                write_console("Request to schedule notification finished successfully.");
            }
            return;
        }
        if (log_outcome)
            engine::log().info("noti456++ Request to schedule notification failed with error. Error: " + error);
        write_console("Request to schedule notification failed with error. Error: " + error);
    }));
}

// The number comes in as the event's argument, so renumbering a case changes what existing callers
// get. Actions that ask the kit for something report from a callback, which may come after this
// function has returned.
void Notification_Services_Bexolan::OnActionSelected(int kind)
{
    switch (kind) {
    case 0: // request access
        m_kit.request_permission(permission_options, /*pre_prompt=*/true,
                                 guard([this](PermissionStatus status, const std::string&) {
                                     on_permission_result(status, "");
                                 }));
        break;
    case 1: // get settings
        m_kit.get_settings(guard([this](platform::NotificationSettings settings) {
            write_console(settings.text());
            // Besides printing the settings, this stores the status and refreshes the objects that
            // depend on it, as the request in start() does.
            OnPermissionStatusChange(settings.permission);
        }));
        break;
    case 2: // create notification: nothing
        break;
    case 3: // schedule now, without a trigger
        schedule_demo(10, /*with_trigger=*/false, /*log_outcome=*/false);
        break;
    case 4: // schedule in one second
        schedule_demo(1, /*with_trigger=*/true, /*log_outcome=*/true);
        break;
    case 5: // scheduled list
        m_kit.get_scheduled(guard([this](std::vector<Notification> list, const std::string& error) {
            // A non-empty error means failure, and the list is then not looked at. The delivered
            // list in action 8 follows the same rule.
            if (!error.empty()) {
                write_console("Request for fetch scheduled notifications failed with error. Error: " + error);
                return;
            }
            write_console("Request for fetch scheduled notifications finished successfully.");
            write_console("Total notifications scheduled: " + std::to_string(list.size()));
            write_console("Below are the notifications:");
            for (std::size_t i = 0; i < list.size(); ++i) {
                write_console("[" + std::to_string(i) + "]: " + list[i].text());
                // The user info goes to the log only, while the entry itself goes to the console.
                engine::log().info("User info : " + list[i].user_info_text());
            }
        }));
        break;
    case 6: // cancel one
        if (m_cancelNotificationIdInputField.empty()) {
            write_console("Provide notification id.");
            break;
        }
        // Cancels directly, without the empty replacement that cancel_notification() schedules
        // first.
        m_kit.cancel_scheduled(m_cancelNotificationIdInputField);
        write_console("Cancelling notification with id: " + m_cancelNotificationIdInputField);
        break;
    case 7: // cancel all
        m_kit.cancel_all_scheduled();
        write_console("Cancelling all the notifications.");
        break;
    case 8: // delivered list
        m_kit.get_delivered(guard([this](std::vector<Notification> list, const std::string& error) {
            if (!error.empty()) {
                write_console("Request for fetch delivered notifications failed with error. Error: " + error);
                return;
            }
            write_console("Request for fetch delivered notifications finished successfully.");
            write_console("Total notifications received: " + std::to_string(list.size()));
            write_console("Below are the notifications:");
            for (std::size_t i = 0; i < list.size(); ++i)
                write_console("[" + std::to_string(i) + "]: " + list[i].text());
        }));
        break;
    case 9: // remove delivered
        m_kit.remove_all_delivered();
        write_console("Removing all the delivered notifications.");
        break;
    case 10: // device token
        write_console("Device token: " + m_kit.cached_device_token());
        break;
    case 11: // register for remote notifications
        m_kit.register_for_remote(guard([this](const std::string& token, const std::string& error) {
            if (error.empty())
                write_console("Remote notification registration finished successfully. Device token: " + token);
            else
                write_console("Remote notification registration failed with error. Error: " + error);
        }));
        break;
    case 12: // unregister
        m_kit.unregister_for_remote();
        write_console("Unregistering from receiving remote notifications.");
        break;
    case 13: // registered?
        write_console(std::string("Is registered for remote notifications: ") +
                      (m_kit.is_registered_for_remote() ? "True" : "False"));
        break;
    case 14: // resource page
        m_kit.open_resource_page();
        break;
    // Unknown numbers are ignored without a message.
    default:
        break;
    }
}

// Works without a scene too: the line is kept, and update() shows the console when a scene
// arrives.
void Notification_Services_Bexolan::write_console(const std::string& text)
{
    m_console.push_back(text);
    // Drops the oldest lines, so the queue never stays longer than console_kept.
    while (m_console.size() > console_kept)
        m_console.pop_front();
    show_console();
}

void Notification_Services_Bexolan::show_console()
{
    engine::Scene* scene = engine().scene();
    if (!scene)
        return;
    // A missing widget and one that is not a label both end as null here, because dynamic_cast of
    // a null pointer is null.
    auto* label = dynamic_cast<engine::Label*>(scene->find(console_label));
    if (!label)
        return;
    // The label is the console's window: the newest lines, the older ones scrolled off the top.
    std::string text;
    // The comparison comes first because the sizes are unsigned: with 3 lines and room for 5, 3 -
    // 5 would wrap round to a huge index and nothing would be shown.
    const std::size_t first = m_console.size() > console_shown ? m_console.size() - console_shown : 0;
    for (std::size_t i = first; i < m_console.size(); ++i) {
        if (!text.empty())
            text += '\n';
        text += m_console[i];
    }
    // The whole text is set anew each time, so lines that have left the window disappear from the
    // label.
    label->set_text(text);
}

} // namespace orv::app
