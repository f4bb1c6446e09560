#include "platform/docstore/postgres/pg_change_payload.h"

#include "engine/hex.h"

namespace orv::platform::docs::pg {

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
