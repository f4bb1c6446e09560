#pragma once

#include "engine/result.h"
#include "platform/device/clock.h"
#include "platform/notifications/notification.h"

#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// The longest time interval a trigger may have, in seconds (about 31,700 years). Longer ones are
// refused when scheduled and when read back, so that no due time computed from one can leave the
// range of Instant.
inline constexpr double max_interval_seconds = 1e12;

// The due times a kept file may hold: from 1970 to about 126,000 years later. Far beyond any
// reminder, and far enough inside Instant's 64-bit microseconds that a due time plus the longest
// interval, or a due time less the clock's time, cannot overflow.
inline constexpr Instant earliest_due{};
inline constexpr Instant latest_due{std::chrono::microseconds(4'000'000'000'000'000'000)};

// Whether `seconds` is a trigger interval the kit takes: positive, finite, at most the longest.
bool valid_interval(double seconds);

// One scheduled notification as the kit keeps it: when it falls due, and the user timer holding
// it while no kit runs ("orvessa-reminder-" and sixteen hex digits; empty when none does).
struct KeptEntry {
    Notification notification;
    Instant due{};
    std::string timer;

    bool operator==(const KeptEntry&) const = default;
};

// What `notifications.json` holds.
struct KeptNotifications {
    PermissionStatus permission = PermissionStatus::NotDetermined;
    unsigned granted = 0;
    std::vector<KeptEntry> scheduled;
    // User timers a headless kit took reminders back from, for the next desktop kit to stop.
    std::vector<std::string> withdrawals;
    std::vector<Notification> delivered;

    bool operator==(const KeptNotifications&) const = default;
};

// Reads the file's text. Fails, naming the first thing wrong, on anything but a version-1 file
// whose every field has its type and range: due times and intervals out of range, numbers with a
// fraction or out of range where integers are kept, timer names the kit never gives. Pure; any
// thread.
Result<KeptNotifications> parse_kept_notifications(std::string_view text);

// The file's text; parse_kept_notifications() reads it back to an equal value.
std::string kept_notifications_text(const KeptNotifications& kept);

} // namespace orv::platform
