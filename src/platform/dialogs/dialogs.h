#pragma once

#include "engine/lifetime.h"
#include "engine/main_thread.h"
#include "platform/device_events.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace orv::platform {

// An alert dialog as the GUI draws it: a title, a message and one cancel button.
struct Alert {
    std::string title;
    std::string message;
    std::string cancel_label;
};

// The native alert dialog with a single cancel button. Each alert is reported through
// DeviceEvents as {"device":"alert","title":…,"message":…,"cancel":…} when it is raised, then
// stays on screen until its cancel button is pressed; alerts raised while one is showing wait
// behind it and show in the order they were raised.
//
// Main thread only. The cancel action never runs inside alert() or press_cancel(): it is posted
// to the queue and runs during a later drain.
// - Mode::Interactive (the window, tests): the GUI calls press_cancel().
// - Mode::AutoDismiss (headless runs): each alert's cancel is pressed by itself in the next
//   drain and its action runs in that same drain, so a script sees the action's effect without
//   a GUI.
// Actions still queued when the dialogs are destroyed are dropped. The queue must outlive them.
class Dialogs {
public:
    enum class Mode { Interactive, AutoDismiss };

    Dialogs(engine::MainThreadQueue& queue, DeviceEvents& events, Mode mode);
    ~Dialogs();
    Dialogs(const Dialogs&) = delete;
    Dialogs& operator=(const Dialogs&) = delete;

    void alert(std::string title, std::string message, std::string cancel_label, std::function<void()> on_cancel);

    // The alert on screen, if any.
    std::optional<Alert> current() const;

    // Presses the cancel button of the alert on screen: the alert goes away at once and its
    // action is posted. Returns false, doing nothing, when no alert is showing.
    bool press_cancel();

private:
    struct Entry {
        std::uint64_t id;
        Alert alert;
        std::function<void()> on_cancel;
    };

    // Removes the alert with this id and hands back its action; empty when it is already gone.
    std::function<void()> take(std::uint64_t id);

    engine::MainThreadQueue& m_queue;
    DeviceEvents& m_events;
    Mode m_mode;
    std::deque<Entry> m_alerts;
    std::uint64_t m_next_id = 1;
    // Guards every posted closure, so that none runs after destruction.
    engine::Lifetime m_lifetime;
};

} // namespace orv::platform
