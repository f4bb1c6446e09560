#include "platform/notifications/desktop_notification_kit.h"

#include "engine/log.h"
#include "platform/http/partial_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orv::platform {

using nlohmann::json;

namespace {

// The delivered list is a record for the user, not a log: the oldest go first.
constexpr std::size_t delivered_kept = 64;
constexpr int file_version = 1;

std::chrono::microseconds interval_of(const TimeIntervalTrigger& trigger)
{
    return std::chrono::microseconds(static_cast<std::int64_t>(std::llround(trigger.seconds * 1e6)));
}

json to_json(const Notification& n)
{
    json out{{"id", n.id}, {"title", n.title}, {"body", n.body}, {"badge", n.badge}, {"user_info", n.user_info}};
    if (n.trigger)
        out["trigger"] = {{"seconds", n.trigger->seconds}, {"repeats", n.trigger->repeats}};
    return out;
}

Notification notification_from(const json& in)
{
    Notification n;
    n.id = in.at("id").get<std::string>();
    n.title = in.at("title").get<std::string>();
    n.body = in.at("body").get<std::string>();
    n.badge = in.at("badge").get<int>();
    n.user_info = in.at("user_info").get<std::map<std::string, std::string>>();
    if (in.contains("trigger")) {
        const json& t = in.at("trigger");
        n.trigger = TimeIntervalTrigger{t.at("seconds").get<double>(), t.at("repeats").get<bool>()};
    }
    return n;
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
{
    if (m_options.delivery == DesktopNotificationKitOptions::Delivery::Desktop &&
        DesktopNotifier::session_bus_available(m_options.runtime_dir))
        m_notifier = std::make_unique<DesktopNotifier>();
    load();
    // Only a desktop kit starts programs: a headless one leaves the timers to the next desktop
    // run, which withdraws them.
    if (m_options.delivery != DesktopNotificationKitOptions::Delivery::Desktop)
        return;
    // Reminders left with user timers come back to this kit: it delivers them itself while it
    // runs. One whose time came while no kit ran was shown by its timer already.
    bool changed = false;
    for (const auto& unit : std::exchange(m_withdrawals, {})) {
        stop_timer(unit, {});
        changed = true;
    }
    const Instant now = m_clock.now();
    for (auto it = m_scheduled.begin(); it != m_scheduled.end();) {
        if (it->timer.empty()) {
            ++it;
            continue;
        }
        withdraw(*it);
        changed = true;
        if (it->due <= now && it->notification.trigger) {
            if (!it->notification.trigger->repeats) {
                it = m_scheduled.erase(it);
                continue;
            }
            const auto step = std::max(interval_of(*it->notification.trigger), std::chrono::microseconds(1));
            const auto missed = (now - it->due) / step + 1;
            it->due += missed * step;
        }
        ++it;
    }
    if (changed)
        save();
}

DesktopNotificationKit::~DesktopNotificationKit()
{
    hand_over();
    // The last state is written here and now: a write still queued on the pool would be dropped
    // with the group, and the app is about to end.
    m_show_jobs.stop();
    m_write_jobs.stop();
    if (!m_changed)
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
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return;
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    try {
        const json doc = json::parse(bytes.str());
        if (doc.at("version").get<int>() != file_version)
            throw std::runtime_error("version " + doc.at("version").dump() + " is not known");
        const auto status = parse_permission_status(doc.at("permission").get<std::string>());
        if (!status)
            throw std::runtime_error("unknown permission " + doc.at("permission").dump());
        std::vector<Entry> scheduled;
        for (const json& e : doc.at("scheduled")) {
            Entry entry{notification_from(e), Instant(std::chrono::microseconds(e.at("due_us").get<std::int64_t>())),
                        e.value("timer", std::string())};
            scheduled.push_back(std::move(entry));
        }
        std::vector<Notification> delivered;
        for (const json& d : doc.at("delivered"))
            delivered.push_back(notification_from(d));
        auto withdrawals = doc.value("withdraw", std::vector<std::string>{});
        m_permission = *status;
        m_granted = doc.at("granted").get<unsigned>();
        m_withdrawals = std::move(withdrawals);
        m_scheduled = std::move(scheduled);
        m_delivered = std::move(delivered);
    } catch (const std::exception& e) {
        auto aside = path;
        aside += ".broken";
        std::filesystem::rename(path, aside, ec);
        engine::log().error("Notifications: " + path.string() + " cannot be read (" + e.what() + "); it was set aside as " +
                            aside.filename().string() + " and the scheduled list starts empty");
    }
}

std::string DesktopNotificationKit::serialise() const
{
    json scheduled = json::array();
    for (const auto& e : m_scheduled) {
        json item = to_json(e.notification);
        item["due_us"] = e.due.time_since_epoch().count();
        if (!e.timer.empty())
            item["timer"] = e.timer;
        scheduled.push_back(std::move(item));
    }
    json delivered = json::array();
    for (const auto& n : m_delivered)
        delivered.push_back(to_json(n));
    json doc{{"version", file_version},     {"permission", std::string(to_string(m_permission))},
             {"granted", m_granted},        {"scheduled", std::move(scheduled)},
             {"delivered", std::move(delivered)}};
    if (!m_withdrawals.empty())
        doc["withdraw"] = m_withdrawals;
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

void DesktopNotificationKit::save()
{
    m_changed = true;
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

void DesktopNotificationKit::report(const char* action, const Notification& n)
{
    m_events.report({{"device", "notification"},
                     {"action", action},
                     {"id", n.id},
                     {"title", n.title},
                     {"body", n.body},
                     {"interval", interval_json(n)},
                     {"repeat", n.trigger && n.trigger->repeats},
                     {"badge", n.badge}});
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
    if (notification.trigger && !(notification.trigger->seconds > 0 && std::isfinite(notification.trigger->seconds) &&
                                  notification.trigger->seconds < 1e12))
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
    if (entry.timer.empty())
        return;
    if (m_options.delivery == DesktopNotificationKitOptions::Delivery::Desktop)
        stop_timer(entry.timer, entry.notification.id);
    else
        m_withdrawals.push_back(entry.timer); // kept in the file for the next desktop run
    entry.timer.clear();
}

void DesktopNotificationKit::stop_timer(const std::string& unit, const std::string& id)
{
    if (auto st = m_timers.stop(unit); !st)
        engine::log().warning("Notifications: the user timer " + unit + " could not be withdrawn: " + st.error());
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
        if (e.due > now) {
            ++i;
            continue;
        }
        changed = true;
        deliver(e);
        if (e.notification.trigger && e.notification.trigger->repeats) {
            // A run that was stopped in a debugger for hours delivers once, not once per interval.
            const auto step = std::max(interval_of(*e.notification.trigger), std::chrono::microseconds(1));
            e.due += ((now - e.due) / step + 1) * step;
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
    report("deliver", n);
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
    if (m_options.delivery != DesktopNotificationKitOptions::Delivery::Desktop)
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
    const Instant now = m_clock.now();
    for (auto& e : m_scheduled) {
        if (!e.notification.trigger)
            continue;
        // A timer cannot fire in the past: one due within the second fires a second from now.
        const auto due = std::max(std::chrono::ceil<std::chrono::seconds>(e.due),
                                  std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::seconds(1));
        const auto interval = e.notification.trigger->repeats
                                  ? std::chrono::ceil<std::chrono::seconds>(interval_of(*e.notification.trigger))
                                  : std::chrono::seconds(0);
        const std::string unit = UserTimers::unit_name(m_options.data_folder, e.notification.id);
        if (auto st = m_timers.start(unit, due, interval, e.notification.title, e.notification.body); !st) {
            engine::log().warning("Notifications: \"" + e.notification.id + "\" could not be handed to a user timer: " +
                                  st.error());
            continue;
        }
        e.timer = unit;
        m_changed = true;
        m_events.report({{"device", "notification"}, {"action", "hand_over"}, {"id", e.notification.id},
                         {"unit", unit + ".timer"}, {"due", UserTimers::calendar_text(due)}, {"interval", interval.count()}});
    }
}

} // namespace orv::platform
