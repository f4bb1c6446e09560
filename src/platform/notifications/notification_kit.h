#pragma once

#include "platform/notifications/notification.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

// The notification permission pre-prompt: why the app asks, shown before the user decides.
struct PermissionPrompt {
    std::string title;
    std::string message;
};

// The device's local notifications: the permission, the scheduled and delivered lists, the
// events, and the remote-registration calls a phone kit has.
//
// Every call is made on the main thread. Every callback runs on the main thread during a later
// drain of the main-thread queue, never inside the call that asked for it. A callback still
// queued when the kit is destroyed is dropped.
class NotificationKit {
public:
    using ListenerId = std::uint64_t;

    virtual ~NotificationKit() = default;

    virtual void get_settings(std::function<void(NotificationSettings)> done) = 0;

    // Asks the user, when the permission is not determined yet, showing the pre-prompt first when
    // `pre_prompt` is set; otherwise answers with the status already decided. `done` receives the
    // resulting status and an error text (empty on success).
    virtual void request_permission(unsigned options, bool pre_prompt,
                                    std::function<void(PermissionStatus, std::string)> done) = 0;

    // The pre-prompt waiting for the user's answer, if any, and the answer itself.
    virtual std::optional<PermissionPrompt> pending_prompt() const = 0;
    // Returns false, doing nothing, when no prompt is pending.
    virtual bool answer_prompt(bool allow) = 0;

    // Schedules `notification`, replacing one scheduled under the same id. `done` receives
    // whether it was accepted and, when not, the error text.
    virtual void schedule(Notification notification, std::function<void(bool, std::string)> done) = 0;
    virtual void cancel_scheduled(const std::string& id) = 0;
    virtual void cancel_all_scheduled() = 0;

    // The lists, in scheduling (delivery) order, with an error text (empty on success).
    virtual void get_scheduled(std::function<void(std::vector<Notification>, std::string)> done) = 0;
    virtual void get_delivered(std::function<void(std::vector<Notification>, std::string)> done) = 0;
    virtual void remove_all_delivered() = 0;

    // Remote notifications need a push service. `done` receives the device token and an error
    // text (empty on success).
    virtual void register_for_remote(std::function<void(std::string, std::string)> done) = 0;
    virtual void unregister_for_remote() = 0;
    virtual bool is_registered_for_remote() const = 0;
    virtual std::string cached_device_token() const = 0;

    // Opens the kit's documentation page for notification services.
    virtual void open_resource_page() = 0;

    // The two events: a notification was delivered while the app runs; the settings changed.
    virtual ListenerId add_received_listener(std::function<void(const Notification&)> listener) = 0;
    virtual ListenerId add_settings_listener(std::function<void(const NotificationSettings&)> listener) = 0;
    virtual void remove_listener(ListenerId id) = 0;

    // Delivers what has fallen due. Called once a frame on the main thread.
    virtual void pump() = 0;
};

} // namespace orv::platform
