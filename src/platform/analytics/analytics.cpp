#include "platform/analytics/analytics.h"

#include "engine/log.h"
#include "engine/unique_fd.h"
#include "platform/time/time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orv::platform {

namespace {

// An event's time, to the millisecond. A clock set outside the years 0001 to 9999 has no such
// text; the event is still recorded, with an empty time.
std::string format_time(std::chrono::sys_time<std::chrono::microseconds> instant)
{
    auto text = time::format(time::from_instant(instant), time::utc_milliseconds);
    return text ? std::move(text).value() : std::string();
}

// Appends the line with one write on an O_APPEND descriptor, so that even another process
// appending to the same file cannot interleave with it.
bool append_line(const std::filesystem::path& file, const std::string& line, std::string& error)
{
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd.get(), line.data() + written, line.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

Analytics::Analytics(std::filesystem::path data_folder, DeviceEvents& events, engine::WorkerPool& workers,
                     TimeSource now)
    : m_file(std::move(data_folder) / "analytics.jsonl")
    , m_events(events)
    , m_now(std::move(now))
    , m_writes(workers, engine::JobGroup::Order::Serial)
{
    if (!m_now)
        m_now = [] { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); };
}

// Events taken before the end are still written: a stopped group would drop them.
Analytics::~Analytics() { flush(); }

void Analytics::flush()
{
    std::unique_lock lock(m_mutex);
    m_written.wait(lock, [this] { return m_unwritten == 0; });
}

void Analytics::set_collection_enabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_enabled = enabled;
}

bool Analytics::collection_enabled() const
{
    std::lock_guard lock(m_mutex);
    return m_enabled;
}

void Analytics::log_event(std::string name, nlohmann::json params)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_enabled)
            return;
        if (params.is_null())
            params = nlohmann::json::object();
        const nlohmann::json record = {{"time", format_time(m_now())}, {"name", name}, {"params", std::move(params)}};
        std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        // Submitted under the lock, so that the serial group writes the lines in the order the
        // calls took it.
        ++m_unwritten;
        m_writes.run_void(
            [this, name, line = std::move(line)](engine::WorkerPool::Job&) {
                std::string error;
                if (!append_line(m_file, line, error))
                    engine::log().error("analytics: could not append the event \"" + name + "\" to " +
                                        m_file.string() + ": " + error);
                {
                    std::lock_guard done(m_mutex);
                    --m_unwritten;
                }
                m_written.notify_all();
            },
            {});
    }
    // Reported outside the lock: the handler may print or do work of its own.
    m_events.report({{"device", "analytics"}, {"name", name}});
}

} // namespace orv::platform
