#pragma once

#include "app/screens/catch_all.h"

// The codes the reader's handlers log their failures under. Every handler but the first block of
// the start shares "2".
namespace orv::app::lesson_body_content_error {

// The first block of the start: scroll, heading, day texts and cover.
inline constexpr ErrorCode start_copy = "354";
// The second block of the start: today's reading and the banner.
inline constexpr ErrorCode start_reading = "2";
inline constexpr ErrorCode frame_loop = "2";
// Reading today's date (the index is then 80).
inline constexpr ErrorCode day_of_week = "2";
// Showing one reading, and the step buttons around it.
inline constexpr ErrorCode show_reading = "2";
inline constexpr ErrorCode Back_to_Lessons_List = "2";

} // namespace orv::app::lesson_body_content_error
