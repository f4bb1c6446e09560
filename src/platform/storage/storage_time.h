#pragma once

#include "engine/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::platform {

// Object update times travel as RFC 3339 texts and are handled as milliseconds since
// 1970-01-01 00:00 UTC, the resolution the storage metadata carries. Both calls go through the
// time module; they only fix the storage's form and resolution.

// "2024-03-30T03:00:00.123Z": always UTC, always three fraction digits. Fails for a time outside
// the years 0001 to 9999, which no text can name.
Result<std::string> format_rfc3339_ms(std::int64_t ms_since_epoch);

// Reads any text time::parse_rfc3339 accepts, its fraction truncated to milliseconds. Fails with a
// text quoting the input otherwise.
Result<std::int64_t> parse_rfc3339_ms(std::string_view text);

// Reads an HTTP date in its one current form, "Sun, 06 Nov 1994 08:49:37 GMT" (Last-Modified),
// as milliseconds: always a whole second. Fails with a text quoting the input otherwise.
Result<std::int64_t> parse_http_date_ms(std::string_view text);

} // namespace orv::platform
