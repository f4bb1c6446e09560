#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::test::kill {

// The bytes of write number `n`: a length and a pattern both derived from `n`, so the checker
// can tell a complete object from a torn one, and one object from another, without being told
// what the writer wrote. Sizes run from 16 KiB to about 1 MiB so a kill often lands mid-copy.
inline std::string object_bytes(std::uint64_t n)
{
    const std::size_t size = 16 * 1024 + static_cast<std::size_t>((n * 2654435761u) % (1024 * 1024));
    std::string bytes(size, '\0');
    std::uint64_t state = n * 0x9e3779b97f4a7c15ull + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state);
    }
    return bytes;
}

// The writers acknowledge write N as "ack N" once it returned successfully (writer_process.h).

// The document path write N of the document-store writer sets, and the two cache targets the
// download writers alternate between, each holding object 0 or object 1 when complete.
inline std::string document_path(std::uint64_t n) { return "kill/doc" + std::to_string(n); }
constexpr std::uint64_t cache_objects = 2;
inline std::string cache_object(std::uint64_t k) { return object_bytes(1000 + k % cache_objects); }

} // namespace orv::test::kill
