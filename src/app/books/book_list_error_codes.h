#pragma once

#include "app/screens/catch_all.h"

// The codes the book screen's handlers log their failures under ("Error 7: …").
namespace orv::app::book_list_error {

// The two blocks of the start: the second runs even when the first failed.
inline constexpr ErrorCode start_listeners = "0";
inline constexpr ErrorCode start_display = "1";
inline constexpr ErrorCode frame_loop = "3";
inline constexpr ErrorCode open_Livro = "7";
inline constexpr ErrorCode Close_all_Panel = "19";
inline constexpr ErrorCode Open_Panel = "198";
inline constexpr ErrorCode open_Continuar = "21";
// insert_livros_in_cloud and insert_lessons_in_cloud.
inline constexpr ErrorCode seeding = "3c23";

} // namespace orv::app::book_list_error
