#pragma once

#include "engine/workers.h"
#include "platform/device_events.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace orv::platform {

// The analytics service: named events with parameters, kept while the collection switch is on.
// Each event becomes one JSON line {"time": "…Z", "name": …, "params": {…}} appended to
// `<data folder>/analytics.jsonl`, and is reported as {"device":"analytics","name":…} through
// DeviceEvents. With the switch off (the default) events are dropped without a trace.
//
// Thread-safe: events from several threads are appended whole, one line each, in the order the
// calls took the service's lock. The appends run one after another on the worker pool, so a call
// never waits for the disk; flush() and the destructor wait until every event taken is written. A
// failure to write is an engine-log error line; the event is still reported, since the app
// carries on as if the service had taken it.
class Analytics {
public:
    using TimeSource = std::function<std::chrono::sys_time<std::chrono::microseconds>()>;

    // `now` gives the event times (the device clock in the app); without one the system clock
    // is used. The pool must outlive the service.
    Analytics(std::filesystem::path data_folder, DeviceEvents& events, engine::WorkerPool& workers,
              TimeSource now = {});
    ~Analytics();
    Analytics(const Analytics&) = delete;
    Analytics& operator=(const Analytics&) = delete;

    void set_collection_enabled(bool enabled);
    bool collection_enabled() const;

    void log_event(std::string name, nlohmann::json params = nlohmann::json::object());

    // Blocks until every event taken so far is in the file (or its failure logged).
    void flush();

    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
    DeviceEvents& m_events;
    TimeSource m_now;
    mutable std::mutex m_mutex;
    bool m_enabled = false;
    // Events taken and not yet written; flush() waits for it to reach zero.
    std::size_t m_unwritten = 0;
    std::condition_variable m_written;
    // Last member: stopped first, once flush() has let every write finish.
    engine::JobGroup m_writes;
};

} // namespace orv::platform
