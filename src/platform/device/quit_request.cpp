/*
 * Raises the flag before reporting, so the event's handler already sees requested() answer true.
 */
#include "platform/device/quit_request.h"

namespace orv::platform {

void QuitRequest::request()
{
    m_requested.store(true);
    m_events.report({{"device", "quit"}});
}

} // namespace orv::platform
