/*
 * Flattens the listing tree into one run of cards, in the order the screen pages through them. The
 * walk keeps a heading card up to date for the current book, lesson and day or chapter, and each
 * record starts as a copy of it. Within a place, highlights come first, then bookmarks, then the
 * day note.
 */
#include "app/notes/note_cards.h"

namespace orv::app::notes {

namespace {

std::string_view mark_role_of(Colour colour)
{
    switch (colour) {
    case Colour::Amarelo: return "highlight_yellow";
    case Colour::Verde: return "highlight_green";
    case Colour::Azul: return "highlight_blue";
    case Colour::Rosa: return "highlight_pink";
    }
    // Reached only by a value outside the four cases, which is then shown as yellow.
    return "highlight_yellow";
}

std::string colour_title(Colour colour)
{
    std::string name(colour_name(colour));
    // Plain ASCII arithmetic: "verde" becomes "Verde". It holds only while the names begin with a
    // lowercase ASCII letter.
    if (!name.empty())
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

void add_place(std::vector<NoteCard>& out, const PlaceEntry& entry, const NoteCard& heading)
{
    for (const Highlight& h : entry.highlights) {
        NoteCard card = heading;
        card.kind = NoteCard::Kind::Highlight;
        // The screen starts the colour mark at byte 2, just past this prefix; change the two
        // together.
        card.text = "> " + h.quote;
        // The parts join in a fixed order, such as "Verde · my note · texto alterado"; an empty
        // note leaves no stray separator.
        card.detail = colour_title(h.colour);
        if (!h.note.empty())
            card.detail += " · " + h.note;
        if (h.orphaned)
            card.detail += " · " + std::string(altered_text_label);
        card.mark_role = std::string(mark_role_of(h.colour));
        out.push_back(std::move(card));
    }
    for (const Bookmark& b : entry.bookmarks) {
        NoteCard card = heading;
        card.kind = NoteCard::Kind::Bookmark;
        card.text = "Marcador";
        // Other kinds of spot keep verse at 0, so their card opens the chapter without a verse.
        if (b.spot.kind == Spot::Kind::Verse) {
            card.text += ", versículo " + std::to_string(b.spot.value);
            card.verse = static_cast<int>(b.spot.value);
        }
        out.push_back(std::move(card));
    }
    if (!entry.day_note.empty()) {
        NoteCard card = heading;
        card.kind = NoteCard::Kind::DayNote;
        card.text = entry.day_note;
        card.detail = "Anotação do dia";
        out.push_back(std::move(card));
    }
}

} // namespace

std::vector<NoteCard> note_cards(const Listing& listing, const Titles& titles)
{
    std::vector<NoteCard> out;
    for (const BookEntry& book : listing.books) {
        NoteCard heading;
        heading.group = titles.book_title(book.book);
        for (const LessonEntry& lesson : book.lessons) {
            // Each level overwrites only its own fields, so the book's group carries over to all
            // its lessons and days.
            heading.subgroup = titles.lesson_title(book.book, lesson.lesson);
            for (const PlaceEntry& day : lesson.days) {
                heading.place = day.place;
                heading.day = titles.day_title(day.place.day);
                add_place(out, day, heading);
            }
        }
    }
    for (const BibleBookEntry& book : listing.bible) {
        // A fresh heading leaves day empty for chapters, which is how the screen knows to show the
        // subgroup alone.
        NoteCard heading;
        heading.group = titles.bible_book_title(book.book);
        for (const PlaceEntry& chapter : book.chapters) {
            heading.place = chapter.place;
            heading.subgroup = "Capítulo " + std::to_string(chapter.place.chapter());
            add_place(out, chapter, heading);
        }
    }
    return out;
}

} // namespace orv::app::notes
