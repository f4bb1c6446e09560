#pragma once

#include "app/notes/place.h"

#include <string>
#include <string_view>

// The short names the search results and the book list's "Continuar" card give a place: a day of
// a lesson ("Gálatas · Lição 7 · Domingo") or a chapter of the Bible ("João 3", "João 3:16").
// Pure functions of their arguments.
namespace orv::app::search {

// The name of a lesson's day: 1 "Sábado" … 7 "Sexta-feira", 8 "Carta missionária"; "" for any
// other number (0 is a lesson's own title, which names no day).
std::string_view day_name(int day);

// "Lição 7 · Domingo", after "BOOK · " when the book's title is known; the day is left out when
// it names none.
std::string lesson_heading(std::string_view book_title, long long lesson, int day);

// A place as lesson_heading names a lesson day, or "João 3" for a chapter of the Bible
// ("João 3:16" when `verse` is given).
std::string place_heading(const notes::Place& place, std::string_view book_title, int verse = 0);

} // namespace orv::app::search
