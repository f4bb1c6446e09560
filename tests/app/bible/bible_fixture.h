#pragma once

#include "platform/sqlite/database.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::test {

// One verse row as the Bible database stores it.
struct VerseRow {
    int book_id;
    int chapter;
    std::string text;
};

// A small Bible database in the shape the screens read: book(name) in id order and verse(book_id,
// chapter, text) in the order of `verses`, without the index a download is given.
inline void write_bible(const std::filesystem::path& file, const std::vector<std::string>& books,
                        const std::vector<VerseRow>& verses)
{
    namespace sqlite = platform::sqlite;
    auto opened = sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate);
    if (!opened)
        throw std::runtime_error(opened.error());
    auto& db = *opened;
    auto fail_on = [](const Status& st) {
        if (!st)
            throw std::runtime_error(st.error());
    };
    fail_on(db.exec("CREATE TABLE book (id INTEGER PRIMARY KEY, name TEXT);"
                    "CREATE TABLE verse (id INTEGER PRIMARY KEY, book_id INTEGER, chapter INTEGER, text TEXT);"
                    "BEGIN"));
    auto add_book = db.prepare("INSERT INTO book (name) VALUES (?)");
    auto add_verse = db.prepare("INSERT INTO verse (book_id, chapter, text) VALUES (?, ?, ?)");
    if (!add_book || !add_verse)
        throw std::runtime_error("cannot prepare the fixture's inserts");
    for (const auto& name : books) {
        sqlite::Use use(*add_book);
        fail_on(use->bind(1, name));
        fail_on(use->run());
    }
    for (const auto& v : verses) {
        sqlite::Use use(*add_verse);
        fail_on(use->bind(1, std::int64_t{v.book_id}));
        fail_on(use->bind(2, std::int64_t{v.chapter}));
        fail_on(use->bind(3, v.text));
        fail_on(use->run());
    }
    fail_on(db.exec("COMMIT"));
}

// The 66 books named "Livro 1" … "Livro 66"; book k has k % 3 + 1 chapters of two verses each,
// "k:c:1" and "k:c:2", so every chapter number appears in several rows.
inline std::vector<std::string> numbered_books(int count = 66)
{
    std::vector<std::string> names;
    for (int k = 1; k <= count; ++k)
        names.push_back("Livro " + std::to_string(k));
    return names;
}

inline std::vector<VerseRow> two_verses_per_chapter(int books = 66)
{
    std::vector<VerseRow> rows;
    for (int k = 1; k <= books; ++k)
        for (int c = 1; c <= k % 3 + 1; ++c)
            for (int v = 1; v <= 2; ++v)
                rows.push_back({k, c, std::to_string(k) + ":" + std::to_string(c) + ":" + std::to_string(v)});
    return rows;
}

} // namespace orv::test
