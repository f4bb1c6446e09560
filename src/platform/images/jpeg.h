#pragma once

#include "engine/result.h"
#include "engine/texture.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace orv::platform {

// Pictures larger than this on either side are refused before any memory is set aside for them,
// so a corrupt or hostile header cannot ask for gigabytes.
inline constexpr int max_picture_side = 10000;

// Decodes JPEG bytes into an RGBA texture of the picture's own size. Fails, without throwing,
// on empty input, on bytes that are not a JPEG, on a truncated or corrupt stream (a picture the
// decoder had to patch up is a failure, not a grey half-picture) and on pictures too large.
// Any thread: each thread keeps its own decoder handle.
Result<engine::Texture> decode_jpeg(std::span<const std::uint8_t> bytes);

// Decodes JPEG bytes at a reduced scale, for a picture that will be shown smaller than it is:
// the result is the smallest of the decoder's 1/2, 1/4 and 1/8 reductions that still covers
// `width` x `height`, and the picture's own size when none does (it is never enlarged) or when the
// asked size has no area. Fails exactly where decode_jpeg fails. Any thread.
Result<engine::Texture> decode_jpeg(std::span<const std::uint8_t> bytes, int width, int height);

// Reads a saved JPEG file and decodes it. Every failure text names the file. Any thread.
Result<engine::TexturePtr> load_jpeg_file(const std::filesystem::path& path);
// As above, decoded at the reduced scale that covers `width` x `height` (see decode_jpeg).
Result<engine::TexturePtr> load_jpeg_file(const std::filesystem::path& path, int width, int height);

// Encodes an RGBA texture as a baseline JPEG with 4:2:0 chroma at `quality` (1 to 100). Used to
// make demo covers and test fixtures. Fails on a texture whose pixel buffer does not match its
// size, or on a quality outside 1 to 100. Any thread.
Result<std::vector<std::uint8_t>> encode_jpeg(const engine::Texture& texture, int quality);

} // namespace orv::platform
