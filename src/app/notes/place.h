#pragma once

#include "engine/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::app::notes {

// Where a note, a highlight or a bookmark belongs: one day of a lesson of a study book, or one
// chapter of the Bible. A place has a stable text key, which is what the annotation file and the
// exported documents store, and an order for listing: every lesson day first, by book, lesson and
// day, then the Bible in canonical book order (book numbers 1 to 66 follow it) and by chapter.
struct Place {
    enum class Kind { LessonDay, BibleChapter };

    Kind kind = Kind::LessonDay;
    // LessonDay: the book's id, the lesson number and the day (1 to 8).
    // BibleChapter: the Bible book (1 to 66) and the chapter; `day` is 0.
    std::int64_t book = 0;
    std::int64_t number = 0;
    int day = 0;

    static Place lesson_day(std::int64_t book, std::int64_t lesson, int day)
    {
        return Place{Kind::LessonDay, book, lesson, day};
    }
    static Place bible_chapter(int bible_book, int chapter) { return Place{Kind::BibleChapter, bible_book, chapter, 0}; }

    bool is_lesson_day() const { return kind == Kind::LessonDay; }
    std::int64_t lesson() const { return number; }
    std::int64_t chapter() const { return number; }

    // "licao:3/7/2" (book 3, lesson 7, day 2) or "biblia:43/3" (John 3).
    std::string key() const;

    friend auto operator<=>(const Place&, const Place&) = default;
};

inline constexpr int first_day = 1;
inline constexpr int last_day = 8;
inline constexpr int bible_books = 66;

// Reads a key written by Place::key(). Fails, naming the key, on anything else: another prefix,
// a missing or extra part, a number that is not a plain decimal, a day outside 1..8, a Bible book
// outside 1..66, a book, lesson or chapter below 1.
Result<Place> parse_place_key(std::string_view key);

} // namespace orv::app::notes
