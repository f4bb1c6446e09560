#pragma once

#include "platform/device_events.h"

#include <atomic>

namespace orv::platform {

// The app's wish to end, raised by the screens' exit buttons. The frontends poll requested()
// once per frame and end their loop; the request is also reported as {"device":"quit"}.
// Thread-safe.
class QuitRequest {
public:
    explicit QuitRequest(DeviceEvents& events) : m_events(events) {}

    // Raises the flag and reports the request. Every call reports; the flag simply stays raised.
    void request();
    bool requested() const { return m_requested.load(); }

private:
    DeviceEvents& m_events;
    std::atomic<bool> m_requested{false};
};

} // namespace orv::platform
