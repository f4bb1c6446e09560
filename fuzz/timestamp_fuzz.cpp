// Reads the input as a time text. Whatever parses must write back out in every form and read
// back to the same instant (to the precision the form keeps) and, for the form with an offset,
// to the same offset. Anything else is a fault in the reader or the writer.

#include "platform/time/time.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace ptime = orv::platform::time;

[[noreturn]] void fault(std::string_view input, const std::string& what)
{
    std::fprintf(stderr, "timestamp fuzz: %s (input \"%.*s\")\n", what.c_str(), static_cast<int>(input.size()),
                 input.data());
    std::abort();
}

ptime::ZonedTimestamp read_back(std::string_view input, const orv::Result<std::string>& text)
{
    if (!text)
        fault(input, "a parsed instant could not be written: " + text.error());
    auto again = ptime::parse_rfc3339(*text);
    if (!again)
        fault(input, "the written text does not parse: " + again.error());
    return *again;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto parsed = ptime::parse_rfc3339(input);
    if (!parsed) {
        if (parsed.error().find(input) == std::string::npos)
            fault(input, "the error does not name the input");
        return 0;
    }
    const ptime::Timestamp t = parsed->utc;
    if (!ptime::in_range(t))
        fault(input, "parsed an instant outside the range");

    if (read_back(input, ptime::format(t, ptime::utc_shortest)).utc != t)
        fault(input, "the shortest UTC form names another instant");

    const auto zoned = read_back(input, ptime::format(t, parsed->offset, ptime::TextForm{'T', 9, ptime::Zone::Offset}));
    if (zoned.utc != t || zoned.offset != parsed->offset)
        fault(input, "the form with an offset names another instant or offset");

    const auto ms = read_back(input, ptime::format(t, ptime::utc_milliseconds));
    if (ms.utc.seconds != t.seconds || ms.utc.nanos != t.nanos / 1'000'000 * 1'000'000)
        fault(input, "the millisecond form is not the instant truncated to the millisecond");
    if (ptime::to_milliseconds(ms.utc) != ptime::to_milliseconds(t))
        fault(input, "the millisecond form does not keep the milliseconds");

    const auto local = read_back(input, ptime::format(t, parsed->offset, ptime::local_seconds));
    if (local.utc.seconds != t.seconds || local.utc.nanos != 0)
        fault(input, "the local form is not the instant truncated to the second");
    return 0;
}
