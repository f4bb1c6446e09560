#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace orv::engine {

// An event a component raises and others listen to (bound in a scene or added by code). Raising
// calls the listeners in the order they were added, on the main thread.
template <class... Args>
class Signal {
public:
    // Returns what remove_listener takes, for a listener that goes before the signal does (a
    // screen listening to a service).
    using ListenerId = std::uint64_t;
    ListenerId add_listener(std::function<void(Args...)> listener)
    {
        m_listeners.push_back({++m_last_id, std::move(listener)});
        return m_last_id;
    }
    void remove_listener(ListenerId id)
    {
        std::erase_if(m_listeners, [id](const Listener& l) { return l.id == id; });
    }
    void remove_all_listeners() { m_listeners.clear(); }
    std::size_t listener_count() const { return m_listeners.size(); }

    void invoke(Args... args) const
    {
        // A listener may add another; it hears the next invocation, not this one.
        auto listeners = m_listeners;
        for (auto& l : listeners)
            l.call(args...);
    }

private:
    struct Listener {
        ListenerId id;
        std::function<void(Args...)> call;
    };
    std::vector<Listener> m_listeners;
    ListenerId m_last_id = 0;
};

} // namespace orv::engine
