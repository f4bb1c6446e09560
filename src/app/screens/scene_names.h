#pragma once

#include <string_view>

namespace orv::app {

// The scenes the screens load one another by. Each names a file under the scene folder.
inline constexpr std::string_view scene_Lessons_List = "Lessons_List";
inline constexpr std::string_view scene_Book_List = "Book_List";
inline constexpr std::string_view scene_Lesson_Body_Contents = "Lesson_Body_Contents";
// The scene the engine opens first; nothing in the app loads it by name.
inline constexpr std::string_view scene_startup = "Initialization";

} // namespace orv::app
