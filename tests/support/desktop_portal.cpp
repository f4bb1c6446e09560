/*
 * Plays the desktop portal's Settings service on a bus, from a thread with its own GLib main
 * context. The constructor starts that thread and waits until it has connected, registered its
 * object and asked for the name, whether or not that worked; ready() tells the outcome. Calls are
 * then answered on the serving thread, while change() stores a scheme and emits the signal from
 * the caller's thread. The destructor makes the main loop quit and joins the thread before it
 * frees what the thread used.
 */
#include "support/desktop_portal.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

namespace orv::test {

namespace {

// GDBus checks calls against this description before on_call sees them. A method that is not
// listed is answered with an unknown-method error, which is how the description without ReadOne
// makes a client fall back to Read.
constexpr const char* settings_xml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";
// A portal from before ReadOne: Read alone.
constexpr const char* old_settings_xml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

} // namespace

struct DesktopPortal::Impl {
    Impl(const std::string& address, std::uint32_t scheme, bool has_read_one) : m_scheme(scheme)
    {
        m_node = g_dbus_node_info_new_for_xml(has_read_one ? settings_xml : old_settings_xml, nullptr);
        m_thread = std::thread([this, address] { serve(address); });
        std::unique_lock lock(m_mutex);
        // The predicate covers a thread that has finished starting before this wait begins, when
        // its notification has already gone by.
        m_changed.wait(lock, [&] { return m_started; });
    }
    ~Impl()
    {
        // The serving thread owns the context, so the quit is queued there and runs inside its
        // loop. The context, the loop and the node are released after the join, because the thread
        // uses them until it ends.
        g_main_context_invoke(m_context, [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
        g_dbus_node_info_unref(m_node);
    }
    bool ready() const { return m_ready; }

    // Takes another scheme and says so, as the portal does when the user changes it.
    void change(std::uint32_t scheme)
    {
        // Stored before the signal goes out, so a client that reads the setting again on
        // SettingChanged gets the new scheme. It is atomic because on_call reads it on the serving
        // thread.
        m_scheme = scheme;
        // Needs the connection, which exists whenever ready() is true. The null destination makes
        // this a broadcast to the clients that subscribed.
        g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                    g_variant_new_uint32(scheme)),
                                      nullptr);
        // Waits until the signal has been written to the bus, so it is not left in the outgoing
        // queue when change() returns.
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        const gchar* name_space = nullptr;
        const gchar* key = nullptr;
        // The & in the format borrows the strings from parameters, so they are not freed here and
        // are valid as long as parameters is.
        g_variant_get(parameters, "(&s&s)", &name_space, &key);
        if (std::string_view(name_space) != "org.freedesktop.appearance" || std::string_view(key) != "color-scheme") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
            return;
        }
        // For scheme 1, ReadOne answers (<uint32 1>) and Read answers (<<uint32 1>>): the "(v)"
        // below adds one variant layer for both, and Read gets a second one first. The values
        // start as floating references that their containers take over, so none is unreferenced
        // here.
        GVariant* value = g_variant_new_uint32(static_cast<Impl*>(self)->m_scheme);
        // Read answers with the value in one variant more than ReadOne does.
        if (std::string_view(method) == "Read")
            value = g_variant_new_variant(value);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    void serve(const std::string& address)
    {
        // Makes GDBus deliver the object's calls to this context, since registration uses the
        // caller's thread-default one. It also acquires the context, so a quit sent before
        // g_main_loop_run() starts waits in the queue and is not lost.
        g_main_context_push_thread_default(m_context);
        // A connection of its own, not the process-wide shared one, so closing it at the end
        // affects no other user of the bus.
        m_bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (m_bus) {
            static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
            // Registered before the name is requested, so a client that sees the name appear finds
            // the object already there.
            g_dbus_connection_register_object(m_bus, "/org/freedesktop/portal/desktop", m_node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            GVariant* owned = g_dbus_connection_call_sync(
                m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (owned) {
                std::uint32_t answer = 0;
                g_variant_get(owned, "(u)", &answer);
                // If another process holds the name, the bus answers 3 instead of queueing this
                // one, and ready() stays false.
                m_ready = answer == 1; // the primary owner
                g_variant_unref(owned);
            }
        }
        {
            std::lock_guard lock(m_mutex);
            // Set even when the connection or the name failed; otherwise the constructor would
            // wait forever. m_ready is written before this, so it is settled when the constructor
            // returns.
            m_started = true;
        }
        m_changed.notify_all();
        g_main_loop_run(m_loop);
        if (m_bus) {
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
        g_main_context_pop_thread_default(m_context);
    }

    std::atomic<std::uint32_t> m_scheme;
    GDBusNodeInfo* m_node = nullptr;
    GMainContext* m_context = g_main_context_new();
    // Built from m_context, so it must stay declared after it: members are initialised in
    // declaration order.
    GMainLoop* m_loop = g_main_loop_new(m_context, FALSE);
    GDBusConnection* m_bus = nullptr;
    std::atomic<bool> m_ready = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    std::thread m_thread;
};

DesktopPortal::DesktopPortal(const std::string& address, std::uint32_t scheme, bool has_read_one)
    : m_impl(std::make_unique<Impl>(address, scheme, has_read_one))
{
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
DesktopPortal::~DesktopPortal() = default;

bool DesktopPortal::ready() const { return m_impl->ready(); }

void DesktopPortal::change(std::uint32_t scheme) { m_impl->change(scheme); }

} // namespace orv::test
