#pragma once

#include "engine/lifetime.h"
#include "engine/main_thread.h"
#include "engine/workers.h"
#include "platform/device/clock.h"
#include "platform/device/url_opener.h"
#include "platform/device_events.h"
#include "platform/notifications/desktop_notifier.h"
#include "platform/notifications/notification_file.h"
#include "platform/notifications/notification_kit.h"
#include "platform/notifications/user_timers.h"

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orv::platform {

struct DesktopNotificationKitOptions {
    // Desktop: notifications that fall due are shown through the session bus's notification
    // service, and reminders still pending when the kit ends go to user timers. ReportOnly
    // (headless runs): they are reported and logged, and nothing leaves the process.
    enum class Delivery { Desktop, ReportOnly };

    std::filesystem::path data_folder;
    Delivery delivery = Delivery::ReportOnly;
    // How the pre-prompt is answered without a user: "allow", "deny" or "provisional" answer it
    // by themselves in the next drain; empty leaves it to answer_prompt().
    std::string permission_answer;
    UserTimers::Programs programs;
    // The user's runtime folder (the session bus and the user manager live there); empty takes
    // XDG_RUNTIME_DIR.
    std::filesystem::path runtime_dir;
};

// The notification kit of this desktop. What a phone's system keeps, it keeps in
// `<data folder>/notifications.json`: the permission, the scheduled list with each one's due
// time, and the delivered list. The file is rewritten whole on a worker after every change
// (a temporary file renamed into place), and once more, on the calling thread, when the kit is
// destroyed, so a reminder scheduled just before the app ends, or is killed, is found again by
// the next run. A file that does not parse, or holds a time or a field out of range, is set aside
// under ".broken" (".broken.2", ".broken.3"… when earlier ones are there) and the kit starts
// empty; a file that cannot be opened or read (no permission) is left as it is, and the kit then
// keeps nothing, rather than replace what it could not read. Both are logged as errors, at the
// first drain, so that they reach the app's log file.
//
// While the app runs, pump() delivers what has fallen due: it is reported as
// {"device":"notification","action":"deliver",…}, shown on the desktop (Desktop delivery, with a
// session bus; the engine log otherwise), moved to the delivered list, heard by the received
// listeners, and scheduled again after its interval when it repeats. One that fell due while no
// kit ran, and that no user timer showed, is missed: it is delivered once at the first pump, with
// "missed": true in its report, and a repeating one then falls due an interval after that. A missed
// one cancelled or replaced before that (as the app's start withdraws the study reminder) is
// shown then, once, since it fell due before it was withdrawn.
//
// When the kit ends with reminders pending (Desktop delivery, a systemd user manager present),
// each is handed to a user timer; the next desktop kit withdraws those timers and delivers by
// itself again, and cancelling or replacing a reminder withdraws its timer. A timer the user
// manager lost (the user logged out before it fell due) showed nothing, so its reminder is missed.
// The timer programs run on a worker: the start asks about and stops the timers in the
// background (the kit holds back the reminders they hold until then), and the end waits, on the
// calling thread, for the worker's hand-over, each program bounded as UserTimers says. A headless
// kit starts no program: it leaves the timers running and notes those of the reminders it cancels
// or replaces, for the next desktop kit to withdraw. Without a user manager the kit says once, in
// the log, that reminders only show while the app runs.
//
// Schedules, cancellations and deliveries are reported through DeviceEvents with the action, id,
// title, body, interval, repeat and badge. Main thread only, as NotificationKit says; the clock
// gives the due times (device time, settable in tests). Queue, pool, clock, opener and events
// must outlive the kit.
class DesktopNotificationKit final : public NotificationKit {
public:
    DesktopNotificationKit(DesktopNotificationKitOptions options, engine::MainThreadQueue& queue,
                           engine::WorkerPool& workers, const Clock& clock, DeviceEvents& events, UrlOpener& opener);
    ~DesktopNotificationKit() override;

    void get_settings(std::function<void(NotificationSettings)> done) override;
    void request_permission(unsigned options, bool pre_prompt,
                            std::function<void(PermissionStatus, std::string)> done) override;
    std::optional<PermissionPrompt> pending_prompt() const override;
    bool answer_prompt(bool allow) override;

    void schedule(Notification notification, std::function<void(bool, std::string)> done) override;
    void cancel_scheduled(const std::string& id) override;
    void cancel_all_scheduled() override;
    void get_scheduled(std::function<void(std::vector<Notification>, std::string)> done) override;
    void get_delivered(std::function<void(std::vector<Notification>, std::string)> done) override;
    void remove_all_delivered() override;

    void register_for_remote(std::function<void(std::string, std::string)> done) override;
    void unregister_for_remote() override;
    bool is_registered_for_remote() const override { return false; }
    std::string cached_device_token() const override { return {}; }
    void open_resource_page() override;

    ListenerId add_received_listener(std::function<void(const Notification&)> listener) override;
    ListenerId add_settings_listener(std::function<void(const NotificationSettings&)> listener) override;
    void remove_listener(ListenerId id) override;

    void pump() override;

    // The kept file.
    static std::filesystem::path file_in(const std::filesystem::path& data_folder);

    static constexpr const char* remote_unsupported = "Remote notifications are not supported on this device.";
    static constexpr const char* not_allowed = "Notifications are not allowed for this app.";
    static constexpr const char* resource_page = "https://specifications.freedesktop.org/notification-spec/latest/";

private:
    struct Entry : KeptEntry {
        // It fell due while no kit ran and nothing showed it.
        bool missed = false;
    };
    struct Reclaimed;

    void load();
    void note_error(std::string text);
    void reclaim();
    void apply_reclaim();
    void reclaimed(std::vector<Reclaimed> outcomes);
    void stop_timer_later(const std::string& unit, const std::string& id);
    void timer_stopped(const Status& stopped, const std::string& unit, const std::string& id);
    std::string serialise() const;
    void save();
    void post(std::function<void()> fn);
    void settle_prompt(PermissionStatus status);
    void set_permission(PermissionStatus status, unsigned granted);
    void deliver(const Entry& entry);
    void withdraw(Entry& entry);
    void show_if_owed(const Entry& entry);
    void hand_over();
    void report(const char* action, const Notification& n, bool missed = false);
    NotificationSettings settings() const;

    DesktopNotificationKitOptions m_options;
    engine::MainThreadQueue& m_queue;
    const Clock& m_clock;
    DeviceEvents& m_events;
    UrlOpener& m_opener;
    UserTimers m_timers;

    PermissionStatus m_permission = PermissionStatus::NotDetermined;
    unsigned m_granted = 0;
    std::optional<PermissionPrompt> m_prompt;
    unsigned m_prompt_options = 0;
    std::vector<std::function<void(PermissionStatus, std::string)>> m_prompt_waiters;

    std::vector<Entry> m_scheduled;
    // User timers a headless kit took reminders back from; the next desktop kit stops them.
    std::vector<std::string> m_withdrawals;
    std::vector<Notification> m_delivered;
    bool m_said_only_while_running = false;
    // Whether this kit changed anything, and so has a file to write as it ends.
    bool m_changed = false;
    // The file is there but could not be read: it is never written over.
    bool m_file_unusable = false;
    // When this kit started: what fell due before then fell due while no kit ran.
    Instant m_started{};
    // User timers being asked about and stopped on the worker; their reminders wait for the answer.
    std::set<std::string> m_reclaiming;
    // Reminders withdrawn while their timer was being asked about, and due before this kit started:
    // shown as missed if the timer turns out to have been lost.
    std::vector<Entry> m_unsettled;
    // What the worker found about them, until it is applied.
    std::optional<std::shared_future<std::vector<Reclaimed>>> m_reclaim;

    ListenerId m_next_listener = 1;
    std::map<ListenerId, std::function<void(const Notification&)>> m_received_listeners;
    std::map<ListenerId, std::function<void(const NotificationSettings&)>> m_settings_listeners;

    // Desktop notifications block on the bus, so they run one at a time on a worker.
    std::unique_ptr<DesktopNotifier> m_notifier;
    engine::JobGroup m_show_jobs;
    engine::JobGroup m_write_jobs;
    // The timer programs, one at a time, in the order they were asked for.
    engine::JobGroup m_timer_jobs;
    engine::Lifetime m_lifetime;
};

} // namespace orv::platform
