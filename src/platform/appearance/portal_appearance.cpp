/*
 * Reads the desktop's colour scheme over D-Bus and follows its changes, with the blocking calls
 * and the signal loop on one background thread. That thread connects, subscribes, reads the
 * current value and then runs a GLib loop until the destructor ends it. Each answer travels as a
 * task posted to the main-thread queue, where the caller's callback runs. The shared state is held
 * weakly by those tasks, so one that outlives the service finds nothing to call. The queue is held
 * by reference and must outlive the service.
 */
#include "platform/appearance/portal_appearance.h"

#include "engine/log.h"

#include <gio/gio.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace orv::platform {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* scheme_key = "color-scheme";
// A portal that is being started for the call may take a while; the thread waits, nobody else.
constexpr int call_timeout_ms = 10000;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// The number inside a setting's value, however many variants it comes wrapped in (Read wraps it
// in one more than ReadOne does).
std::optional<std::uint32_t> number_in(GVariant* value)
{
    // Takes a reference of its own, since the caller keeps the one it passed. Each turn of the
    // loop peels one wrapper: a value wrapped twice around 1 takes two turns and gives 1.
    Variant held(g_variant_ref(value));
    while (g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT))
        held.reset(g_variant_get_variant(held.get()));
    if (!g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32))
        return std::nullopt;
    return g_variant_get_uint32(held.get());
}

std::string message_of(GError* error)
{
    // An error sent by the other side carries a D-Bus error name in front of its text; stripping
    // it edits the error in place and leaves the readable part.
    if (g_dbus_error_is_remote_error(error))
        g_dbus_error_strip_remote_error(error);
    return error->message ? error->message : "unknown error";
}

// Asks the portal for the colour scheme: ReadOne, or Read from a portal older than ReadOne.
// Blocking; the service's thread only.
std::optional<std::uint32_t> read_scheme(GDBusConnection* bus, GCancellable* cancel, std::string& why)
{
    for (const char* method : {"ReadOne", "Read"}) {
        GError* raw = nullptr;
        Variant reply(g_dbus_connection_call_sync(bus, portal_name, portal_path, settings_interface, method,
                                                  g_variant_new("(ss)", appearance_namespace, scheme_key),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms,
                                                  cancel, &raw));
        Error error(raw);
        if (reply) {
            Variant value(g_variant_get_child_value(reply.get(), 0));
            if (auto number = number_in(value.get()))
                return number;
            why = "the portal's color-scheme is not a number";
            return std::nullopt;
        }
        // Only an unknown method moves on to the next name. A timeout, a cancellation or any other
        // failure ends the read here, so a second long wait is not added to the first.
        if (!g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
            why = message_of(error.get());
            return std::nullopt;
        }
    }
    why = "the portal has no Settings reading";
    return std::nullopt;
}

} // namespace

struct PortalAppearance::State {
    // The main thread's: cleared when the service goes, so that answers still queued are dropped.
    bool alive = true;
    std::function<void(ColourScheme)> changed;

    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GCancellable* cancel = g_cancellable_new();
    std::thread thread;

    // By now the thread has been joined or was never started, so nothing still uses these objects.
    // The loop holds its own reference to the context.
    ~State()
    {
        g_object_unref(cancel);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

namespace {

// What the service's thread hands its signal handler.
struct Listener {
    std::function<void(ColourScheme)> report;
};

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data)
{
    // The types are checked first because g_variant_get needs a value that matches its format
    // string.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* raw = nullptr;
    // The & forms lend pointers into `parameters`, so the two strings are not freed; `v` hands
    // over a new reference, which the Variant below releases.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw);
    Variant value(raw);
    // The subscription filters on the namespace only, so other keys of the same namespace arrive
    // here too and are dropped.
    if (std::string_view(name_space) != appearance_namespace || std::string_view(key) != scheme_key)
        return;
    if (auto number = number_in(value.get()))
        static_cast<Listener*>(data)->report(colour_scheme_of(*number));
}

gboolean quit_loop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

PortalAppearance::PortalAppearance(engine::MainThreadQueue& queue, std::string bus_address)
    : m_queue(queue), m_address(std::move(bus_address)), m_state(std::make_shared<State>())
{
}

PortalAppearance::~PortalAppearance()
{
    m_state->alive = false;
    // Without a watch() there is no thread to stop, and joining would throw.
    if (!m_state->thread.joinable())
        return;
    // The thread may be blocked in a D-Bus call or sitting in its loop, and each needs its own way
    // out: the cancellable ends the call, the invoke ends the loop. The quit is queued on the
    // thread's context, so one sent before the loop starts is still handled once it runs.
    g_cancellable_cancel(m_state->cancel);
    g_main_context_invoke(m_state->context, quit_loop, m_state->loop);
    m_state->thread.join();
}

void PortalAppearance::watch(std::function<void(ColourScheme)> changed)
{
    // The thread stays joinable even after its function has returned, so a second call is ignored
    // even when the first found no bus.
    if (m_state->thread.joinable())
        return;
    m_state->changed = std::move(changed);
    std::weak_ptr<State> weak = m_state;
    auto report = [&queue = m_queue, weak](ColourScheme scheme) {
        queue.post([weak, scheme] {
            // The locked pointer keeps the state, and with it the running callback, alive if the
            // callback destroys the service.
            auto state = weak.lock();
            if (state && state->alive && state->changed)
                state->changed(scheme);
        });
    };
    // The raw pointer is enough because the destructor joins the thread before it lets go of the
    // state.
    m_state->thread = std::thread([state = m_state.get(), address = m_address, report] {
        // GDBus delivers signals to the context that is the thread's default when subscribing, so
        // this must come before the subscription.
        g_main_context_push_thread_default(state->context);
        auto none = [&](const std::string& why) {
            engine::log().info("appearance: no colour scheme from the desktop (" + why + ")");
            report(ColourScheme::NoPreference);
        };
        GError* raw = nullptr;
        GDBusConnection* bus =
            address.empty()
                ? nullptr
                : g_dbus_connection_new_for_address_sync(
                      address.c_str(),
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, state->cancel, &raw);
        Error error(raw);
        if (!bus) {
            // A cancelled connection means the service is going away, so nothing is logged or
            // reported. `error` is null only when the address was empty and no connection was
            // tried.
            if (!g_cancellable_is_cancelled(state->cancel))
                none(error ? "the session bus: " + message_of(error.get()) : "there is no session bus");
            g_main_context_pop_thread_default(state->context);
            return;
        }
        // Subscribed before the first read, so that a change between the two is not missed.
        Listener listener{report};
        // The handler gets a pointer to `listener` on this stack, which works because it runs only
        // inside the loop below. Signals that arrive during the read wait for that loop, so a
        // change is reported after the first value, possibly repeating it.
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus, portal_name, settings_interface, "SettingChanged", portal_path, appearance_namespace,
            G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, &listener, nullptr);
        std::string why;
        if (auto number = read_scheme(bus, state->cancel, why))
            report(colour_scheme_of(*number));
        else if (!g_cancellable_is_cancelled(state->cancel))
            none(why);
        g_main_loop_run(state->loop);
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        // The connection was opened for this thread alone rather than taken from GLib's shared
        // one, so closing it affects no other user.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_main_context_pop_thread_default(state->context);
    });
}

std::string session_bus_address(const std::filesystem::path& runtime_dir)
{
    // A variable that is set but empty counts as unset.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    std::error_code ec;
    // The error_code overload keeps a folder that cannot be examined from throwing; it counts as
    // no bus. With /run/user/1000 holding a `bus` entry the result is
    // unix:path=/run/user/1000/bus.
    if (!runtime_dir.empty() && std::filesystem::exists(runtime_dir / "bus", ec))
        return "unix:path=" + (runtime_dir / "bus").string();
    return {};
}

} // namespace orv::platform
