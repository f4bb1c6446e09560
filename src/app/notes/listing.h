#pragma once

#include "app/notes/records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::app::notes {

// What the "Minhas anotações" screen shows for one place: its highlights in text order (those
// whose text is gone last, flagged), its bookmarks and its day note, when it has any of them.
struct PlaceEntry {
    Place place;
    std::vector<Highlight> highlights;
    std::vector<Bookmark> bookmarks;
    std::string day_note; // empty when the place has none
    bool read = false;
};

struct LessonEntry {
    std::int64_t lesson = 0;
    std::vector<PlaceEntry> days;
};

struct BookEntry {
    std::int64_t book = 0;
    std::vector<LessonEntry> lessons;
};

struct BibleBookEntry {
    int book = 0;
    std::vector<PlaceEntry> chapters;
};

// Every place with something the reader wrote or marked: study books by book, lesson and day,
// then the Bible by book (canonical order) and chapter. Places with only a "read" mark are left
// out; so are day notes that are blank.
struct Listing {
    std::vector<BookEntry> books;
    std::vector<BibleBookEntry> bible;
    // Highlights whose text is gone, over the whole listing.
    std::size_t altered = 0;

    bool empty() const { return books.empty() && bible.empty(); }
};

Listing list_annotations(const Annotations& annotations);

// The flag of a highlight whose text is gone, as the screen and the Markdown export write it.
inline constexpr std::string_view altered_text_label = "texto alterado";

// The headings the listing and the export give. Each may be left empty for the plain default
// ("Livro 3", "Lição 7", "Dia 2", "Bíblia, livro 43"); the app gives the titles it knows.
struct Titles {
    std::function<std::string(std::int64_t book)> book;
    std::function<std::string(std::int64_t book, std::int64_t lesson)> lesson;
    std::function<std::string(int bible_book)> bible_book;

    std::string book_title(std::int64_t book) const;
    std::string lesson_title(std::int64_t book, std::int64_t lesson) const;
    std::string day_title(int day) const;
    std::string bible_book_title(int bible_book) const;
};

} // namespace orv::app::notes
