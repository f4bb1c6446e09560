#include "platform/storage/storage_time.h"

#include "platform/time/time.h"

namespace orv::platform {

Result<std::string> format_rfc3339_ms(std::int64_t ms_since_epoch)
{
    return time::format(time::from_milliseconds(ms_since_epoch), time::utc_milliseconds);
}

Result<std::int64_t> parse_rfc3339_ms(std::string_view text)
{
    TRY_ASSIGN(zoned, time::parse_rfc3339(text));
    return time::to_milliseconds(zoned.utc);
}

} // namespace orv::platform
