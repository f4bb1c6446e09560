#pragma once

#include "engine/result.h"

#include <filesystem>
#include <string>

namespace orv::platform {

// Shows a notification on the desktop through the freedesktop notification service on the
// session bus (libnotify). Blocking: the call waits for the service's answer, so it runs on a
// worker, one call at a time. Fails with the service's error text when there is no service or the
// bus refuses the call.
class DesktopNotifier {
public:
    DesktopNotifier() = default;
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    Status show(const std::string& title, const std::string& body);

    // Whether this process can reach a session bus: DBUS_SESSION_BUS_ADDRESS names one, or the
    // runtime folder holds the bus socket.
    static bool session_bus_available(const std::filesystem::path& runtime_dir);

private:
    bool m_initialised = false;
};

} // namespace orv::platform
