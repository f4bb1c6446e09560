#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

// Whether the user lets the app post notifications, as the kit reports it.
enum class PermissionStatus { NotDetermined, Denied, Authorized, Provisional };

// "NotDetermined", "Denied", "Authorized", "Provisional".
std::string_view to_string(PermissionStatus status);
// The reverse of to_string(); empty for any other text.
std::optional<PermissionStatus> parse_permission_status(std::string_view text);

// What a permission request asks for; the values combine as bit flags.
enum PermissionOption : unsigned {
    Alert = 1u << 0,
    Badge = 1u << 1,
    Sound = 1u << 2,
    // The app has its own notification-settings entry.
    ProvidesAppNotificationSettings = 1u << 3,
};

struct NotificationSettings {
    PermissionStatus permission = PermissionStatus::NotDetermined;
    // The options the user granted (PermissionOption flags); none until authorized.
    unsigned granted = 0;

    // "{PermissionStatus: Authorized, Alert: True, Badge: True, Sound: True}".
    std::string text() const;
};

// Fires the notification `seconds` after it was scheduled, and again every `seconds` after each
// delivery when `repeats` is set.
struct TimeIntervalTrigger {
    double seconds = 0;
    bool repeats = false;

    bool operator==(const TimeIntervalTrigger&) const = default;
};

// One notification. Without a trigger it is delivered as soon as it is scheduled, except one with
// an empty title, which only replaces (and so removes) what was scheduled under its id.
struct Notification {
    std::string id;
    std::string title;
    std::string body;
    int badge = 0;
    std::map<std::string, std::string> user_info;
    std::optional<TimeIntervalTrigger> trigger;

    bool operator==(const Notification&) const = default;

    // "{Id: …, Title: …, Body: …, Badge: 2, Trigger: {TimeInterval: 86400, Repeats: True}}".
    std::string text() const;
    // "{Test: Value}"; empty when there is no user info.
    std::string user_info_text() const;
};

// Builds a notification step by step, as the screens describe it: an id first, then the parts.
class NotificationBuilder {
public:
    explicit NotificationBuilder(std::string id) { m_notification.id = std::move(id); }
    NotificationBuilder& set_title(std::string title);
    NotificationBuilder& set_body(std::string body);
    NotificationBuilder& set_badge(int badge);
    NotificationBuilder& set_user_info(std::map<std::string, std::string> info);
    NotificationBuilder& set_time_interval_trigger(double seconds, bool repeats);
    Notification create() const { return m_notification; }

private:
    Notification m_notification;
};

} // namespace orv::platform
