#pragma once

#include "app/bible/references.h"

#include <string_view>

namespace orv::engine {
class Engine;
}
namespace orv::app {
struct Services;
}

namespace Kestrum {

inline constexpr std::string_view scene_Bible_Books = "Bible_Books";
inline constexpr std::string_view scene_Bible_Chapter = "Bible_Chapter";

// Where a screen sends the user to choose a Bible chapter: loads the chooser at the end of the
// frame; its back key then returns to `from` (a scene name).
void open_Bible_chooser(orv::engine::Engine& engine, std::string_view from);

// Where a verse link, a search result or a note sends the user: loads the chapter view at the
// reference's first chapter, which scrolls to its first verse and marks the verses it names; its
// back key then returns to `from` (a scene name). Needs the Bible database in place: a screen
// checks bible_in_place() first and offers the download otherwise.
void open_Bible_at(orv::engine::Engine& engine, const orv::app::bible::Reference& reference, std::string_view from);

// Whether the Bible database is in the data folder (one look at the folder; the chapter view
// still waits for the check of a file this process has not met before).
bool bible_in_place(const orv::app::Services& services);

} // namespace Kestrum
