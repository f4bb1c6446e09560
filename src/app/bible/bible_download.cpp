#include "app/bible/bible_download.h"

#include "platform/files/partial_file.h"
#include "platform/sqlite/database.h"

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace Kestrum {

namespace sqlite = orv::platform::sqlite;
using orv::Error;
using orv::Result;
using orv::Status;

namespace {

constexpr std::string_view refused = "the downloaded file is not the Bible database: ";

// The statements the screens run, with the table and column names they rely on. Preparing them is
// what tells a file with those tables from one without.
constexpr const char* book_names = "SELECT name FROM book";
constexpr const char* verse_columns = "SELECT book_id, chapter, text FROM verse";
// A chapter lookup as the screens make it, to ask SQLite how it would answer it. An index that
// serves it serves the chapter list of a book too.
constexpr const char* chapter_lookup = "SELECT text FROM verse WHERE book_id = 1 and chapter = 1";

Error refusal(std::string text) { return orv::make_error(std::string(refused) + text); }

// Called by SQLite every few thousand steps of a long check or index build; a non-zero answer
// interrupts the statement, so a screen that is left does not wait for the whole check.
int interrupt_when_stopping(void* stopping)
{
    const auto& fn = *static_cast<const std::function<bool()>*>(stopping);
    return fn && fn() ? 1 : 0;
}

Status prepares(sqlite::Database& db, const char* sql)
{
    auto statement = db.prepare(sql);
    if (!statement)
        return refusal(statement.error());
    return {};
}

// Whether SQLite's plan for `sql` finds its rows through an index with `condition`.
Result<bool> searched_by(sqlite::Database& db, const char* sql, std::string_view condition)
{
    TRY_ASSIGN(plan, db.prepare(std::string("EXPLAIN QUERY PLAN ") + sql));
    for (;;) {
        TRY_ASSIGN(row, plan.step());
        if (!row)
            return false;
        // The last column describes the step: "SEARCH verse USING INDEX i (book_id=? AND chapter=?)".
        const std::string_view detail = plan.text(plan.column_count() - 1);
        if (detail.find("INDEX") != std::string_view::npos && detail.find(condition) != std::string_view::npos)
            return true;
    }
}

} // namespace

Result<StagedDatabase> stage_bible_database(const std::filesystem::path& database)
{
    TRY_ASSIGN(file, orv::platform::PartialFile::create(database));
    return std::make_shared<orv::platform::PartialFile>(std::move(file));
}

Status check_and_index_bible_database(const std::filesystem::path& file, const std::function<bool()>& stopping)
{
    // Outlives the connection, which calls it through a pointer.
    std::function<bool()> stop = stopping;
    auto opened = sqlite::Database::open(file, sqlite::OpenMode::ReadWrite, "downloaded Bible database");
    if (!opened)
        return refusal(opened.error());
    sqlite::Database& db = *opened;
    sqlite3_progress_handler(db.handle(), 4096, &interrupt_when_stopping, &stop);
    // The file is a disposable copy until it is renamed into place: no journal beside it to clean
    // up should the run be killed while the index is built.
    if (auto journal = db.exec("PRAGMA journal_mode = OFF"); !journal)
        return refusal(journal.error());

    auto verdict = db.integrity_check(sqlite::Database::Thoroughness::Quick);
    if (!verdict)
        return refusal(verdict.error());
    if (*verdict != "ok")
        return refusal("the file is damaged: " + *verdict);
    TRY(prepares(db, book_names));
    TRY(prepares(db, verse_columns));

    TRY_ASSIGN(indexed, searched_by(db, chapter_lookup, "book_id=? AND chapter=?"));
    if (!indexed)
        TRY(db.exec("CREATE INDEX verse_book_chapter ON verse (book_id, chapter)", "indexing the verses"));
    // With the statistics SQLite knows that a chapter spans many verse rows, and lists a book's
    // chapters by jumping from one chapter to the next in the index instead of reading every verse.
    TRY(db.exec("ANALYZE", "gathering the statistics of the verses"));
    if (stopping && stopping())
        return orv::make_error("the check of the downloaded Bible database was abandoned");
    return {};
}

Status install_bible_database(orv::platform::PartialFile& staged, const std::function<bool()>& stopping)
{
    // The connection is closed when the check returns, before the file is moved.
    TRY(check_and_index_bible_database(staged.temp_path(), stopping));
    return staged.commit();
}

} // namespace Kestrum
