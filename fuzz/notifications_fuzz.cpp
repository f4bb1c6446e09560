// Reads the input as a notifications.json. Whatever the kit accepts must hold only times and
// intervals its due arithmetic can take and timer names it gave, and must save to a text that
// reads back to the same lists; anything else is a fault in the reader or the writer.

#include "fuzz/check.h"
#include "platform/notifications/notification_file.h"
#include "platform/notifications/user_timers.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace orv::platform;
using orv::fuzz::check;

void check_trigger(const Notification& n, std::string_view input)
{
    if (n.trigger)
        check(valid_interval(n.trigger->seconds), "accepted an interval out of range", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = orv::fuzz::text_of(data, size);
    const auto kept = parse_kept_notifications(input);
    if (!kept) {
        check(!kept.error().empty(), "a refusal without a reason", input);
        return 0;
    }
    for (const auto& e : kept->scheduled) {
        check(e.due >= earliest_due && e.due <= latest_due, "accepted a due time out of range", input);
        check(e.timer.empty() || UserTimers::is_unit_name(e.timer), "accepted a timer name the kit never gives", input);
        check_trigger(e.notification, input);
    }
    for (const auto& n : kept->delivered)
        check_trigger(n, input);
    for (const auto& unit : kept->withdrawals)
        check(UserTimers::is_unit_name(unit), "accepted a timer name the kit never gives", input);

    const std::string saved = kept_notifications_text(*kept);
    const auto again = parse_kept_notifications(saved);
    check(again.ok(), "a saved file does not read back", again ? saved : again.error() + "\n" + saved);
    check(*again == *kept, "a saved file reads back to other lists", saved);
    check(kept_notifications_text(*again) == saved, "saving what was read back gives another text", saved);
    return 0;
}
