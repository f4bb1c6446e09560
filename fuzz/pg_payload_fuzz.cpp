// Every commit to a PostgreSQL store notifies the listening apps with the collections it changed,
// one payload each; any role that may connect can notify the same channel. A collection's
// payload reads back as that collection (or, when too long to send, as every collection), and a
// payload of any other shape is read as every collection, never as some other one.
#include "engine/hex.h"
#include "fuzz/check.h"
#include "platform/docstore/postgres/pg_change_payload.h"

#include <algorithm>
#include <cctype>

namespace {

using orv::fuzz::check;
namespace pg = orv::platform::docs::pg;

std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(orv::fuzz::text_of(data, size));

    const std::string payload = pg::change_payload(text);
    check(payload == "*" || std::all_of(payload.begin(), payload.end(),
                                        [](char c) { return orv::engine::hex_digit(c) >= 0 && !std::isupper(c); }),
          "a payload is lowercase hexadecimal or *, which an array literal takes unquoted", text);
    const std::string read = pg::changed_collection(payload);
    if (text.empty() || text.size() > pg::longest_notified_path)
        check(read == "*", "an empty or too long path is announced as every collection", text);
    else
        check(read == text, "a collection's payload reads back as that collection", text);

    const std::string hostile = pg::changed_collection(text);
    check(hostile == "*" || orv::engine::hex_encoded(hostile) == lowercase(text),
          "any payload reads as every collection or as exactly the bytes it spells", text);
    return 0;
}
