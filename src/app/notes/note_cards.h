#pragma once

#include "app/notes/listing.h"

#include <string>
#include <vector>

namespace orv::app::notes {

// One card of the "Minhas anotações" screen: a highlight, a bookmark or a day note, under the
// headings of its place. The screen shows the headings that differ from the card before it.
struct NoteCard {
    enum class Kind { Highlight, Bookmark, DayNote };
    Kind kind = Kind::Highlight;
    Place place;
    // "Livro: Title" (or "Bíblia: João"), "Lição 3: …" (or "Capítulo 3"), "Dia 2" (lesson days only).
    std::string group, subgroup, day;
    // The quote ("> …"), "Marcador" with its spot, or the day note's text.
    std::string text;
    // The colour's name and the note (highlights), "texto alterado" when its text is gone.
    std::string detail;
    // The theme role the quote is marked with; empty for other cards.
    std::string mark_role;
    // Where in the place it points: a verse of a chapter, when known (0 otherwise).
    int verse = 0;
};

std::vector<NoteCard> note_cards(const Listing& listing, const Titles& titles);

} // namespace orv::app::notes
