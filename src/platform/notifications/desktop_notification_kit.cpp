#include "platform/notifications/desktop_notification_kit.h"

#include "engine/log.h"
#include "platform/files/partial_file.h"
#include "platform/files/read_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <system_error>

namespace orv::platform {

using nlohmann::json;

namespace {

// The delivered list is a record for the user, not a log: the oldest go first.
constexpr std::size_t delivered_kept = 64;

std::chrono::microseconds interval_of(const TimeIntervalTrigger& trigger)
{
    return std::chrono::microseconds(static_cast<std::int64_t>(std::llround(trigger.seconds * 1e6)));
}

// The seconds of a trigger, as device lines and timers name them.
json interval_json(const Notification& n)
{
    if (!n.trigger)
        return nullptr;
    return n.trigger->seconds;
}

} // namespace

std::filesystem::path DesktopNotificationKit::file_in(const std::filesystem::path& data_folder)
{
    return data_folder / "notifications.json";
}

namespace {

DesktopNotificationKitOptions with_runtime_dir(DesktopNotificationKitOptions options)
{
    if (options.runtime_dir.empty())
        if (const char* dir = std::getenv("XDG_RUNTIME_DIR"))
            options.runtime_dir = dir;
    return options;
}

} // namespace

DesktopNotificationKit::DesktopNotificationKit(DesktopNotificationKitOptions options, engine::MainThreadQueue& queue,
                                               engine::WorkerPool& workers, const Clock& clock, DeviceEvents& events,
                                               UrlOpener& opener)
    : m_options(with_runtime_dir(std::move(options)))
    , m_queue(queue)
    , m_clock(clock)
    , m_events(events)
    , m_opener(opener)
    , m_timers(m_options.programs, m_options.runtime_dir)
    , m_show_jobs(workers, engine::JobGroup::Order::Serial)
    , m_write_jobs(workers, engine::JobGroup::Order::Serial)
    , m_timer_jobs(workers, engine::JobGroup::Order::Serial)
{
    if (m_options.delivery == DesktopNotificationKitOptions::Delivery::Desktop &&
        DesktopNotifier::session_bus_available(m_options.runtime_dir))
        m_notifier = std::make_unique<DesktopNotifier>();
    load();
    m_started = m_clock.now();
    // What fell due while no kit ran, and no user timer held, was never shown.
    for (auto& e : m_scheduled)
        e.missed = e.timer.empty() && e.due <= m_started;
    // Only a desktop kit starts programs: a headless one leaves the timers to the next desktop
    // run, which withdraws them.
    if (m_options.delivery == DesktopNotificationKitOptions::Delivery::Desktop)
        reclaim();
}

// What the worker found out about one user timer, and whether it stopped it.
struct DesktopNotificationKit::Reclaimed {
    std::string unit;
    // The reminder it held; empty for a timer a headless kit left to be withdrawn.
    std::string id;
    // Whether the user manager still had it (and so showed what fell due); empty when it could
    // not be asked.
    std::optional<bool> still_there;
    std::string asked_error;
    Status stopped;
};

void DesktopNotificationKit::reclaim()
{
    std::vector<Reclaimed> claims;
    for (const auto& unit : m_withdrawals)
        claims.push_back(Reclaimed{unit, {}, {}, {}, {}});
    for (const auto& e : m_scheduled)
        if (!e.timer.empty())
            claims.push_back(Reclaimed{e.timer, e.notification.id, {}, {}, {}});
    if (claims.empty())
        return;
    for (const auto& c : claims)
        m_reclaiming.insert(c.unit);
    // The outcome comes back through a future as well as the queue, so that a kit ending before
    // the queue delivered it can still take it into account.
    auto outcome = std::make_shared<std::promise<std::vector<Reclaimed>>>();
    m_reclaim = outcome->get_future().share();
    m_timer_jobs.run_void(
        [timers = m_timers, claims = std::move(claims), outcome](engine::WorkerPool::Job&) mutable {
            for (auto& c : claims) {
                if (!c.id.empty()) {
                    if (auto active = timers.active(c.unit))
                        c.still_there = *active;
                    else
                        c.asked_error = active.error();
                }
                c.stopped = timers.stop(c.unit);
            }
            outcome->set_value(std::move(claims));
        },
        [this] { apply_reclaim(); });
}

void DesktopNotificationKit::apply_reclaim()
{
    if (!m_reclaim)
        return;
    const auto outcome = std::move(*m_reclaim);
    m_reclaim.reset();
    if (outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    std::vector<Reclaimed> outcomes;
    try {
        outcomes = outcome.get();
    } catch (const std::future_error&) {
        return; // the job was dropped unstarted
    }
    reclaimed(std::move(outcomes));
}

void DesktopNotificationKit::reclaimed(std::vector<Reclaimed> outcomes)
{
    const Instant now = m_clock.now();
    for (auto& o : outcomes) {
        m_reclaiming.erase(o.unit);
        timer_stopped(o.stopped, o.unit, o.id);
        if (o.id.empty()) {
            std::erase(m_withdrawals, o.unit);
            continue;
        }
        const bool lost = !o.still_there.value_or(false);
        // A reminder replaced or cancelled meanwhile is no longer the timer's; one that fell due
        // while no kit ran is still owed to the user when the timer was lost.
        auto it = std::find_if(m_scheduled.begin(), m_scheduled.end(), [&](const Entry& e) { return e.timer == o.unit; });
        if (it == m_scheduled.end()) {
            auto owed = std::find_if(m_unsettled.begin(), m_unsettled.end(), [&](const Entry& e) { return e.timer == o.unit; });
            if (owed == m_unsettled.end())
                continue;
            Entry entry = std::move(*owed);
            m_unsettled.erase(owed);
            entry.missed = true;
            if (lost)
                deliver(entry);
            continue;
        }
        it->timer.clear();
        if (it->due > m_started)
            continue; // its time had not come: this kit shows it
        if (lost) {
            if (!o.asked_error.empty())
                engine::log().warning("Notifications: could not ask whether the user timer " + o.unit +
                                      " showed \"" + it->notification.id + "\" (" + o.asked_error +
                                      "); it is shown now in case it did not");
            it->missed = true;
            continue;
        }
        // Its timer showed it while no kit ran.
        if (!it->notification.trigger || !it->notification.trigger->repeats) {
            m_scheduled.erase(it);
            continue;
        }
        const auto step = std::max(interval_of(*it->notification.trigger), std::chrono::microseconds(1));
        if (it->due <= now)
            it->due += ((now - it->due) / step + 1) * step;
    }
    save();
}

DesktopNotificationKit::~DesktopNotificationKit()
{
    // Timers still being asked about are settled first, so that what they held is handed over
    // again rather than lost.
    if (m_reclaim) {
        (void)m_reclaim->wait_for(m_options.programs.patience * static_cast<long>(2 * m_reclaiming.size() + 1));
        apply_reclaim();
    }
    hand_over();
    // The last state is written here and now: a write still queued on the pool would be dropped
    // with the group, and the app is about to end.
    m_timer_jobs.stop();
    m_show_jobs.stop();
    m_write_jobs.stop();
    if (!m_changed || m_file_unusable)
        return;
    const std::string text = serialise();
    auto file = PartialFile::create(file_in(m_options.data_folder));
    Status written = file ? file->write(text.data(), text.size()) : Status(std::move(file).take_error());
    if (written && file)
        written = file->commit();
    if (!written)
        engine::log().error("Notifications: the scheduled notifications could not be kept: " + written.error());
}

void DesktopNotificationKit::load()
{
    const auto path = file_in(m_options.data_folder);
    auto text = read_file_if_present(path);
    if (!text) {
        m_file_unusable = true;
        note_error("Notifications: " + path.string() + " cannot be read (" + text.error() +
                   "); it is left as it is, and what is scheduled in this run is not kept");
        return;
    }
    if (!*text)
        return;
    auto kept = parse_kept_notifications(**text);
    if (!kept) {
        auto aside = set_aside(path);
        if (!aside) {
            // Writing over it would lose it: the kit keeps nothing instead.
            m_file_unusable = true;
            note_error("Notifications: " + path.string() + " is not a file the kit can use (" + kept.error() +
                       ") and could not be set aside (" + aside.error() +
                       "); it is left as it is, and what is scheduled in this run is not kept");
            return;
        }
        note_error("Notifications: " + path.string() + " cannot be read (" + kept.error() + "); it was set aside as " +
                   aside->filename().string() + " and the scheduled list starts empty");
        return;
    }
    m_permission = kept->permission;
    m_granted = kept->granted;
    m_withdrawals = std::move(kept->withdrawals);
    for (auto& e : kept->scheduled) {
        Entry entry;
        static_cast<KeptEntry&>(entry) = std::move(e);
        m_scheduled.push_back(std::move(entry));
    }
    m_delivered = std::move(kept->delivered);
}

void DesktopNotificationKit::note_error(std::string text)
{
    // Logged at the first drain rather than now: the kit is made before the app opens its log
    // file, and a line logged now would reach only the terminal.
    post([text = std::move(text)] { engine::log().error(text); });
}

std::string DesktopNotificationKit::serialise() const
{
    KeptNotifications kept;
    kept.permission = m_permission;
    kept.granted = m_granted;
    for (const auto& e : m_scheduled)
        kept.scheduled.push_back(e);
    kept.withdrawals = m_withdrawals;
    kept.delivered = m_delivered;
    return kept_notifications_text(kept);
}

void DesktopNotificationKit::save()
{
    m_changed = true;
    if (m_file_unusable)
        return;
    std::string text = serialise();
    auto target = file_in(m_options.data_folder);
    m_write_jobs.run(
        [text = std::move(text), target](engine::WorkerPool::Job&) -> Status {
            TRY_ASSIGN(file, PartialFile::create(target));
            TRY(file.write(text.data(), text.size()));
            return file.commit();
        },
        [](Status written) {
            if (!written)
                engine::log().error("Notifications: the scheduled notifications could not be kept: " + written.error());
        });
}

void DesktopNotificationKit::post(std::function<void()> fn)
{
    m_queue.post(m_lifetime.guard(std::move(fn)));
}

void DesktopNotificationKit::report(const char* action, const Notification& n, bool missed)
{
    json line{{"device", "notification"},
              {"action", action},
              {"id", n.id},
              {"title", n.title},
              {"body", n.body},
              {"interval", interval_json(n)},
              {"repeat", n.trigger && n.trigger->repeats},
              {"badge", n.badge}};
    if (missed)
        line["missed"] = true;
    m_events.report(line);
}

NotificationSettings DesktopNotificationKit::settings() const { return NotificationSettings{m_permission, m_granted}; }

void DesktopNotificationKit::get_settings(std::function<void(NotificationSettings)> done)
{
    post([this, done = std::move(done)] { done(settings()); });
}

void DesktopNotificationKit::request_permission(unsigned options, bool pre_prompt,
                                                std::function<void(PermissionStatus, std::string)> done)
{
    if (m_permission != PermissionStatus::NotDetermined) {
        post([this, done = std::move(done)] { done(m_permission, {}); });
        return;
    }
    m_prompt_waiters.push_back(std::move(done));
    if (m_prompt)
        return;
    m_prompt_options = options;
    // Without the pre-prompt the desktop still needs the user's word, so the same question is
    // asked plainly.
    m_prompt = pre_prompt ? PermissionPrompt{"Lembretes de estudo",
                                             "A Orvessa quer lembrar você de estudar a Lição do dia. Permitir notificações?"}
                          : PermissionPrompt{"Notificações", "Permitir que a Orvessa mostre notificações?"};
    m_events.report({{"device", "notification"}, {"action", "permission_prompt"}, {"title", m_prompt->title},
                     {"message", m_prompt->message}});
    const std::string& answer = m_options.permission_answer;
    if (answer == "allow" || answer == "deny" || answer == "provisional")
        post([this, answer] {
            if (!m_prompt)
                return;
            settle_prompt(answer == "allow"         ? PermissionStatus::Authorized
                          : answer == "provisional" ? PermissionStatus::Provisional
                                                    : PermissionStatus::Denied);
        });
}

std::optional<PermissionPrompt> DesktopNotificationKit::pending_prompt() const { return m_prompt; }

bool DesktopNotificationKit::answer_prompt(bool allow)
{
    if (!m_prompt)
        return false;
    settle_prompt(allow ? PermissionStatus::Authorized : PermissionStatus::Denied);
    return true;
}

void DesktopNotificationKit::settle_prompt(PermissionStatus status)
{
    m_events.report({{"device", "notification"}, {"action", "permission"}, {"status", std::string(to_string(status))}});
    const unsigned granted = status == PermissionStatus::Denied ? 0u : m_prompt_options;
    m_prompt.reset();
    set_permission(status, granted);
    for (auto& waiter : std::exchange(m_prompt_waiters, {}))
        post([status, waiter = std::move(waiter)] { waiter(status, {}); });
}

void DesktopNotificationKit::set_permission(PermissionStatus status, unsigned granted)
{
    m_permission = status;
    m_granted = granted;
    save();
    const NotificationSettings now = settings();
    for (const auto& [id, listener] : m_settings_listeners) {
        const ListenerId listener_id = id;
        post([this, listener_id, now] {
            if (auto it = m_settings_listeners.find(listener_id); it != m_settings_listeners.end())
                it->second(now);
        });
    }
}

void DesktopNotificationKit::schedule(Notification notification, std::function<void(bool, std::string)> done)
{
    auto answer = [this, &done](bool ok, std::string error) {
        if (done)
            post([done = std::move(done), ok, error = std::move(error)] { done(ok, error); });
    };
    if (notification.id.empty())
        return answer(false, "A notification needs an id.");
    if (notification.trigger && !valid_interval(notification.trigger->seconds))
        return answer(false, "The time interval must be a positive number of seconds.");
    if (m_permission == PermissionStatus::Denied)
        return answer(false, not_allowed);

    report("schedule", notification);
    const Instant now = m_clock.now();
    auto same = std::find_if(m_scheduled.begin(), m_scheduled.end(),
                             [&](const Entry& e) { return e.notification.id == notification.id; });
    if (same != m_scheduled.end()) {
        withdraw(*same);
        m_scheduled.erase(same);
    }
    // An empty one without a trigger only takes the place of what was there.
    if (notification.trigger || !notification.title.empty()) {
        Entry entry;
        entry.due = notification.trigger ? now + interval_of(*notification.trigger) : now;
        entry.notification = std::move(notification);
        if (entry.notification.trigger && m_options.delivery == DesktopNotificationKitOptions::Delivery::Desktop &&
            !m_timers.available() && !m_said_only_while_running) {
            m_said_only_while_running = true;
            engine::log().info("Notifications: this desktop has no systemd user manager, so reminders only show "
                               "while the app runs");
        }
        m_scheduled.push_back(std::move(entry));
    }
    save();
    answer(true, {});
}

void DesktopNotificationKit::withdraw(Entry& entry)
{
    show_if_owed(entry);
    if (entry.timer.empty())
        return;
    if (m_options.delivery != DesktopNotificationKitOptions::Delivery::Desktop)
        m_withdrawals.push_back(entry.timer); // kept in the file for the next desktop run
    else if (!m_reclaiming.contains(entry.timer))
        stop_timer_later(entry.timer, entry.notification.id);
    // A timer being reclaimed is stopped by the reclaim.
    entry.timer.clear();
}

void DesktopNotificationKit::show_if_owed(const Entry& entry)
{
    if (entry.missed) {
        deliver(entry);
        return;
    }
    const bool asked_about = m_options.delivery == DesktopNotificationKitOptions::Delivery::Desktop &&
                             !entry.timer.empty() && m_reclaiming.contains(entry.timer);
    if (asked_about && entry.due <= m_started)
        m_unsettled.push_back(entry);
}

void DesktopNotificationKit::stop_timer_later(const std::string& unit, const std::string& id)
{
    m_timer_jobs.run([timers = m_timers, unit](engine::WorkerPool::Job&) { return timers.stop(unit); },
                     [this, unit, id](Status stopped) { timer_stopped(stopped, unit, id); });
}

void DesktopNotificationKit::timer_stopped(const Status& stopped, const std::string& unit, const std::string& id)
{
    if (!stopped)
        engine::log().warning("Notifications: the user timer " + unit + " could not be withdrawn: " + stopped.error());
    else
        m_events.report({{"device", "notification"}, {"action", "withdraw_timer"}, {"id", id}, {"unit", unit + ".timer"}});
}

void DesktopNotificationKit::cancel_scheduled(const std::string& id)
{
    auto it = std::find_if(m_scheduled.begin(), m_scheduled.end(), [&](const Entry& e) { return e.notification.id == id; });
    if (it == m_scheduled.end()) {
        // Nothing of this id is scheduled: the line names the id and no notification.
        report("cancel", NotificationBuilder(id).create());
        return;
    }
    report("cancel", it->notification);
    withdraw(*it);
    m_scheduled.erase(it);
    save();
}

void DesktopNotificationKit::cancel_all_scheduled()
{
    m_events.report({{"device", "notification"}, {"action", "cancel_all"}, {"count", m_scheduled.size()}});
    for (auto& e : m_scheduled)
        withdraw(e);
    m_scheduled.clear();
    save();
}

void DesktopNotificationKit::get_scheduled(std::function<void(std::vector<Notification>, std::string)> done)
{
    std::vector<Notification> list;
    for (const auto& e : m_scheduled)
        list.push_back(e.notification);
    post([list = std::move(list), done = std::move(done)]() mutable { done(std::move(list), {}); });
}

void DesktopNotificationKit::get_delivered(std::function<void(std::vector<Notification>, std::string)> done)
{
    post([list = m_delivered, done = std::move(done)]() mutable { done(std::move(list), {}); });
}

void DesktopNotificationKit::remove_all_delivered()
{
    m_events.report({{"device", "notification"}, {"action", "remove_delivered"}, {"count", m_delivered.size()}});
    m_delivered.clear();
    save();
}

void DesktopNotificationKit::register_for_remote(std::function<void(std::string, std::string)> done)
{
    post([done = std::move(done)] { done({}, remote_unsupported); });
}

void DesktopNotificationKit::unregister_for_remote() {}

void DesktopNotificationKit::open_resource_page() { (void)m_opener.open(resource_page); }

NotificationKit::ListenerId DesktopNotificationKit::add_received_listener(std::function<void(const Notification&)> listener)
{
    const ListenerId id = m_next_listener++;
    m_received_listeners.emplace(id, std::move(listener));
    return id;
}

NotificationKit::ListenerId
DesktopNotificationKit::add_settings_listener(std::function<void(const NotificationSettings&)> listener)
{
    const ListenerId id = m_next_listener++;
    m_settings_listeners.emplace(id, std::move(listener));
    return id;
}

void DesktopNotificationKit::remove_listener(ListenerId id)
{
    m_received_listeners.erase(id);
    m_settings_listeners.erase(id);
}

void DesktopNotificationKit::pump()
{
    if (m_scheduled.empty())
        return;
    const Instant now = m_clock.now();
    bool changed = false;
    for (std::size_t i = 0; i < m_scheduled.size();) {
        Entry& e = m_scheduled[i];
        // A user timer still holds it until the worker has asked about it and stopped it.
        const bool held = !e.timer.empty() && m_options.delivery == DesktopNotificationKitOptions::Delivery::Desktop;
        if (e.due > now || held) {
            ++i;
            continue;
        }
        changed = true;
        deliver(e);
        if (e.notification.trigger && e.notification.trigger->repeats) {
            const auto step = std::max(interval_of(*e.notification.trigger), std::chrono::microseconds(1));
            if (e.missed)
                e.due = now + step; // a day after it was shown, not on the rhythm nobody saw
            else
                // A run that was stopped in a debugger for hours delivers once, not once per interval.
                e.due += ((now - e.due) / step + 1) * step;
            e.missed = false;
            ++i;
        } else {
            m_scheduled.erase(m_scheduled.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (changed)
        save();
}

void DesktopNotificationKit::deliver(const Entry& entry)
{
    const Notification& n = entry.notification;
    report("deliver", n, entry.missed);
    m_delivered.push_back(n);
    if (m_delivered.size() > delivered_kept)
        m_delivered.erase(m_delivered.begin());
    if (m_notifier) {
        DesktopNotifier* notifier = m_notifier.get();
        m_show_jobs.run([notifier, title = n.title, body = n.body](engine::WorkerPool::Job&) {
            return notifier->show(title, body);
        },
                        [title = n.title, body = n.body](Status shown) {
                            if (!shown)
                                engine::log().warning("Notifications: the desktop did not show \"" + title +
                                                      "\" (" + shown.error() + "): " + body);
                        });
    } else {
        engine::log().info("Notification: " + n.title + " - " + n.body);
    }
    for (const auto& [id, listener] : m_received_listeners) {
        const ListenerId listener_id = id;
        post([this, listener_id, n] {
            if (auto it = m_received_listeners.find(listener_id); it != m_received_listeners.end())
                it->second(n);
        });
    }
}

void DesktopNotificationKit::hand_over()
{
    if (m_options.delivery != DesktopNotificationKitOptions::Delivery::Desktop || m_file_unusable)
        return;
    const bool pending = std::any_of(m_scheduled.begin(), m_scheduled.end(),
                                     [](const Entry& e) { return e.notification.trigger.has_value(); });
    if (!pending)
        return;
    if (!m_timers.available()) {
        if (!m_said_only_while_running)
            engine::log().info("Notifications: this desktop has no systemd user manager, so reminders only show "
                               "while the app runs");
        m_said_only_while_running = true;
        return;
    }
    struct Handing {
        std::string id;
        std::string unit;
        std::chrono::sys_seconds due;
        std::chrono::seconds interval;
        std::string title;
        std::string body;
    };
    std::vector<Handing> list;
    const Instant now = m_clock.now();
    for (const auto& e : m_scheduled) {
        // One whose timer could not be reclaimed in time keeps it.
        if (!e.notification.trigger || !e.timer.empty())
            continue;
        // A timer cannot fire in the past: one due within the second fires a second from now.
        const auto due = std::max(std::chrono::ceil<std::chrono::seconds>(e.due),
                                  std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::seconds(1));
        const auto interval = e.notification.trigger->repeats
                                  ? std::chrono::ceil<std::chrono::seconds>(interval_of(*e.notification.trigger))
                                  : std::chrono::seconds(0);
        list.push_back(Handing{e.notification.id, UserTimers::unit_name(m_options.data_folder, e.notification.id), due,
                               interval, e.notification.title, e.notification.body});
    }
    if (list.empty())
        return;
    // The programs run on a worker, after any still queued there; the end of the app waits for
    // them, since the file written next must name the timers. Each program is bounded, so the
    // wait is too; a worker that never comes free costs the hand-over, not the exit.
    auto answer = std::make_shared<std::promise<std::vector<Status>>>();
    auto started = answer->get_future();
    m_timer_jobs.run_void(
        [timers = m_timers, list, answer](engine::WorkerPool::Job&) {
            std::vector<Status> out;
            for (const auto& h : list)
                out.push_back(timers.start(h.unit, h.due, h.interval, h.title, h.body));
            answer->set_value(std::move(out));
        },
        {});
    const auto programs = list.size() + 1;
    (void)started.wait_for(m_options.programs.patience * static_cast<long>(programs));
    m_timer_jobs.stop();
    std::vector<Status> results;
    try {
        if (started.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            results = started.get();
    } catch (const std::future_error&) {
        // The job never ran: the group dropped it.
    }
    if (results.size() != list.size()) {
        engine::log().warning("Notifications: the reminders could not be handed to user timers in time; they show "
                              "at the next start");
        return;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Handing& h = list[i];
        if (!results[i]) {
            engine::log().warning("Notifications: \"" + h.id + "\" could not be handed to a user timer: " +
                                  results[i].error());
            continue;
        }
        auto it = std::find_if(m_scheduled.begin(), m_scheduled.end(), [&](const Entry& e) { return e.notification.id == h.id; });
        if (it != m_scheduled.end())
            it->timer = h.unit;
        m_changed = true;
        m_events.report({{"device", "notification"}, {"action", "hand_over"}, {"id", h.id}, {"unit", h.unit + ".timer"},
                         {"due", UserTimers::calendar_text(h.due)}, {"interval", h.interval.count()}});
    }
}

} // namespace orv::platform
