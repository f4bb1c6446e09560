/*
 * Reports an accepted text, then either queues success at once or parks text and callback in
 * m_pending until resolve() or the destructor ends the share. Outcomes leave through
 * complete_later(), so no callback runs in the middle of a method here.
 */
#include "platform/share/share_sheet.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace orv::platform {

ShareSheet::ShareSheet(engine::MainThreadQueue& queue, DeviceEvents& events, Mode mode)
    : m_queue(queue), m_events(events), m_mode(mode)
{
}

ShareSheet::~ShareSheet()
{
    if (m_pending)
        complete_later(std::move(m_pending->done), make_error("the share sheet was closed"));
}

void ShareSheet::complete_later(std::function<void(Status)> done, Status outcome)
{
    if (!done)
        return;
    // Only the caller's callback travels through the queue, never the sheet, so a completion
    // stays safe to run after the sheet is gone.
    m_queue.post([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
}

void ShareSheet::share(std::string text, std::function<void(Status)> done)
{
    if (text.empty()) {
        complete_later(std::move(done), make_error("there is no text to share"));
        return;
    }
    // Only Interactive mode fills m_pending, so in Report mode shares are not held up by one
    // another.
    if (m_pending) {
        complete_later(std::move(done), make_error("another share is still waiting for the user"));
        return;
    }

    m_events.report({{"device", "share"}, {"text", text}});
    if (m_mode == Mode::Report) {
        complete_later(std::move(done), Status{});
        return;
    }
    m_pending = Pending{std::move(text), std::move(done)};
}

std::optional<std::string> ShareSheet::current() const
{
    if (!m_pending)
        return std::nullopt;
    return m_pending->text;
}

void ShareSheet::resolve(Status outcome)
{
    if (!m_pending)
        return;
    // The callback is moved out first, because reset() destroys the Pending that holds it.
    auto done = std::move(m_pending->done);
    m_pending.reset();
    complete_later(std::move(done), std::move(outcome));
}

} // namespace orv::platform
