#pragma once

#include "engine/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::platform {

// Object update times travel as RFC 3339 texts and are handled as milliseconds since
// 1970-01-01 00:00 UTC, the resolution the storage metadata carries.

// "2024-03-30T03:00:00.123Z": always UTC, always three fraction digits.
std::string format_rfc3339_ms(std::int64_t ms_since_epoch);

// Accepts "YYYY-MM-DDTHH:MM:SS" with an optional fraction of any length (truncated to
// milliseconds) and a "Z" or "±HH:MM" offset; 't' and 'z' are accepted too. Fails with a text
// quoting the input on any other form or an impossible date or time.
Result<std::int64_t> parse_rfc3339_ms(std::string_view text);

} // namespace orv::platform
