#include "platform/docstore/postgres/pg_change_payload.h"

#include "engine/hex.h"

#include <cstdint>

namespace orv::platform::docs::pg {

std::string channel_of(std::string_view collection)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : collection) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((h >> (56 - 8 * i)) & 0xff);
    return "orvessa_c_" + engine::hex_encoded(bytes);
}

std::string change_payload(std::string_view collection)
{
    if (collection.size() > longest_notified_path)
        return "*";
    return engine::hex_encoded(collection);
}

std::string changed_collection(std::string_view payload)
{
    if (payload.empty() || payload == "*")
        return "*";
    auto decoded = engine::hex_decoded(payload);
    return decoded ? std::move(*decoded) : std::string("*");
}

} // namespace orv::platform::docs::pg
