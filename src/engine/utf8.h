#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orv::engine {

// Texts are UTF-8, but whatever bytes they hold must still split into characters: a byte that
// does not begin a well-formed sequence (a stray continuation byte, an overlong form, a
// surrogate, a truncated sequence) counts as a character of its own, one byte long. Every offset
// a caret or a selection can reach is a boundary between such characters.

// The length in bytes of the character that starts at `pos` (pos < text.size()).
std::size_t utf8_char_length(std::string_view text, std::size_t pos);
// The code point of the character at `pos`, or U+FFFD for a malformed byte.
char32_t utf8_code_point(std::string_view text, std::size_t pos);

// The boundary after the one at `offset` (the end stays the end), the one before it (the start
// stays the start), and the nearest at or before any offset (past the end: the end).
std::size_t next_boundary(std::string_view text, std::size_t offset);
std::size_t previous_boundary(std::string_view text, std::size_t offset);
std::size_t floor_boundary(std::string_view text, std::size_t offset);

} // namespace orv::engine
