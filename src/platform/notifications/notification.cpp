/*
 * Turns notification values into readable text and fills a Notification through a builder. One
 * table serves both directions of the permission conversion, so what to_string() gives for a
 * listed status reads back through parse_permission_status(). The text() methods join the fields
 * as they stand, without quoting or escaping, so a title holding ", Body: " cannot be told from a
 * real field and the output suits people, not a parser. Each builder setter overwrites one part
 * and returns the builder for chaining; create() copies, so the builder can go on being changed
 * afterwards.
 */
#include "platform/notifications/notification.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

namespace orv::platform {

namespace {

constexpr std::array<std::pair<PermissionStatus, std::string_view>, 4> status_names{{
    {PermissionStatus::NotDetermined, "NotDetermined"},
    {PermissionStatus::Denied, "Denied"},
    {PermissionStatus::Authorized, "Authorized"},
    {PermissionStatus::Provisional, "Provisional"},
}};

const char* truth(bool value) { return value ? "True" : "False"; }

// Whole numbers of seconds without a fraction, others with as many digits as they need.
std::string seconds_text(double seconds)
{
    char buffer[64];
    // 1234567 takes the first branch and prints in full, where %g would give 1.23457e+06.
    // Infinities and NaN go to %g, which prints them as words.
    if (std::isfinite(seconds) && seconds == std::floor(seconds) && std::fabs(seconds) < 1e15)
        std::snprintf(buffer, sizeof buffer, "%.0f", seconds);
    else
        std::snprintf(buffer, sizeof buffer, "%g", seconds);
    return buffer;
}

} // namespace

std::string_view to_string(PermissionStatus status)
{
    for (const auto& [value, name] : status_names)
        if (value == status)
            return name;
    // Reached only by a value with no row in the table, so a new enumerator needs a row or it
    // prints as this one.
    return "NotDetermined";
}

std::optional<PermissionStatus> parse_permission_status(std::string_view text)
{
    for (const auto& [value, name] : status_names)
        if (name == text)
            return value;
    return std::nullopt;
}

std::string NotificationSettings::text() const
{
    // truth() takes a bool, so a masked flag counts as set whatever its bit: granted = 5 gives 1
    // for Alert, 0 for Badge and 4 for Sound, hence True, False, True.
    return std::string("{PermissionStatus: ") + std::string(to_string(permission)) +
           ", Alert: " + truth(granted & PermissionOption::Alert) + ", Badge: " + truth(granted & PermissionOption::Badge) +
           ", Sound: " + truth(granted & PermissionOption::Sound) + "}";
}

std::string Notification::user_info_text() const
{
    if (user_info.empty())
        return {};
    std::string out = "{";
    bool first = true;
    // The map iterates in key order, so equal contents give equal text however they were inserted.
    for (const auto& [key, value] : user_info) {
        if (!first)
            out += ", ";
        first = false;
        out += key + ": " + value;
    }
    return out + "}";
}

std::string Notification::text() const
{
    std::string out = "{Id: " + id + ", Title: " + title + ", Body: " + body + ", Badge: " + std::to_string(badge);
    if (!user_info.empty())
        out += ", UserInfo: " + user_info_text();
    if (trigger)
        out += ", Trigger: {TimeInterval: " + seconds_text(trigger->seconds) + ", Repeats: " + truth(trigger->repeats) + "}";
    return out + "}";
}

NotificationBuilder& NotificationBuilder::set_title(std::string title)
{
    m_notification.title = std::move(title);
    return *this;
}

NotificationBuilder& NotificationBuilder::set_body(std::string body)
{
    m_notification.body = std::move(body);
    return *this;
}

NotificationBuilder& NotificationBuilder::set_badge(int badge)
{
    m_notification.badge = badge;
    return *this;
}

NotificationBuilder& NotificationBuilder::set_user_info(std::map<std::string, std::string> info)
{
    m_notification.user_info = std::move(info);
    return *this;
}

NotificationBuilder& NotificationBuilder::set_time_interval_trigger(double seconds, bool repeats)
{
    // Replaces an earlier trigger whole. The interval is stored unchecked; valid_interval() is the
    // test for its range.
    m_notification.trigger = TimeIntervalTrigger{seconds, repeats};
    return *this;
}

} // namespace orv::platform
