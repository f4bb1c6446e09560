/*
 * Joins the known parts of a heading with " · " and leaves out the empty ones. The kind of place
 * decides between the lesson form, which takes its last part from day_name(), and the Bible form,
 * which is left to bible::describe().
 */
#include "app/search/result_headings.h"

#include "app/bible/references.h"

#include <array>

namespace orv::app::search {

std::string_view day_name(int day)
{
    // The empty first slot lets a day index the table directly: day 2 is names[2], "Domingo".
    static constexpr std::array<std::string_view, 9> names{
        "", "Sábado", "Domingo", "Segunda-feira", "Terça-feira", "Quarta-feira", "Quinta-feira", "Sexta-feira",
        "Carta missionária"};
    if (day < 1 || day >= static_cast<int>(names.size()))
        return {};
    return names[static_cast<std::size_t>(day)];
}

std::string lesson_heading(std::string_view book_title, long long lesson, int day)
{
    std::string out;
    if (!book_title.empty())
        out.append(book_title).append(" · ");
    out += "Lição " + std::to_string(lesson);
    if (std::string_view name = day_name(day); !name.empty())
        out.append(" · ").append(name);
    return out;
}

std::string place_heading(const notes::Place& place, std::string_view book_title, int verse)
{
    if (place.is_lesson_day())
        return lesson_heading(book_title, place.lesson(), place.day);
    bible::Reference ref{static_cast<int>(place.book), static_cast<int>(place.chapter()),
                         static_cast<int>(place.chapter()), {}};
    if (verse > 0)
        ref.verses.push_back({verse, verse});
    // A book id that is not found gives the bare numbers, such as "Bíblia 99:3", without the
    // verse.
    if (!bible::book_by_id(ref.book))
        return "Bíblia " + std::to_string(place.book) + ":" + std::to_string(place.chapter());
    return bible::describe(ref);
}

} // namespace orv::app::search
