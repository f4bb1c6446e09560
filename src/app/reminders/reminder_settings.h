#pragma once

#include "engine/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::app {

// What the reader chose in the reminders panel: whether reminders come at all, and a daily hour
// of their own beside the reminder a day after leaving. Kept in `<data folder>/lembretes.json`
// ({"enabled": true, "daily_hour": 7}, the hour null when none).
struct ReminderSettings {
    static constexpr int first_hour = 7;
    static constexpr int last_hour = 22;

    bool enabled = true;
    std::optional<int> daily_hour;

    bool operator==(const ReminderSettings&) const = default;
};

std::filesystem::path reminder_settings_file(const std::filesystem::path& data_folder);
// Reads the text of the file; fails on anything else (an hour outside 7 to 22 included).
Result<ReminderSettings> parse_reminder_settings(std::string_view text);
std::string reminder_settings_text(const ReminderSettings& settings);

// "07:00" for hour 7.
std::string hour_text(int hour);

} // namespace orv::app
