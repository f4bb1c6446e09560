#include "app/bible/bible_download.h"

#include "app/bible/bible_file.h"
#include "platform/files/partial_file.h"
#include "platform/sqlite/database.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Kestrum {

namespace fs = std::filesystem;
namespace sqlite = orv::platform::sqlite;
using orv::Error;
using orv::Result;
using orv::Status;

namespace {

constexpr std::string_view refused = "the downloaded file is not the Bible database: ";

// All the work one check may take, about a hundred times what a full-size file asks for; the
// chooser's statements are held to the screens' own bound besides.
constexpr std::uint64_t check_steps = 200'000'000;

// The columns each table must have, as plain stored columns.
struct Table {
    const char* name;
    std::initializer_list<const char*> columns;
};
constexpr Table tables[] = {{"book", {"name"}}, {"verse", {"book_id", "chapter", "text"}}};

// A chapter lookup as the screens make it, to ask SQLite how it would answer it. An index that
// serves it serves the chapter list of a book too.
const std::string chapter_lookup = verses_statement(1, 1);

// Why a check did not pass, and whether the file itself is to blame: a damaged file, or one that
// is not the Bible database, is; a file that could not be opened or was locked, or a check that
// was told to stop, is not.
struct Failed {
    std::string reason;
    bool file_at_fault = true;
};
using Checked = std::optional<Failed>;

Failed at_fault(std::string reason) { return {std::move(reason), true}; }

// The failure of `error`, met on `db`: a lock held by another connection, a file or folder the app
// may not write, or a stop asked for say nothing about the file.
Failed from(const sqlite::Database& db, std::string error, const std::function<bool()>& stopping)
{
    const sqlite::Failure kind = db.last_failure();
    const bool not_the_file =
        kind == sqlite::Failure::Busy || kind == sqlite::Failure::ReadOnly || (stopping && stopping());
    return {std::move(error), !not_the_file};
}

// Whether SQLite's plan for `sql` finds its rows through an index with `condition`.
Result<bool> searched_by(sqlite::Database& db, const std::string& sql, std::string_view condition)
{
    TRY_ASSIGN(plan, db.prepare("EXPLAIN QUERY PLAN " + sql));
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

// That `table` is an ordinary table of the file (names are matched as SQLite matches them,
// whatever their case) and has `columns` as stored columns, not generated ones.
Checked plain_table(sqlite::Database& db, const Table& table, const std::function<bool()>& stopping)
{
    auto kind = db.prepare("SELECT type FROM pragma_table_list WHERE schema = 'main' AND name = ?1 COLLATE NOCASE");
    if (!kind)
        return from(db, kind.error(), stopping);
    if (auto bound = kind->bind(1, std::string_view(table.name)); !bound)
        return from(db, bound.error(), stopping);
    auto found = kind->step();
    if (!found)
        return from(db, found.error(), stopping);
    if (!*found)
        return at_fault(std::string("no such table: ") + table.name);
    if (kind->text(0) != "table")
        return at_fault(std::string("`") + table.name + "` is a " + std::string(kind->text(0)) + ", not a table");

    auto columns = db.prepare("SELECT name, hidden FROM pragma_table_xinfo(?1)");
    if (!columns)
        return from(db, columns.error(), stopping);
    if (auto bound = columns->bind(1, std::string_view(table.name)); !bound)
        return from(db, bound.error(), stopping);
    std::vector<std::string> stored;
    for (;;) {
        auto row = columns->step();
        if (!row)
            return from(db, row.error(), stopping);
        if (!*row)
            break;
        if (columns->integer(1) == 0) {
            std::string name(columns->text(0));
            for (char& c : name)
                c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            stored.push_back(std::move(name));
        }
    }
    for (const char* column : table.columns)
        if (std::find(stored.begin(), stored.end(), column) == stored.end())
            return at_fault(std::string("no such column: ") + column + " in " + table.name);
    return std::nullopt;
}

// That no table of the file has a computed (generated) column.
Checked no_computed_columns(sqlite::Database& db, const std::function<bool()>& stopping)
{
    auto computed = db.prepare("SELECT t.name, c.name FROM pragma_table_list AS t, pragma_table_xinfo(t.name) AS c "
                               "WHERE t.schema = 'main' AND t.type = 'table' AND c.hidden IN (2, 3) LIMIT 1");
    if (!computed)
        return from(db, computed.error(), stopping);
    auto found = computed->step();
    if (!found)
        return from(db, found.error(), stopping);
    if (*found)
        return at_fault("the column " + std::string(computed->text(1)) + " of " + std::string(computed->text(0)) +
                        " is computed, not stored");
    return std::nullopt;
}

// Runs `sql` to its end, answering its rows' first column as integers when `integers` is given.
Checked run_through(sqlite::Database& db, const std::string& sql, const std::function<bool()>& stopping,
                    std::vector<std::int64_t>* integers = nullptr)
{
    auto statement = db.prepare(sql);
    if (!statement)
        return from(db, statement.error(), stopping);
    for (;;) {
        auto row = statement->step();
        if (!row)
            return from(db, row.error(), stopping);
        if (!*row)
            return std::nullopt;
        if (integers)
            integers->push_back(statement->integer(0));
    }
}

// The statements the screens run on a Bible database, within the screens' bound for each: the
// book names, every book's chapter list and every listed chapter's verses.
Checked answers_the_screens(sqlite::Database& db, const std::function<bool()>& stopping)
{
    if (auto failed = run_through(db, books_statement, stopping))
        return failed;
    for (int book = 1; book <= 66; ++book) {
        std::vector<std::int64_t> chapters;
        if (auto failed = run_through(db, chapters_statement(book), stopping, &chapters))
            return failed;
        for (std::int64_t chapter : chapters) {
            if (chapter < std::numeric_limits<int>::min() || chapter > std::numeric_limits<int>::max())
                return at_fault("book " + std::to_string(book) + " lists chapter " + std::to_string(chapter));
            if (auto failed = run_through(db, verses_statement(book, static_cast<int>(chapter)), stopping))
                return failed;
        }
    }
    return std::nullopt;
}

enum class Place {
    // A staging file nobody else reads, removed if the run is killed: no journal is needed.
    Staged,
    // The database itself, which screens of this or another process may read: it keeps SQLite's
    // journal, so an index left half-built by a killed run is rolled back by the next opener.
    InPlace,
};

Checked check_and_index(const fs::path& file, const std::function<bool()>& stopping, Place place)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec)
        return Failed{"cannot read the size of " + file.string() + ": " + ec.message(), false};
    if (size > bible_file_bytes)
        return at_fault("the file holds " + std::to_string(size) + " bytes, more than the " +
                        std::to_string(bible_file_bytes) + " a Bible database may");

    // Opened as the screens open it (bible_file.h), but for writing, to add the index. A file that
    // cannot even be opened is not known to be at fault: it may only be out of reach for now.
    auto opened = sqlite::Database::open(file, sqlite::OpenMode::ReadWrite,
                                         place == Place::Staged ? "downloaded Bible database"
                                                                : "Bible database '" + file.string() + "'");
    if (!opened)
        return Failed{opened.error(), false};
    sqlite::Database& db = *opened;
    db.limit_work({.total = check_steps}, stopping);
    if (auto distrusted = db.distrust(bible_value_bytes); !distrusted)
        return from(db, distrusted.error(), stopping);
    if (place == Place::Staged) {
        if (auto journal = db.exec("PRAGMA journal_mode = OFF"); !journal)
            return from(db, journal.error(), stopping);
    } else {
        // A screen of another process may be reading it for a moment.
        db.set_busy_timeout(std::chrono::seconds(5));
    }

    // SQLite's check of the file evaluates the CHECK constraints and the computed columns of every
    // table, and an expression of a crafted schema can keep one function call busy for seconds,
    // out of reach of the bound on steps. The Bible needs neither: constraints are left out of
    // the check (nothing is inserted), and a file that computes a column is refused unread.
    if (auto ignored = db.exec("PRAGMA ignore_check_constraints = ON"); !ignored)
        return from(db, ignored.error(), stopping);
    if (auto failed = no_computed_columns(db, stopping))
        return failed;

    auto verdict = db.integrity_check(sqlite::Database::Thoroughness::Quick);
    if (!verdict)
        return from(db, verdict.error(), stopping);
    if (*verdict != "ok")
        return at_fault("the file is damaged: " + *verdict);
    for (const Table& table : tables)
        if (auto failed = plain_table(db, table, stopping))
            return failed;

    auto indexed = searched_by(db, chapter_lookup, "book_id=? AND chapter=?");
    if (!indexed)
        return from(db, indexed.error(), stopping);
    // A file the app may not write is read without the index: a full-size one still answers each
    // lookup within the screens' bound.
    if (!db.read_only()) {
        if (!*indexed) {
            auto made = db.exec("CREATE INDEX verse_book_chapter ON verse (book_id, chapter)", "indexing the verses");
            if (!made)
                return from(db, made.error(), stopping);
        }
        // With the statistics SQLite knows that a chapter spans many verse rows, and lists a book's
        // chapters by jumping from one chapter to the next in the index instead of reading every
        // verse.
        if (auto analysed = db.exec("ANALYZE", "gathering the statistics of the verses"); !analysed)
            return from(db, analysed.error(), stopping);
    }

    db.limit_work({.per_run = bible_steps_per_statement, .total = check_steps}, stopping);
    if (auto failed = answers_the_screens(db, stopping))
        return failed;
    if (stopping && stopping())
        return Failed{"the check of the Bible database was abandoned", false};
    return std::nullopt;
}

} // namespace

Result<StagedDatabase> stage_bible_database(const std::filesystem::path& database)
{
    TRY_ASSIGN(file, orv::platform::PartialFile::create(database));
    return std::make_shared<orv::platform::PartialFile>(std::move(file));
}

Status check_and_index_bible_database(const std::filesystem::path& file, const std::function<bool()>& stopping)
{
    if (auto failed = check_and_index(file, stopping, Place::InPlace))
        return orv::make_error(std::move(failed->reason));
    return {};
}

InPlaceCheck check_bible_database_in_place(const std::filesystem::path& database,
                                           const std::function<bool()>& stopping)
{
    std::error_code ec;
    if (!fs::is_regular_file(database, ec))
        return {};
    auto failed = check_and_index(database, stopping, Place::InPlace);
    if (!failed)
        return {InPlaceCheck::Outcome::Sound, {}, {}};
    if (!failed->file_at_fault)
        return {InPlaceCheck::Outcome::Unchecked, std::move(failed->reason), {}};
    auto aside = orv::platform::set_aside(database);
    if (!aside)
        return {InPlaceCheck::Outcome::Unchecked, failed->reason + "; it could not be set aside: " + aside.error(), {}};
    return {InPlaceCheck::Outcome::SetAside, std::move(failed->reason), *aside};
}

Status install_bible_database(orv::platform::PartialFile& staged, const std::function<bool()>& stopping)
{
    // The connection is closed when the check returns, before the file is moved.
    if (auto failed = check_and_index(staged.temp_path(), stopping, Place::Staged))
        return orv::make_error(failed->file_at_fault ? std::string(refused) + failed->reason : failed->reason);
    return staged.commit();
}

} // namespace Kestrum
