#pragma once

#include <string_view>

namespace orv::engine {
class Engine;
}

namespace Kestrum {

inline constexpr std::string_view scene_Bible_Books = "Bible_Books";
inline constexpr std::string_view scene_Bible_Chapter = "Bible_Chapter";

// Where a screen sends the user to choose a Bible chapter: loads the chooser at the end of the
// frame; its back key then returns to `from` (a scene name).
void open_Bible_chooser(orv::engine::Engine& engine, std::string_view from);

} // namespace Kestrum
