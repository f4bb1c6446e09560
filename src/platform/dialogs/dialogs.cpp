#include "platform/dialogs/dialogs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace orv::platform {

Dialogs::Dialogs(engine::MainThreadQueue& queue, DeviceEvents& events, Mode mode)
    : m_queue(queue), m_events(events), m_mode(mode)
{
}

Dialogs::~Dialogs() = default;

void Dialogs::alert(std::string title, std::string message, std::string cancel_label,
                    std::function<void()> on_cancel)
{
    m_events.report({{"device", "alert"}, {"title", title}, {"message", message}, {"cancel", cancel_label}});

    const std::uint64_t id = m_next_id++;
    m_alerts.push_back(Entry{id, Alert{std::move(title), std::move(message), std::move(cancel_label)},
                             std::move(on_cancel)});
    if (m_mode != Mode::AutoDismiss)
        return;

    // The press and the action share one drain: posting the action again would make a script
    // wait a second frame to see it. The id keeps the press on this alert even when another was
    // dismissed by hand in between.
    m_queue.post(m_lifetime.guard([this, id] {
        if (auto action = take(id))
            action();
    }));
}

std::optional<Alert> Dialogs::current() const
{
    if (m_alerts.empty())
        return std::nullopt;
    return m_alerts.front().alert;
}

bool Dialogs::press_cancel()
{
    if (m_alerts.empty())
        return false;
    auto action = take(m_alerts.front().id);
    m_queue.post(m_lifetime.guard([action = std::move(action)] {
        if (action)
            action();
    }));
    return true;
}

std::function<void()> Dialogs::take(std::uint64_t id)
{
    auto it = std::find_if(m_alerts.begin(), m_alerts.end(), [id](const Entry& entry) { return entry.id == id; });
    if (it == m_alerts.end())
        return {};
    // An alert without an action is still dismissed; hand back a no-op so callers can tell the
    // two cases apart.
    std::function<void()> action = it->on_cancel ? std::move(it->on_cancel) : [] {};
    m_alerts.erase(it);
    return action;
}

} // namespace orv::platform
