// A stand-in for the desktop's notification service, for the tests that show a notification for
// real: `notifications_service RECORD` takes the name org.freedesktop.Notifications on the session
// bus that DBUS_SESSION_BUS_ADDRESS names, answers Notify as a notification daemon does, and
// appends "summary<TAB>body" to RECORD for each notification. It prints "ready" once it owns the
// name and runs until it is stopped. Exit status 1 when it cannot take the name.
#include <gio/gio.h>

#include <cstdio>
#include <string_view>

namespace {

const char* introspection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

const char* record_path = nullptr;
guint32 next_id = 1;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer)
{
    const std::string_view name(method);
    if (name == "Notify") {
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        if (FILE* f = std::fopen(record_path, "a")) {
            std::fprintf(f, "%s\t%s\n", summary, body);
            std::fclose(f);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
    } else if (name == "GetCapabilities") {
        const gchar* caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "orvessa", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
GDBusNodeInfo* node = nullptr;

void on_bus(GDBusConnection* connection, const gchar*, gpointer)
{
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer)
{
    std::puts("ready");
    std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: notifications_service RECORD\n");
        return 1;
    }
    record_path = argv[1];
    node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                   on_lost, loop, nullptr);
    g_main_loop_run(loop);
    return 1;
}
