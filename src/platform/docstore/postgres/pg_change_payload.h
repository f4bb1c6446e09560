#pragma once

// The notifications a commit sends for each collection it changed: the channel of the collection,
// which only the stores watching it listen on, and the payloads. Internal to the PostgreSQL
// backend.

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::platform::docs::pg {

// The channel of a collection: "orvessa_c_" and sixteen hexadecimal digits of a 64-bit hash of
// its path (FNV-1a, the same in every build and on every machine). A channel name is an
// identifier of at most 63 bytes and a path may be any length and any bytes, so the path itself
// never appears in it; two collections that share a channel only wake each other's listeners,
// who then find their results unchanged.
std::string channel_of(std::string_view collection);

// The channel every commit also notifies, one payload per collection (change_payload()), for the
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
