#pragma once

#include "app/screens/catch_all.h"

// The codes the lesson list's handlers log their failures under ("Error b2b: …").
namespace orv::app::lessons_list_error {

// The two blocks of the start: the second runs even when the first failed.
inline constexpr ErrorCode start_loading = "0";
inline constexpr ErrorCode start_display = "1";
inline constexpr ErrorCode frame_loop = "3";
inline constexpr ErrorCode save_insert_days_of_week_cloud = "5";
inline constexpr ErrorCode OPEN_Livros_SCENE = "6";
inline constexpr ErrorCode open_Lesson = "7";
inline constexpr ErrorCode Close_all_Panel = "19";
inline constexpr ErrorCode Open_Panel = "198";
// Get_PADRAO_Lesson_formates: choosing the text edition.
inline constexpr ErrorCode text_edition = "919";
// Both groups of open_PDF_btn: the local copy and metadata request, and starting the routine.
inline constexpr ErrorCode open_PDF_btn = "b2b";
// Starting the download of a PDF edition.
inline constexpr ErrorCode pdf_download = "119";

} // namespace orv::app::lessons_list_error
