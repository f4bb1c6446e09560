/*
 * Converts between millisecond counts and the text forms of an update time, leaving the calendar
 * and range checks to the time module. An HTTP date is rearranged into RFC 3339 text and sent
 * through the same parser, so both kinds of input meet the same checks.
 */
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

Result<std::int64_t> parse_http_date_ms(std::string_view text)
{
    // "Www, DD Mmm YYYY HH:MM:SS GMT": rewritten as RFC 3339, which the time module checks.
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto refuse = [&] { return make_error("\"" + std::string(text) + "\" is not an HTTP date"); };
    // Testing the length first keeps the fixed positions below inside the text.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text.substr(25) != " GMT")
        return refuse();
    std::string month;
    // The match is case-sensitive; index 2 gives "03" and index 10 gives "11".
    for (std::size_t i = 0; i < 12; ++i)
        if (text.substr(8, 3) == months[i])
            month = (i < 9 ? "0" : "") + std::to_string(i + 1);
    if (month.empty())
        return refuse();
    const std::string rfc3339 = std::string(text.substr(12, 4)) + "-" + month + "-" + std::string(text.substr(5, 2)) +
                                "T" + std::string(text.substr(17, 8)) + "Z";
    auto parsed = parse_rfc3339_ms(rfc3339);
    // The parser's error would quote the rewritten text, so it is replaced.
    if (!parsed)
        return refuse();
    return parsed;
}

} // namespace orv::platform
