#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace orv::engine {

// Decoded picture in 8-bit RGBA, rows top to bottom. Raw-image widgets hold one by shared
// pointer, so one decoded cover can be shown by several widgets.
struct Texture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

using TexturePtr = std::shared_ptr<const Texture>;

} // namespace orv::engine
