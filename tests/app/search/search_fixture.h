/*
 * Builds small Bible databases for the search tests to index. write_nvi creates the tables and
 * fills them in one transaction, with each database step checked through must, which throws on
 * failure. The sample books and verses at the end are data for write_nvi, and the tests' expected
 * hits depend on their words.
 */
#pragma once

#include "app/search/search_index.h"
#include "platform/sqlite/database.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::test {

struct BibleVerse {
    int book;
    int chapter;
    int verse;
    std::string text;
};

// Throws instead of asserting, because a fatal gtest assertion inside a helper only leaves that
// helper and the test would go on.
inline void must(const Status& status)
{
    if (!status)
        throw std::runtime_error(status.error());
}

// A Bible database in the shape the app downloads: book(id, name), verse(book_id, chapter, verse,
// text). Without verse numbers the verse table has no such column, as older files have.
enum class VerseNumbers { Kept, Absent };
inline void write_nvi(const std::filesystem::path& file, const std::vector<std::string>& books,
                      const std::vector<BibleVerse>& verses, VerseNumbers numbers = VerseNumbers::Kept)
{
    namespace sqlite = platform::sqlite;
    auto opened = sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate);
    if (!opened)
        throw std::runtime_error(opened.error());
    sqlite::Database& db = *opened;
    const bool kept = numbers == VerseNumbers::Kept;
    // The script ends by opening a transaction that the COMMIT after the loops closes. An
    // exception in between leaves the inserts uncommitted.
    must(db.exec(std::string("CREATE TABLE book (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                             "CREATE TABLE verse (id INTEGER PRIMARY KEY, book_id INTEGER, chapter INTEGER, ") +
                 (kept ? "verse INTEGER, " : "") + "text TEXT); BEGIN"));
    auto book = db.prepare("INSERT INTO book (name) VALUES (?1)");
    // The verse number is the last parameter, so ?1 to ?3 mean the same in both statements and
    // only ?4 depends on the column.
    auto verse = db.prepare(kept ? "INSERT INTO verse (book_id, chapter, text, verse) VALUES (?1, ?2, ?3, ?4)"
                                 : "INSERT INTO verse (book_id, chapter, text) VALUES (?1, ?2, ?3)");
    if (!book || !verse)
        throw std::runtime_error("cannot prepare the Bible's inserts");
    // No id is given, so SQLite numbers the books 1, 2 and so on in list order.
    for (const std::string& name : books) {
        sqlite::Use use(*book);
        must(use->bind(1, name));
        must(use->run());
    }
    for (const BibleVerse& v : verses) {
        sqlite::Use use(*verse);
        must(use->bind(1, std::int64_t{v.book}));
        must(use->bind(2, std::int64_t{v.chapter}));
        must(use->bind(3, v.text));
        if (kept)
            must(use->bind(4, std::int64_t{v.verse}));
        must(use->run());
    }
    must(db.exec("COMMIT"));
}

inline const std::vector<std::string> small_bible_books{"Gênesis", "João"};
// "terra" is in both verses of book 1 and "graça" in one verse of book 2.
inline const std::vector<BibleVerse> small_bible{
    {1, 1, 1, "No princípio Deus criou os céus e a terra."},
    {1, 1, 2, "Era a terra sem forma e vazia."},
    {2, 3, 16, "Porque Deus tanto amou o mundo que deu o seu Filho Unigênito."},
    {2, 1, 17, "A graça e a verdade vieram por meio de Jesus Cristo."},
};

} // namespace orv::test
