#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <utility>

namespace orv::platform {

// What the device does on the app's behalf (open an address, share, show an alert, log an
// analytics event, show an advert, schedule a notification, show a PDF page, quit) is reported
// here as one JSON object, e.g. {"device": "open_url", "url": "https://…"}. The headless frontend
// prints every report as a line on stdout; the window frontend ignores them. Thread-safe.
class DeviceEvents {
public:
    using Handler = std::function<void(const nlohmann::json&)>;

    void set_handler(Handler handler)
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }

    void report(const nlohmann::json& event)
    {
        std::lock_guard lock(m_mutex);
        if (m_handler)
            m_handler(event);
    }

private:
    std::mutex m_mutex;
    Handler m_handler;
};

} // namespace orv::platform
