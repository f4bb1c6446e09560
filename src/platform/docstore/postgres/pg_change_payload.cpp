/*
 * Builds the strings behind change notifications and runs no SQL itself; changed_collection()
 * reverses change_payload(), except that an overlong path comes back as "*".
 */
#include "platform/docstore/postgres/pg_change_payload.h"

#include "engine/hash.h"
#include "engine/hex.h"

#include <cstdint>

namespace orv::platform::docs::pg {

std::string channel_of(std::string_view collection)
{
    return "orvessa_c_" + engine::hex16(engine::fnv1a(collection));
}

std::string create_watchers_sql()
{
    // The shared channel's row is inserted only when this call creates the table, so running it
    // again never restores a deleted row.
    return "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(layout_lock) +
           "); DO $$ BEGIN IF to_regclass('orvessa_watchers') IS NULL THEN "
           "CREATE TABLE orvessa_watchers(channel TEXT NOT NULL, pid INTEGER NOT NULL, PRIMARY KEY(channel, pid)); "
           "IF to_regclass('orvessa_layout') IS NOT NULL THEN INSERT INTO orvessa_watchers VALUES('" +
           std::string(shared_channel) + "', 0); END IF; END IF; END $$; COMMIT";
}

std::string change_payload(std::string_view collection)
{
    // Hexadecimal doubles the length: 3900 bytes become 7800 digits, still below 8000.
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
