#pragma once

// The text/event-stream format (Server-Sent Events): the one reader and writer of its events,
// for the change feed that sends them and the stores and benchmarks that read them.

#include "engine/result.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orv::platform {

struct ServerEvent {
    std::string id;   // the last "id:" seen on the stream, as the format carries it forward
    std::string type; // "message" unless the event named another
    std::string data; // its "data:" lines joined by '\n'
};

// Reads an event stream as it arrives, in pieces of any size. Lines end with LF, CR LF or CR; a
// blank line ends an event; lines starting with ':' are comments (heartbeats) and are skipped; a
// field without ':' has an empty value; one space after the ':' is dropped; unknown fields are
// ignored. An event with no data is not delivered, as the format says.
class EventStreamReader {
public:
    // An event (or a line) longer than `max_event_bytes` fails the stream rather than grow
    // without bound on a hostile or broken server.
    explicit EventStreamReader(std::size_t max_event_bytes = 16 * 1024 * 1024) : m_max(max_event_bytes) {}

    // Feeds the next bytes; `on_event` is called for each event they complete. After a failure
    // the reader stays failed.
    Status feed(std::string_view bytes, const std::function<void(const ServerEvent&)>& on_event);

    // The id of the last event, for a reconnection's Last-Event-ID.
    const std::string& last_event_id() const { return m_last_id; }

private:
    void line_done(const std::function<void(const ServerEvent&)>& on_event);

    std::size_t m_max;
    std::string m_line;
    std::string m_data;
    std::string m_type;
    std::string m_last_id;
    bool m_has_data = false;
    bool m_after_cr = false;
    bool m_failed = false;
};

// One event in the format: an "id:" line when `id` is not empty, an "event:" line when `type`
// is not empty, one "data:" line per line of `data`, and the blank line that ends it. `id` and
// `type` must not hold a line break.
std::string event_stream_text(std::string_view id, std::string_view type, std::string_view data);

} // namespace orv::platform
