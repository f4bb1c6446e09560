#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace orv::engine {

// An event a component raises and others listen to (bound in a scene or added by code). Raising
// calls the listeners in the order they were added, on the main thread.
template <class... Args>
class Signal {
public:
    void add_listener(std::function<void(Args...)> listener) { m_listeners.push_back(std::move(listener)); }
    void remove_all_listeners() { m_listeners.clear(); }
    std::size_t listener_count() const { return m_listeners.size(); }

    void invoke(Args... args) const
    {
        // A listener may add another; it hears the next invocation, not this one.
        auto listeners = m_listeners;
        for (auto& l : listeners)
            l(args...);
    }

private:
    std::vector<std::function<void(Args...)>> m_listeners;
};

} // namespace orv::engine
