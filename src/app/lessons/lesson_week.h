#pragma once

#include "platform/time/time.h"

#include <optional>
#include <string_view>

namespace orv::app::lessons {

// The mark the lesson list gives the lesson of the current week.
inline constexpr std::string_view this_week_mark = "Esta semana";

// Whether the week a lesson's date line names holds `today`. The line is how the editors write a
// lesson's week, with no year: "4 a 10 de abril", "28 de março a 3 de abril", or a day's own date
// ("Sábado, 4 de abril"), read as a range of that one day. Month names are read in either case,
// with or without accents. The year is the one that puts the range nearest to `today`, so a week
// across the new year ("28 de dezembro a 3 de janeiro") is read whole. Empty when the line is no
// such date.
std::optional<bool> week_holds(std::string_view line, const platform::time::LocalDate& today);

// The range of a lesson's week from its date line, or failing that from the dates of its first and
// seventh days: whether it holds `today`. False when nothing can be read.
bool is_current_week(std::string_view week_line, std::string_view first_day, std::string_view seventh_day,
                     const platform::time::LocalDate& today);

} // namespace orv::app::lessons
