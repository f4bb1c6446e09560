#pragma once

#include "app/state/services.h"

#include <string_view>

namespace orv::engine {
class Engine;
}

namespace orv::app::search {

inline constexpr std::string_view scene_Search = "Search";

// Loads the search screen at the end of the frame; its back key then returns to `from` (a scene
// name). Opened from the search itself (a reference read there, then back), it keeps the scene it
// was first opened from.
void open_search(engine::Engine& engine, std::string_view from);

// The search's part of every screen, a persistent component created once at start-up: Ctrl+F on
// any screen but the search opens it, so does any scene's button bound to
// {"handler": "open_Search"}, and the index's notes follow the reader's (NoteFeed).
void add_search_launcher(engine::Engine& engine, Services& services);

} // namespace orv::app::search
