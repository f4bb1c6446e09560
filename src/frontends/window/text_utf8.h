#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::frontends::window {

// The length in bytes of the character that starts at `pos` (pos < text.size()). A byte that does
// not begin a well-formed UTF-8 sequence (a stray continuation byte, an overlong form, a
// surrogate, a truncated sequence) counts as a character of its own, one byte long, so every
// text, however broken, splits into characters and every offset the caret can reach is one of
// their boundaries.
std::size_t utf8_char_length(std::string_view text, std::size_t pos);

// Appends `text` as SDL_ttf may be given it: each malformed byte becomes U+FFFD and each control
// character a space, so the number of characters is unchanged and no NUL cuts the text short.
void append_displayable(std::string_view text, std::string& out);

} // namespace orv::frontends::window
