#pragma once

#include <cstdint>
#include <string>

namespace orv::test::kill {

// What write N of the store's kill writer sets, so that the checker can tell it without being
// told. The texts carry a quote, a line break and non-ASCII letters, as a user's would.
inline std::string prefs_doc_key(std::uint64_t n) { return "doc" + std::to_string(n); }
inline std::string prefs_doc_text(std::uint64_t n)
{
    return "Lição " + std::to_string(n) + " d'Ávila\n" + std::string(n % 300, static_cast<char>('a' + n % 26));
}
inline float prefs_half(std::uint64_t n) { return static_cast<float>(n) + 0.25f; }

} // namespace orv::test::kill
