#pragma once

#include "engine/main_thread.h"
#include "engine/result.h"
#include "platform/device_events.h"

#include <functional>
#include <optional>
#include <string>

namespace orv::platform {

// The phone's share sheet: the app hands it a text and the user picks where it goes (or backs
// out). Every accepted text is reported through DeviceEvents as {"device":"share","text":…}.
//
// Main thread only. `done` always runs on the main thread during a later drain of the queue,
// never inside share() itself:
// - Mode::Report (headless runs): succeeds as soon as the text has been reported;
// - Mode::Interactive (the window): the share stays pending, and current() shows its text,
//   until the GUI calls resolve() with the outcome (a chosen target, or a cancel as an error).
// share() fails, without reporting anything, for an empty text and, in Mode::Interactive, while
// another share is pending. A pending share still open when the sheet is destroyed completes
// with an error, so its caller is never left waiting. The queue must outlive the sheet.
class ShareSheet {
public:
    enum class Mode { Report, Interactive };

    ShareSheet(engine::MainThreadQueue& queue, DeviceEvents& events, Mode mode);
    ~ShareSheet();
    ShareSheet(const ShareSheet&) = delete;
    ShareSheet& operator=(const ShareSheet&) = delete;

    void share(std::string text, std::function<void(Status)> done);

    // The text of the pending share, for the GUI to draw; empty when none is pending.
    std::optional<std::string> current() const;

    // Ends the pending share with `outcome` (its `done` is posted) and lets the next one in.
    // Does nothing when no share is pending.
    void resolve(Status outcome);

private:
    struct Pending {
        std::string text;
        std::function<void(Status)> done;
    };

    void complete_later(std::function<void(Status)> done, Status outcome);

    engine::MainThreadQueue& m_queue;
    DeviceEvents& m_events;
    Mode m_mode;
    std::optional<Pending> m_pending;
};

} // namespace orv::platform
