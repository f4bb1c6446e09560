#pragma once

// FNV-1a: the one 64-bit hash of texts whose value must be the same in every build and on every
// machine, because it names something kept on a disk or a server (timer units, database channels
// and locks, snapshot versions, index stamps). Not for anything an adversary may want to collide.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace orv::engine {

inline constexpr std::uint64_t fnv1a_basis = 0xcbf29ce484222325ull;

// Goes on from `hash` (the basis for a fresh one) through the bytes of `bytes`.
constexpr std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = fnv1a_basis)
{
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Sixteen lowercase hexadecimal digits, the most significant first.
inline std::string hex16(std::uint64_t value)
{
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    return digits;
}

} // namespace orv::engine
