#pragma once

// The notifications a commit sends for each collection it changed: the channel of the collection,
// which only the stores watching it listen on, and the payloads. Internal to the PostgreSQL
// backend.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::platform::docs::pg {

// The channel of a collection: "orvessa_c_" and sixteen hexadecimal digits of a 64-bit hash of
// its path (FNV-1a, the same in every build and on every machine). A channel name is an
// identifier of at most 63 bytes and a path may be any length and any bytes, so the path itself
// never appears in it; two collections that share a channel only wake each other's listeners,
// who then find their results unchanged.
std::string channel_of(std::string_view collection);

// A server signals every session that listens on any channel of a database at each notifying
// commit, whatever its channel, and they all take the same queue's lock: with many listening
// stores, a notification nobody needs slows every writer down. So the channels that some store
// listens on are kept in a table, `orvessa_watchers` (a row per channel and listening session),
// and a commit notifies only the channels found there. A session registers a channel, then
// LISTENs, in one transaction that holds the writers' lock alone: every writer holds it shared
// from its first statement, so one that began before the registration has committed when the
// listener's first run reads, and one that begins after it finds the row. A database without the
// table (a role that could not create it) gets every notification, as before.

// The advisory locks of the store's layout and of its writers.
inline constexpr std::int64_t layout_lock = 0x6f72766573736101;
inline constexpr std::int64_t writers_lock = 0x6f72766573736102;

// Makes the table of watched channels when it is missing, under the layout's lock, in a
// transaction of its own. A database that already held documents gets a row for the shared
// channel (below) with session 0, which no session ever removes: stores of earlier builds may
// listen there; deleting that row, once none is left, stops the shared channel's notifications.
std::string create_watchers_sql();
// Whether the table exists, as the first row's boolean of a text answer ("t" / "f").
inline constexpr const char* watchers_exist_sql = "SELECT to_regclass('orvessa_watchers') IS NOT NULL";

// The channel every commit also notifies one payload per collection (change_payload()), for the
// stores of earlier builds, which listen there alone. This build never listens on it.
inline constexpr const char* shared_channel = "orvessa_documents";

// A notification's payload must stay below 8000 bytes; a longer collection path is announced as
// "*", which wakes every listener.
inline constexpr std::size_t longest_notified_path = 3900;

// On the shared channel: the payload that announces a change to `collection`: its path in hexadecimal (a path may hold
// any bytes, a payload only text), or "*" when the path is too long.
std::string change_payload(std::string_view collection);

// The collection a payload announces, or "*" (every collection). Any role that may connect can
// notify the channel, so a payload this store would not have written (not hexadecimal, an odd
// number of digits) is read as "*": listeners then look again, and one whose result is unchanged
// hears nothing, where a garbled path could have named some other collection.
std::string changed_collection(std::string_view payload);

} // namespace orv::platform::docs::pg
