/*
 * Turns arriving bytes into server events and writes events back as text. feed() collects one line
 * at a time and hands it to line_done(), which gathers fields until a blank line delivers them.
 * Partial lines and events stay in the members between calls, so a piece may end anywhere.
 */
#include "platform/http/event_stream.h"

namespace orv::platform {

Status EventStreamReader::feed(std::string_view bytes, const std::function<void(const ServerEvent&)>& on_event)
{
    if (m_failed)
        return make_error("event stream: already failed");
    for (char c : bytes) {
        // A CR ends its line at once, without waiting for an LF. The flag outlives the call, so
        // "\r" ending one piece and "\n" starting the next still count as one break, not as an
        // extra blank line.
        if (m_after_cr) {
            m_after_cr = false;
            if (c == '\n')
                continue; // the LF of a CR LF
        }
        if (c == '\r' || c == '\n') {
            m_after_cr = c == '\r';
            line_done(on_event);
            continue;
        }
        // The field name counts too: with a maximum of 10 and 4 bytes of data held, a 5-byte line
        // fits (5 + 4 + 1) and a sixth byte fails.
        m_line += c;
        // The line joins the data with a line break of its own.
        if (m_line.size() + m_data.size() + (m_has_data ? 1 : 0) > m_max) {
            m_failed = true;
            return make_error("event stream: an event longer than " + std::to_string(m_max) + " bytes");
        }
    }
    return Status();
}

void EventStreamReader::line_done(const std::function<void(const ServerEvent&)>& on_event)
{
    if (m_line.empty()) {
        if (m_has_data)
            on_event(ServerEvent{m_last_id, m_type.empty() ? "message" : m_type, m_data});
        // m_last_id is kept, so later events without an id carry it.
        m_data.clear();
        m_type.clear();
        m_has_data = false;
        return;
    }
    if (m_line.front() == ':') {
        m_line.clear();
        return;
    }
    std::string_view line = m_line;
    std::string_view field = line;
    std::string_view value;
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
    }
    if (field == "data") {
        if (m_has_data)
            m_data += '\n';
        m_data += value;
        // Set even for an empty value, so a lone "data:" still yields an event.
        m_has_data = true;
    } else if (field == "event") {
        m_type = value;
    } else if (field == "id") {
        // An id holding a NUL is ignored, as the format says.
        if (value.find('\0') == std::string_view::npos)
            m_last_id = value;
    }
    // Only now, since field and value point into m_line.
    m_line.clear();
}

std::string event_stream_text(std::string_view id, std::string_view type, std::string_view data)
{
    std::string out;
    out.reserve(data.size() + id.size() + type.size() + 24);
    if (!id.empty())
        out.append("id: ").append(id).append("\n");
    if (!type.empty())
        out.append("event: ").append(type).append("\n");
    std::size_t start = 0;
    while (true) {
        const auto end = data.find('\n', start);
        out.append("data: ").append(data.substr(start, end == std::string_view::npos ? end : end - start)).append("\n");
        // Tested after writing, so empty data still gets one line and "a\n" gets two, which the
        // reader joins back to "a\n".
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    out.append("\n");
    return out;
}

} // namespace orv::platform
