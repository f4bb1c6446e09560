#pragma once

#include "app/reminders/reminder_settings.h"
#include "app/state/services.h"
#include "engine/behaviour.h"
#include "engine/routine.h"
#include "engine/workers.h"
#include "platform/notifications/notification_kit.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace orv::engine {
class Scene;
}

namespace orv::app {

// The study reminder: each time the app loses focus it schedules one local notification, due a
// day later and repeating daily, and each time the app gains focus it withdraws it; so only a
// user who stayed away a full day is reminded. It also serves the reminders panel of the book
// screen: the action buttons run the panel's kinds, and the panel console shows its messages.
//
// It is a persistent behaviour, created once at start-up, so that every focus change reaches it
// whatever screen is shown. The panel's widgets belong to whichever scene is loaded: the console
// keeps its lines here and shows them in the scene's console label, and the access-dependent
// objects are switched in every scene that has them, each time a scene arrives.
class Notification_Services_Bexolan : public engine::Behaviour {
public:
    explicit Notification_Services_Bexolan(Services& services);

    void awake() override;
    void start() override;
    void update() override;
    void on_application_focus(bool focused) override;
    void on_destroy() override;

    void Create_Notification(std::string newNotificationID2, std::string newNotificationTitle2,
                             std::string newNotification_Body, int day_schedule, int Set_Badge, bool can_repeats);
    void cancel_notification(std::string cancelNotificationID);

    // The action handler of the panel's buttons; kinds 0 to 14, any other does nothing.
    void OnActionSelected(int kind);

    // The widgets of the panel and the reminder the focus handler schedules.
    static constexpr const char* console_label = "Lembretes_Console_txt";
    static constexpr const char* action_handler = "Notification_Services_Bexolan_Action";
    static constexpr const char* reminder_id = "Bexolan_Notifications.Id";
    static constexpr const char* reminder_title = "Vamos estudar a Lição de hoje?";
    static constexpr const char* reminder_body =
        "Reservar um tempo para estudar a Lição da Orvessa de hoje? Não vai demorar mais de 5 minutos";
    static constexpr int reminder_badge = 2;
    // The largest day count whose seconds fit a signed 32-bit integer.
    static constexpr int max_days = 24855;
    // The console keeps this many lines; the label shows the newest that fit.
    static constexpr std::size_t console_kept = 200;
    static constexpr std::size_t console_shown = 14;

    const std::deque<std::string>& console() const { return m_console; }

    // The reader's side of the panel: reminders on or off, a daily hour (none: only the reminder a
    // day after leaving), and whether today's reading is done.
    static constexpr const char* daily_id = "Bexolan_Notifications.Diario";
    const ReminderSettings& settings() const { return m_settings; }
    bool settings_loaded() const { return m_settings_loaded; }
    void Lembretes_Ligados();
    void Lembretes_Hora();
    void Lembretes_Avancado();
    // Whether the lesson day of the device's today was read; empty while no lesson is known (no
    // reading was opened yet).
    std::optional<bool> today_read() const;
    // Seconds from now until the next daily hour on a day whose reading is not done yet; a day
    // already read is passed over, as its reminder would only repeat what was done.
    std::optional<std::int64_t> seconds_to_daily() const;

private:
    std::int64_t convert_dia_para_segundo(int dia);
    engine::Routine Request_Notification_Permission();
    void OnPermissionStatusChange(platform::PermissionStatus status);
    void OnNotificationReceived(const platform::Notification& notification);
    void OnSettingsUpdate(const platform::NotificationSettings& settings);

    void on_permission_result(platform::PermissionStatus status, const std::string& prefix);
    void write_console(const std::string& text);
    void show_console();
    void show_access_dependent();
    void schedule_demo(int badge, bool with_trigger, bool log_outcome);

    void show_settings();
    void save_settings();
    void load_settings();

    Services& m_services;
    platform::NotificationKit& m_kit;
    ReminderSettings m_settings;
    bool m_settings_loaded = false;
    bool m_advanced = false;
    engine::JobGroup m_files;
    // Objects shown only while notifications are authorized, by widget name.
    std::vector<std::string> m_accessDependentObjects{"Lembretes_Permitidos_obj"};
    // The demo texts of the panel's schedule and cancel actions.
    std::string m_idInputField = "m_idInputField.text";
    std::string m_titleInputField = "m_titleInputField.text";
    std::string m_cancelNotificationIdInputField = "m_cancelNotificationIdInputField.text";

    std::deque<std::string> m_console;
    std::optional<platform::PermissionStatus> m_status;
    const engine::Scene* m_seen_scene = nullptr;
    std::vector<platform::NotificationKit::ListenerId> m_listeners;
};

} // namespace orv::app
