#pragma once

#include "engine/texture.h"

// The demo covers: plain pictures that tell the books apart by colour and the lessons of a book
// apart by shade and by a row of dots, one per lesson number.
namespace orv::tools::demo {

inline constexpr int cover_side = 900;

// The cover of a book (`lesson` 0) or of one of its lessons; book 0 is the neutral sample cover.
engine::Texture cover_picture(int book, int lesson);

} // namespace orv::tools::demo
