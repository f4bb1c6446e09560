/*
 * Groups annotations by place into the tree that the notes screen shows, and supplies default
 * headings where no title is known. Records first gather in a map keyed by place; one walk over
 * that map then sorts each place's records and nests it under its lesson and book, or its Bible
 * book. The nesting looks only at the last group opened, so it depends on the map's order.
 */
#include "app/notes/listing.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace orv::app::notes {

namespace {

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

} // namespace

Listing list_annotations(const Annotations& annotations)
{
    // Places are ordered by their comparison: lesson days by book, lesson and day, then chapters
    // of the Bible by book and chapter.
    std::map<Place, PlaceEntry> places;
    // Creates the entry on first use, so call it only once there is something to put in it; a
    // needless call would list an empty place.
    const auto entry = [&](const Place& place) -> PlaceEntry& {
        auto& e = places[place];
        e.place = place;
        return e;
    };
    for (const auto& [id, h] : annotations.highlights)
        entry(h.place).highlights.push_back(h);
    for (const auto& [id, b] : annotations.bookmarks)
        entry(b.place).bookmarks.push_back(b);
    // The blank test comes before entry(), so a note of only spaces or line breaks makes no place.
    // Other text is kept untrimmed.
    for (const auto& [place, note] : annotations.day_notes)
        if (!blank(note.text))
            entry(place).day_note = note.text;

    Listing listing;
    for (auto& [place, e] : places) {
        // False sorts before true, so orphaned highlights go last; the id settles equal ranges and
        // keeps the order repeatable.
        std::sort(e.highlights.begin(), e.highlights.end(), [](const Highlight& a, const Highlight& b) {
            return std::tuple(a.orphaned, a.range.begin, a.range.end, a.id) <
                   std::tuple(b.orphaned, b.range.begin, b.range.end, b.id);
        });
        std::sort(e.bookmarks.begin(), e.bookmarks.end(), [](const Bookmark& a, const Bookmark& b) {
            return std::tuple(a.spot.kind, a.spot.value, a.id) < std::tuple(b.spot.kind, b.spot.value, b.id);
        });
        listing.altered += static_cast<std::size_t>(
            std::count_if(e.highlights.begin(), e.highlights.end(), [](const Highlight& h) { return h.orphaned; }));
        // Only looked up, never inserted: a read mark alone does not list a place.
        e.read = annotations.days_read.contains(place);
        if (place.is_lesson_day()) {
            // Equal books are adjacent in the map, so comparing with the last group is enough:
            // 3/7/1, 3/7/2 and 3/8/1 give one book with lessons of two days and one day.
            if (listing.books.empty() || listing.books.back().book != place.book)
                listing.books.push_back({place.book, {}});
            auto& lessons = listing.books.back().lessons;
            if (lessons.empty() || lessons.back().lesson != place.lesson())
                lessons.push_back({place.lesson(), {}});
            lessons.back().days.push_back(std::move(e));
        } else {
            const int book = static_cast<int>(place.book);
            if (listing.bible.empty() || listing.bible.back().book != book)
                listing.bible.push_back({book, {}});
            listing.bible.back().chapters.push_back(std::move(e));
        }
    }
    return listing;
}

std::string Titles::book_title(std::int64_t b) const
{
    // Calling an empty std::function throws, hence the first test; an empty title also falls
    // through to the default.
    if (book)
        if (auto title = book(b); !title.empty())
            return title;
    return "Livro " + std::to_string(b);
}

std::string Titles::lesson_title(std::int64_t b, std::int64_t l) const
{
    if (lesson)
        if (auto title = lesson(b, l); !title.empty())
            return title;
    return "Lição " + std::to_string(l);
}

std::string Titles::day_title(int day) const { return "Dia " + std::to_string(day); }

std::string Titles::bible_book_title(int b) const
{
    if (bible_book)
        if (auto title = bible_book(b); !title.empty())
            return title;
    return "Bíblia, livro " + std::to_string(b);
}

} // namespace orv::app::notes
