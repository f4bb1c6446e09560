/*
 * Reads the kept notification state from JSON text, checking each known field before using it, and
 * writes it in the same form. The field helpers throw Refused with a path such as
 * scheduled[2].badge, and parse_kept_notifications() turns that, like the JSON library's own
 * exceptions, into a failed result, so a half-read state never gets out. The version is checked
 * before the other fields. The writer leaves out "timer", "trigger" and "withdraw" when there is
 * nothing to put in them and the reader takes their absence as that, so both sides must change
 * together.
 */
#include "platform/notifications/notification_file.h"

#include "platform/notifications/user_timers.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>

namespace orv::platform {

using nlohmann::json;

namespace {

constexpr int file_version = 1;

// What is wrong with the file, naming the field.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The reference returned points into `object`, so the document must outlive it. A key holding null
// counts as present and is left to the caller's type check.
const json& field(const json& object, const std::string& where, const char* key)
{
    if (!object.is_object())
        throw Refused(where + " is not an object");
    const auto it = object.find(key);
    if (it == object.end())
        throw Refused(where + " has no \"" + key + "\"");
    return *it;
}

std::string text_field(const json& object, const std::string& where, const char* key)
{
    const json& value = field(object, where, key);
    if (!value.is_string())
        throw Refused(where + "." + key + " is not a text");
    return value.get<std::string>();
}

// A whole number within [lowest, highest]; one with a fraction or an exponent is refused rather
// than converted, since converting an out-of-range floating-point number is undefined.
std::int64_t integer_field(const json& object, const std::string& where, const char* key, std::int64_t lowest,
                           std::int64_t highest)
{
    const json& value = field(object, where, key);
    bool in_range = false;
    std::int64_t number = 0;
    // is_number_integer() is also true for unsigned values, so this case must come first:
    // 18446744073709551615 read as a signed number would become -1 and could pass a range that
    // allows negatives.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // `highest` is cast to unsigned only once it is known not to be negative; a bound of -1
        // would otherwise become the largest number and let everything through. Once u <= highest
        // holds, u also fits the signed type.
        in_range = highest >= 0 && u <= static_cast<std::uint64_t>(highest);
        number = in_range ? static_cast<std::int64_t>(u) : 0;
        in_range = in_range && number >= lowest;
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
        in_range = number >= lowest && number <= highest;
    } else {
        throw Refused(where + "." + key + " is not a whole number");
    }
    if (!in_range)
        throw Refused(where + "." + key + " is out of range (" + value.dump() + ")");
    return number;
}

Notification notification_from(const json& in, const std::string& where)
{
    Notification n;
    n.id = text_field(in, where, "id");
    n.title = text_field(in, where, "title");
    n.body = text_field(in, where, "body");
    // The bounds passed here are what make the narrowing to int lossless.
    n.badge = static_cast<int>(integer_field(in, where, "badge", INT_MIN, INT_MAX));
    const json& info = field(in, where, "user_info");
    if (!info.is_object())
        throw Refused(where + ".user_info is not an object");
    for (const auto& [key, value] : info.items()) {
        if (!value.is_string())
            throw Refused(where + ".user_info." + key + " is not a text");
        n.user_info.emplace(key, value.get<std::string>());
    }
    // Only a missing key means no trigger. "trigger": null is present, so field() refuses it as
    // not an object.
    if (in.contains("trigger")) {
        const json& t = in.at("trigger");
        const std::string at = where + ".trigger";
        const json& seconds = field(t, at, "seconds");
        const json& repeats = field(t, at, "repeats");
        // The type is tested before get<double>(), which throws on a text and would give an error
        // that does not name the field. Whole numbers are taken as well as fractions: 60 and 0.5
        // pass, 0 does not.
        if (!seconds.is_number() || !valid_interval(seconds.get<double>()))
            throw Refused(at + ".seconds is not an interval the kit takes (" + seconds.dump() + ")");
        if (!repeats.is_boolean())
            throw Refused(at + ".repeats is not true or false");
        n.trigger = TimeIntervalTrigger{seconds.get<double>(), repeats.get<bool>()};
    }
    return n;
}

// An entry without a timer must leave the key out, since only the exact form that is_unit_name()
// accepts gets through.
std::string unit_field(const json& value, const std::string& where)
{
    if (!value.is_string() || !UserTimers::is_unit_name(value.get<std::string>()))
        throw Refused(where + " is not a timer name the kit gives (" + value.dump() + ")");
    return value.get<std::string>();
}

const json& array_field(const json& object, const char* key)
{
    const json& value = field(object, "the file", key);
    if (!value.is_array())
        throw Refused(std::string("\"") + key + "\" is not a list");
    return value;
}

// "user_info" is written even when the map is empty, as an empty object, because
// notification_from() requires the key.
json to_json(const Notification& n)
{
    json out{{"id", n.id}, {"title", n.title}, {"body", n.body}, {"badge", n.badge}, {"user_info", n.user_info}};
    if (n.trigger)
        out["trigger"] = {{"seconds", n.trigger->seconds}, {"repeats", n.trigger->repeats}};
    return out;
}

} // namespace

bool valid_interval(double seconds) { return std::isfinite(seconds) && seconds > 0 && seconds <= max_interval_seconds; }

Result<KeptNotifications> parse_kept_notifications(std::string_view text)
{
    try {
        const json doc = json::parse(text);
        // The full 64-bit range is allowed here so that another whole number, such as 2, is
        // reported as an unknown version and not as out of range.
        if (integer_field(doc, "the file", "version", INT64_MIN, INT64_MAX) != file_version)
            throw Refused("version " + doc.at("version").dump() + " is not known");
        KeptNotifications kept;
        const auto status = parse_permission_status(text_field(doc, "the file", "permission"));
        if (!status)
            throw Refused("unknown permission " + doc.at("permission").dump());
        kept.permission = *status;
        // UINT_MAX as the upper bound keeps the cast lossless. Bits that match no PermissionOption
        // are kept, not refused.
        kept.granted = static_cast<unsigned>(integer_field(doc, "the file", "granted", 0, UINT_MAX));
        std::set<std::string> ids;
        const json& scheduled = array_field(doc, "scheduled");
        for (std::size_t i = 0; i < scheduled.size(); ++i) {
            const std::string where = "scheduled[" + std::to_string(i) + "]";
            const json& e = scheduled[i];
            KeptEntry entry;
            entry.notification = notification_from(e, where);
            // insert() reports false for an id already seen. Ids must be unique among the
            // scheduled entries only; the delivered list may repeat them.
            if (!ids.insert(entry.notification.id).second)
                throw Refused(where + " has the id of an earlier one");
            // The range is checked on the plain count before an Instant is made from it, so
            // 1500000 becomes 1.5 seconds after the epoch and a negative count is refused.
            entry.due = Instant(std::chrono::microseconds(
                integer_field(e, where, "due_us", earliest_due.time_since_epoch().count(),
                              latest_due.time_since_epoch().count())));
            if (e.contains("timer"))
                entry.timer = unit_field(e.at("timer"), where + ".timer");
            kept.scheduled.push_back(std::move(entry));
        }
        const json& delivered = array_field(doc, "delivered");
        for (std::size_t i = 0; i < delivered.size(); ++i)
            kept.delivered.push_back(notification_from(delivered[i], "delivered[" + std::to_string(i) + "]"));
        if (doc.contains("withdraw")) {
            const json& withdraw = array_field(doc, "withdraw");
            for (std::size_t i = 0; i < withdraw.size(); ++i)
                kept.withdrawals.push_back(unit_field(withdraw[i], "withdraw[" + std::to_string(i) + "]"));
        }
        return kept;
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

std::string kept_notifications_text(const KeptNotifications& kept)
{
    json scheduled = json::array();
    for (const auto& e : kept.scheduled) {
        json item = to_json(e.notification);
        // Written as a whole count of microseconds, the unit and type that the reader's
        // integer_field() call for "due_us" expects.
        item["due_us"] = e.due.time_since_epoch().count();
        if (!e.timer.empty())
            item["timer"] = e.timer;
        scheduled.push_back(std::move(item));
    }
    json delivered = json::array();
    for (const auto& n : kept.delivered)
        delivered.push_back(to_json(n));
    json doc{{"version", file_version},     {"permission", std::string(to_string(kept.permission))},
             {"granted", kept.granted},     {"scheduled", std::move(scheduled)},
             {"delivered", std::move(delivered)}};
    if (!kept.withdrawals.empty())
        doc["withdraw"] = kept.withdrawals;
    // By default dump() throws on a string that is not valid UTF-8. With `replace` the bad bytes
    // become U+FFFD, so one malformed title cannot stop the whole state from being written.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace orv::platform
