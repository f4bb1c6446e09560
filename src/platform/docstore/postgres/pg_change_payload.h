#pragma once

// The payload of the notification a commit sends for each collection it changed, and its reading
// on the listening side. Internal to the PostgreSQL backend.

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::platform::docs::pg {

// A notification's payload must stay below 8000 bytes; a longer collection path is announced as
// "*", which wakes every listener.
inline constexpr std::size_t longest_notified_path = 3900;

// The payload that announces a change to `collection`: its path in hexadecimal (a path may hold
// any bytes, a payload only text), or "*" when the path is too long.
std::string change_payload(std::string_view collection);

// The collection a payload announces, or "*" (every collection). Any role that may connect can
// notify the channel, so a payload this store would not have written (not hexadecimal, an odd
// number of digits) is read as "*": listeners then look again, and one whose result is unchanged
// hears nothing, where a garbled path could have named some other collection.
std::string changed_collection(std::string_view payload);

} // namespace orv::platform::docs::pg
