/*
 * Turns reminder choices into JSON text and back, leaving file access to its callers. Parsing
 * starts from the defaults and stops at the first bad value, so a caller gets complete settings or
 * an error.
 */
#include "app/reminders/reminder_settings.h"

#include <nlohmann/json.hpp>

namespace orv::app {

std::filesystem::path reminder_settings_file(const std::filesystem::path& data_folder)
{
    return data_folder / "lembretes.json";
}

Result<ReminderSettings> parse_reminder_settings(std::string_view text)
{
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error gives a discarded value, which is no object, so broken
    // text fails here too.
    if (!doc.is_object())
        return make_error("the reminder settings are not a JSON object");
    ReminderSettings settings;
    if (auto it = doc.find("enabled"); it != doc.end()) {
        if (!it->is_boolean())
            return make_error("enabled: not true or false");
        settings.enabled = it->get<bool>();
    }
    if (auto it = doc.find("daily_hour"); it != doc.end() && !it->is_null()) {
        if (!it->is_number_integer())
            return make_error("daily_hour: not a whole hour");
        const auto hour = it->get<std::int64_t>();
        // Compared at 64 bits before narrowing: 4294967303 is refused, though cut to 32 bits it
        // would pass as 7.
        if (hour < ReminderSettings::first_hour || hour > ReminderSettings::last_hour)
            return make_error("daily_hour: " + std::to_string(hour) + " is outside 7 to 22");
        settings.daily_hour = static_cast<int>(hour);
    }
    return settings;
}

std::string reminder_settings_text(const ReminderSettings& settings)
{
    nlohmann::json doc{{"enabled", settings.enabled}, {"daily_hour", nullptr}};
    if (settings.daily_hour)
        doc["daily_hour"] = *settings.daily_hour;
    return doc.dump() + "\n";
}

std::string hour_text(int hour) { return (hour < 10 ? "0" : "") + std::to_string(hour) + ":00"; }

} // namespace orv::app
