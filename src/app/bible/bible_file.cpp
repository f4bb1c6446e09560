/*
 * Opens a Bible database with its value and step limits already in force, and builds the chapter
 * and verse queries from fixed SQL and integers.
 */
#include "app/bible/bible_file.h"

namespace Kestrum {

namespace sqlite = orv::platform::sqlite;

orv::Result<sqlite::Database> open_bible_file(const std::filesystem::path& file, sqlite::OpenMode mode,
                                              std::string label)
{
    TRY_ASSIGN(db, sqlite::Database::open(file, mode, std::move(label)));
    TRY(db.distrust(bible_value_bytes));
    db.limit_work({.per_run = bible_steps_per_statement});
    return db;
}

std::string chapters_statement(int book_id)
{
    // There is no ORDER BY: the chapters come in whatever order SQLite's plan yields them.
    return "SELECT DISTINCT chapter FROM verse WHERE book_id = " + std::to_string(book_id);
}

std::string verses_statement(int book_id, int chapter)
{
    return "SELECT text FROM verse WHERE book_id = " + std::to_string(book_id) +
           " and chapter = " + std::to_string(chapter);
}

} // namespace Kestrum
