#include "platform/notifications/desktop_notifier.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <cstdlib>
#include <memory>
#include <system_error>

namespace orv::platform {

namespace {

struct ObjectUnref {
    void operator()(NotifyNotification* n) const { g_object_unref(G_OBJECT(n)); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

} // namespace

DesktopNotifier::~DesktopNotifier()
{
    if (m_initialised)
        notify_uninit();
}

bool DesktopNotifier::session_bus_available(const std::filesystem::path& runtime_dir)
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    std::error_code ec;
    return !runtime_dir.empty() && std::filesystem::exists(runtime_dir / "bus", ec);
}

Status DesktopNotifier::show(const std::string& title, const std::string& body)
{
    if (!m_initialised) {
        if (!notify_init("Orvessa"))
            return make_error("the desktop notification library could not start");
        m_initialised = true;
        // The library talks over the process's shared session-bus connection, which by default
        // ends the whole process when the bus goes away (a desktop session that restarts its
        // bus); a lost bus must cost the app its desktop notifications, not its life.
        GError* raw_error = nullptr;
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error)) {
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_object_unref(bus);
        }
        std::unique_ptr<GError, ErrorFree> error(raw_error);
    }
    std::unique_ptr<NotifyNotification, ObjectUnref> n(notify_notification_new(title.c_str(), body.c_str(), nullptr));
    if (!n)
        return make_error("the desktop notification could not be made");
    GError* raw_error = nullptr;
    const bool shown = notify_notification_show(n.get(), &raw_error);
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!shown)
        return make_error(error && error->message ? error->message : "the notification service refused it");
    return {};
}

} // namespace orv::platform
