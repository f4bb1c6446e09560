#pragma once

#include "engine/utf8.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::frontends::window {

// Characters split as the engine splits them (engine/utf8.h).
using engine::utf8_char_length;

// Appends `text` as SDL_ttf may be given it: each malformed byte becomes U+FFFD and each control
// character a space, so the number of characters is unchanged and no NUL cuts the text short.
void append_displayable(std::string_view text, std::string& out);

} // namespace orv::frontends::window
