/*
 * Keeps lessons, Bible verses and the reader's notes in one SQLite file with FTS5 tables, and
 * answers typed searches from it. Opening ends in prepare(), whether the file was kept or created,
 * and the indexing and query methods need the statements compiled there. A lesson text or a note
 * is a pair of rows, one in a plain table and one in an FTS5 table under the same rowid, so the
 * two are written and removed together. The Bible is copied in batches and counts as indexed once
 * its stamp is written.
 */
#include "app/search/search_index.h"

#include "app/bible/bible_file.h"
#include "app/search/search_text.h"
#include "engine/hash.h"
#include "engine/log.h"
#include "engine/rich_text.h"
#include "platform/files/file_identity.h"
#include "platform/files/partial_file.h"
#include "platform/sqlite/database.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <system_error>

namespace orv::app::search {

namespace sqlite = platform::sqlite;
namespace fs = std::filesystem;

namespace {

// Case and accents folded; the two- and three-letter prefix indexes keep a search typed a letter
// at a time quick.
#define ORV_FTS_OPTIONS " tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3'"

// open() judges a file's layout by its user_version alone, so a change to these tables needs a new
// index_schema_version, or files of the old layout are taken as they are. The `id INTEGER PRIMARY
// KEY` columns are SQLite's own rowid, which is what lets them pair with the rows of the FTS5
// tables.
constexpr const char* schema_sql =
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
    "CREATE TABLE lesson (book INTEGER NOT NULL, lesson INTEGER NOT NULL, title TEXT NOT NULL, "
    "  hash INTEGER NOT NULL, PRIMARY KEY (book, lesson)) WITHOUT ROWID;"
    // One row per indexed text of a lesson (its title as day 0, then each day); its id is the
    // rowid of the text in lesson_text.
    "CREATE TABLE lesson_entry (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, lesson INTEGER NOT NULL, "
    "  day INTEGER NOT NULL, title TEXT NOT NULL);"
    "CREATE INDEX lesson_entry_of ON lesson_entry (book, lesson);"
    "CREATE VIRTUAL TABLE lesson_text USING fts5(title, body," ORV_FTS_OPTIONS ");"
    "CREATE TABLE bible_book (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
    "CREATE VIRTUAL TABLE verse_text USING fts5(text, book UNINDEXED, chapter UNINDEXED, verse UNINDEXED,"
    ORV_FTS_OPTIONS ");"
    "CREATE TABLE note_entry (id INTEGER PRIMARY KEY, note TEXT NOT NULL UNIQUE, target TEXT NOT NULL);"
    "CREATE VIRTUAL TABLE note_text USING fts5(text," ORV_FTS_OPTIONS ");"
    // A match in a title counts four times one in a body. Given as the table's rank, the order
    // is kept by FTS5 itself, which then makes snippets only of the rows it returns.
    "INSERT INTO lesson_text (lesson_text, rank) VALUES ('rank', 'bm25(4.0, 1.0)');";

#undef ORV_FTS_OPTIONS

// Words of context on either side of a match, about sixteen in all.
constexpr const char* snippet_words = "16";
// Ranking costs a couple of microseconds a matching row, and a common word matches thousands of
// readings and verses. A group ranks at most this many of its matches, those indexed last: for
// the lessons the newest books (indexed in the order of their ids) and the lessons changed last,
// for the Bible its last books. Finding the window costs a walk of the matches in row order,
// which is far cheaper.
constexpr std::int64_t ranked_window = 500;

// Verses read from the Bible file and written per transaction: small enough that a stop is heard
// soon and progress moves, large enough that the commits cost little.
constexpr int verses_per_batch = 4000;
// A statement over the Bible's whole verse table takes about ten steps a verse; a file with far
// more than a Bible's verses is refused rather than read without end.
constexpr std::uint64_t bible_steps = 20'000'000;

// How long a statement waits for another instance of the app that writes the same index.
constexpr std::chrono::milliseconds busy_wait{2000};

// Carries `hash` on over one more part. The byte 0xFF occurs in no valid UTF-8 text, so the
// separator cannot be taken for a part's own bytes.
std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes)
{
    // A separator after each part, so that ("ab", "c") and ("a", "bc") hash apart.
    return engine::fnv1a("\xff", engine::fnv1a(bytes, hash));
}

// Hashes the lesson as it was handed in, before markup is taken out. A change to body_text() or
// indexable_text() therefore leaves the hashes as they were, and index_lesson() goes on skipping
// lessons indexed under the old rules until the index is built anew.
std::int64_t lesson_hash(std::string_view title, const std::vector<LessonDay>& days)
{
    std::uint64_t hash = fnv1a(14695981039346656037ull, title);
    for (const LessonDay& day : days) {
        hash = fnv1a(hash, std::to_string(day.day));
        hash = fnv1a(hash, day.title);
        hash = fnv1a(hash, day.body);
    }
    // SQLite's integers are signed, so the same 64 bits are stored as a signed number. Some hashes
    // come out negative, which does no harm as they are compared for equality only.
    return static_cast<std::int64_t>(hash);
}

// Editors write a lesson's line breaks as the two characters "\n", which the reader turns into
// breaks: here they are blanks, so that neither the words beside them nor a snippet keep them.
std::string body_text(std::string_view markup)
{
    std::string unescaped;
    unescaped.reserve(markup.size());
    for (std::size_t i = 0; i < markup.size(); ++i) {
        // The four characters a, backslash, n, b become "a b". The bound on i + 1 keeps the look
        // ahead inside the text, and a backslash at the very end is copied as it is.
        if (markup[i] == '\\' && i + 1 < markup.size() && markup[i + 1] == 'n') {
            unescaped += ' ';
            ++i;
        } else {
            unescaped += markup[i];
        }
    }
    return indexable_text(engine::plain_text(engine::parse_rich_text(unescaped)));
}

// Removes the journals SQLite keeps beside a database. They go by the database's name, so old ones
// left in place would be taken for those of the new file created there. Errors are ignored because
// usually some or all of the three do not exist.
void remove_beside(const fs::path& file)
{
    std::error_code ignored;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        fs::remove(fs::path(file.string() + suffix), ignored);
}

// Decides what open() does with an existing file: No uses it, Broken sets it aside and builds a
// new one, OtherLayout deletes it and builds a new one, and InUse makes open() fail with the file
// left where it is.
enum class Unusable { No, Broken, OtherLayout, InUse };

struct Check {
    Unusable verdict = Unusable::No;
    std::string why;
};

// Asks for the layout number before the integrity check, so a file that will be replaced for its
// layout is not read through first. `why` is filled for each verdict but No and ends up in the log
// or in the error.
Check check_existing(sqlite::Database& db)
{
    // The lambda gives TRY_ASSIGN a function returning a Result to leave from, as check_existing()
    // itself returns a Check.
    auto version = [&]() -> Result<std::int64_t> {
        TRY_ASSIGN(statement, db.prepare("PRAGMA user_version"));
        TRY_ASSIGN(row, statement.step());
        return row ? statement.integer(0) : 0;
    }();
    // A file another instance of the app holds locked is sound: it is left alone.
    if (!version)
        return {db.last_failure() == sqlite::Failure::Busy ? Unusable::InUse : Unusable::Broken, version.error()};
    if (*version != index_schema_version)
        return {Unusable::OtherLayout, "layout " + std::to_string(*version) + ", not " +
                                           std::to_string(index_schema_version)};
    auto verdict = db.integrity_check(sqlite::Database::Thoroughness::Quick);
    // An error here means the check could not be carried out; a verdict other than "ok", handled
    // next, means that it was and found damage.
    if (!verdict)
        return {db.last_failure() == sqlite::Failure::Busy ? Unusable::InUse : Unusable::Broken, verdict.error()};
    if (*verdict != "ok")
        return {Unusable::Broken, *verdict};
    return {};
}

} // namespace

// Gives nullopt when the file's identity cannot be read, which callers must tell apart from a
// stamp that differs.
std::optional<BibleStamp> BibleStamp::of(const fs::path& file)
{
    auto identity = platform::FileIdentity::of(file);
    if (!identity)
        return std::nullopt;
    return BibleStamp{identity->size, identity->modified_ns, identity->inode};
}

// Compiled once by prepare() and borrowed through sqlite::Use for each run. They are held together
// so that one reset() can end them all ahead of the connection.
struct SearchIndex::Statements {
    sqlite::Statement lesson_hash, lesson_put, entry_put, text_put, entries_of, entry_drop, text_drop,
        lesson_drop, books, lessons_of, note_ids;
    sqlite::Statement note_find, note_put, note_text_put, note_drop, note_text_drop;
    sqlite::Statement find_lessons, find_verses, find_notes;
    sqlite::Statement window_lessons, window_verses, window_notes;
};

SearchIndex::SearchIndex() = default;
SearchIndex::SearchIndex(SearchIndex&&) noexcept = default;
SearchIndex& SearchIndex::operator=(SearchIndex&&) noexcept = default;
SearchIndex::~SearchIndex()
{
    // The statements go before their connection.
    m_statements.reset();
}

// An index that cannot be used is replaced by an empty one rather than reported, with the
// exception of a file in use. Callers must therefore be ready to fill the index again after a
// successful open.
Result<SearchIndex> SearchIndex::open(const fs::path& file)
{
    std::error_code error;
    if (!fs::exists(file, error)) {
        // The first start, or a data folder the index was taken out of: nothing to report.
        return create(file);
    }
    Check check;
    {
        // The connection lives in this block only, unless it moves into the index that is
        // returned. It is closed by the time the code below renames or deletes the file.
        auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWrite, "search index '" + file.string() + "'");
        if (!db) {
            check = {Unusable::Broken, db.error()};
        } else {
            // Set before the check, so that a lock held briefly by another instance is waited out
            // for up to two seconds before it can count as InUse.
            db->set_busy_timeout(busy_wait);
            check = check_existing(*db);
            if (check.verdict == Unusable::No) {
                SearchIndex index;
                index.m_db = std::make_unique<sqlite::Database>(std::move(*db));
                if (auto prepared = index.prepare(); prepared)
                    return index;
                else
                    check = {Unusable::Broken, prepared.error()};
            }
        }
    }
    if (check.verdict == Unusable::InUse)
        return make_error("search index: " + file.string() + " is in use: " + check.why);
    if (check.verdict == Unusable::Broken)
        return rebuild(file, check.why);
    {
        // Only OtherLayout gets this far. A failed removal has to stop here, since create() would
        // then run the schema on a file that already has these tables and fail on the first of
        // them.
        fs::remove(file, error);
        if (error)
            return make_error("search index: cannot remove " + file.string() + ": " + error.message());
        engine::log().info("Search index: " + file.string() + " has " + check.why + "; built again");
    }
    remove_beside(file);
    return create(file);
}

// Keeps the damaged file under the name set_aside() returns and puts an empty index in its place.
// If the file cannot be moved, nothing is created and the error goes to the caller.
Result<SearchIndex> SearchIndex::rebuild(const fs::path& file, std::string_view why)
{
    auto moved = platform::set_aside(file);
    if (!moved)
        return std::move(moved).take_error().within("search index: cannot set the damaged file aside: ");
    engine::log().warning("Search index: " + file.string() + " is damaged (" + std::string(why) + "); set aside as " +
                          moved->string() + " and built again");
    remove_beside(file);
    return create(file);
}

// Needs an open index. A check that fails to run counts as damage, just as a verdict other than
// "ok" does.
bool SearchIndex::damaged()
{
    auto verdict = m_db->integrity_check(sqlite::Database::Thoroughness::Quick);
    return !verdict || *verdict != "ok";
}

// Builds an empty index at `file`, which must not hold the tables yet. An error from making the
// folder is not looked at here, because opening the database in a missing folder fails next and
// reports it.
Result<SearchIndex> SearchIndex::create(const fs::path& file)
{
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    TRY_ASSIGN(db, sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate,
                                          "search index '" + file.string() + "'"));
    // Tried in the temp database, so the index file gets nothing from it. Without this step a
    // library lacking FTS5 would show up as a less telling failure in the middle of the schema.
    if (auto probe = db.exec("CREATE VIRTUAL TABLE temp.fts5_probe USING fts5(x); DROP TABLE temp.fts5_probe");
        !probe)
        return make_error("search index: the SQLite library has no FTS5 full-text search (" + probe.error() + ")");
    {
        // The tables and the layout number are committed together, so a start cut short in between
        // leaves neither a half-made schema nor a number that vouches for one.
        TRY_ASSIGN(transaction, sqlite::Transaction::begin(db));
        TRY(db.exec(schema_sql, "schema"));
        TRY(db.exec("PRAGMA user_version = " + std::to_string(index_schema_version), "schema version"));
        TRY(transaction.commit());
    }
    db.set_busy_timeout(busy_wait);
    SearchIndex index;
    index.m_db = std::make_unique<sqlite::Database>(std::move(db));
    // Marks an index that starts out empty, whether it is the first one or replaces another.
    index.m_rebuilt = true;
    TRY(index.prepare());
    return index;
}

// Sets up the connection, compiles the statements and reads back the Bible stamp. It runs once for
// each opened index, and the methods that use m_statements rely on it having succeeded.
Status SearchIndex::prepare()
{
    sqlite::Database& db = *m_db;
    // The journal mode is stored in the file, but `synchronous` holds for the connection alone, so
    // this runs on each open. In WAL mode NORMAL may lose the last commits in a power cut but does
    // not corrupt the database.
    TRY(db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", "settings"));
    // Filled as a local and handed to m_statements once all have compiled, so that a failure on
    // the way leaves no half-filled set behind.
    auto statements = std::make_unique<Statements>();
    Statements& s = *statements;
    auto kept = [&](sqlite::Statement& into, std::string_view sql) -> Status {
        TRY_ASSIGN(statement, db.prepare(sql, sqlite::Database::Reuse::Kept));
        into = std::move(statement);
        return {};
    };
    TRY(kept(s.lesson_hash, "SELECT hash FROM lesson WHERE book = ?1 AND lesson = ?2"));
    TRY(kept(s.lesson_put, "INSERT OR REPLACE INTO lesson (book, lesson, title, hash) VALUES (?1, ?2, ?3, ?4)"));
    TRY(kept(s.entry_put, "INSERT INTO lesson_entry (book, lesson, day, title) VALUES (?1, ?2, ?3, ?4)"));
    TRY(kept(s.text_put, "INSERT INTO lesson_text (rowid, title, body) VALUES (?1, ?2, ?3)"));
    TRY(kept(s.entries_of, "SELECT id FROM lesson_entry WHERE book = ?1 AND lesson = ?2"));
    TRY(kept(s.entry_drop, "DELETE FROM lesson_entry WHERE id = ?1"));
    TRY(kept(s.text_drop, "DELETE FROM lesson_text WHERE rowid = ?1"));
    TRY(kept(s.lesson_drop, "DELETE FROM lesson WHERE book = ?1 AND lesson = ?2"));
    TRY(kept(s.books, "SELECT DISTINCT book FROM lesson ORDER BY book"));
    TRY(kept(s.lessons_of, "SELECT lesson FROM lesson WHERE book = ?1 ORDER BY lesson"));
    TRY(kept(s.note_find, "SELECT id FROM note_entry WHERE note = ?1"));
    TRY(kept(s.note_ids, "SELECT note FROM note_entry ORDER BY note"));
    TRY(kept(s.note_put, "INSERT INTO note_entry (note, target) VALUES (?1, ?2)"));
    TRY(kept(s.note_text_put, "INSERT INTO note_text (rowid, text) VALUES (?1, ?2)"));
    TRY(kept(s.note_drop, "DELETE FROM note_entry WHERE id = ?1"));
    TRY(kept(s.note_text_drop, "DELETE FROM note_text WHERE rowid = ?1"));
    // char(1) and char(2) enclose the matched words and '…' marks where text was cut off. query()
    // passes the result to snippet_markup() with these marks still in it.
    const std::string snippet = std::string("snippet(%1, %2, char(1), char(2), '…', ") + snippet_words + ")";
    // Takes the text by value because the same template serves three tables. Column -1 lets FTS5
    // choose the column to quote from, title or body; 0 names the first column.
    auto with = [](std::string text, std::string_view table, std::string_view column) {
        text.replace(text.find("%1"), 2, table);
        text.replace(text.find("%2"), 2, column);
        return text;
    };
    // query() reads these columns by position, so their order must change in both places at once.
    // FTS5 gives better matches a lower rank, hence the ascending order, and ?3 is the oldest row
    // allowed into the ranking.
    TRY(kept(s.find_lessons, "SELECT e.book, e.lesson, e.day, l.title, e.title, " +
                                 with(snippet, "lesson_text", "-1") +
                                 " FROM lesson_text JOIN lesson_entry e ON e.id = lesson_text.rowid"
                                 " LEFT JOIN lesson l ON l.book = e.book AND l.lesson = e.lesson"
                                 " WHERE lesson_text MATCH ?1 AND lesson_text.rowid >= ?3"
                                 " ORDER BY lesson_text.rank LIMIT ?2"));
    // The verse_text before MATCH is the hidden column FTS5 names after the table, which is why it
    // works beside the alias v. The LEFT JOIN keeps verses whose book has no name in bible_book.
    TRY(kept(s.find_verses, "SELECT v.book, b.name, v.chapter, v.verse, " + with(snippet, "verse_text", "0") +
                                " FROM verse_text v LEFT JOIN bible_book b ON b.id = v.book"
                                " WHERE verse_text MATCH ?1 AND v.rowid >= ?3 ORDER BY v.rank LIMIT ?2"));
    TRY(kept(s.find_notes, "SELECT e.note, e.target, " + with(snippet, "note_text", "0") +
                               " FROM note_text JOIN note_entry e ON e.id = note_text.rowid"
                               " WHERE note_text MATCH ?1 AND note_text.rowid >= ?3"
                               " ORDER BY note_text.rank LIMIT ?2"));
    // Finds the rowid of the match that stands ?2 places after the newest one. With ?2 = 499 that
    // is the 500th match from the end, or no row at all when there are fewer.
    for (auto [into, table] : {std::pair{&s.window_lessons, "lesson_text"}, std::pair{&s.window_verses, "verse_text"},
                               std::pair{&s.window_notes, "note_text"}})
        TRY(kept(*into, std::string("SELECT rowid FROM ") + table + " WHERE " + table +
                            " MATCH ?1 ORDER BY rowid DESC LIMIT 1 OFFSET ?2"));
    m_statements = std::move(statements);

    TRY_ASSIGN(stamp, db.prepare("SELECT key, value FROM meta WHERE key LIKE 'bible_%'"));
    BibleStamp read;
    int fields = 0;
    while (true) {
        TRY_ASSIGN(row, stamp.step());
        if (!row)
            break;
        const std::string_view key = stamp.text(0);
        const std::int64_t value = stamp.integer(1);
        // Size and inode are unsigned in the stamp but signed in SQLite; these casts undo the ones
        // in write_bible_stamp().
        if (key == "bible_size")
            read.size = static_cast<std::uint64_t>(value);
        else if (key == "bible_modified_ns")
            read.modified_ns = value;
        else if (key == "bible_inode")
            read.inode = static_cast<std::uint64_t>(value);
        else
            continue;
        ++fields;
    }
    // A stamp with a field missing counts as none, so bible_is_current() says no and the Bible is
    // due for indexing again.
    m_bible_stamp = fields == 3 ? std::optional<BibleStamp>(read) : std::nullopt;
    return {};
}

// Opens no transaction of its own: callers hold one, so that the three tables change together. A
// lesson that is not indexed simply removes nothing and succeeds.
Status SearchIndex::remove_lesson_rows(long long book, long long lesson)
{
    Statements& s = *m_statements;
    std::vector<std::int64_t> ids;
    {
        // The ids are collected before anything is deleted, so that no row is taken from under the
        // SELECT that is still walking the table.
        sqlite::Use use(s.entries_of);
        TRY(use->bind(1, static_cast<std::int64_t>(book)));
        TRY(use->bind(2, static_cast<std::int64_t>(lesson)));
        while (true) {
            TRY_ASSIGN(row, use->step());
            if (!row)
                break;
            ids.push_back(use->integer(0));
        }
    }
    for (std::int64_t id : ids) {
        // lesson_text knows neither book nor lesson, so its row can be reached only through the id
        // from lesson_entry. Dropping the entries alone would leave texts that nothing points to.
        sqlite::Use text(s.text_drop);
        TRY(text->bind(1, id));
        TRY(text->run());
        sqlite::Use entry(s.entry_drop);
        TRY(entry->bind(1, id));
        TRY(entry->run());
    }
    sqlite::Use use(s.lesson_drop);
    TRY(use->bind(1, static_cast<std::int64_t>(book)));
    TRY(use->bind(2, static_cast<std::int64_t>(lesson)));
    return use->run();
}

// Gives false when the stored hash shows the lesson unchanged, and true when it was written. A
// changed lesson is replaced whole, not day by day, because one hash covers the title and all the
// days.
Result<bool> SearchIndex::index_lesson(long long book, long long lesson, std::string_view title,
                                       const std::vector<LessonDay>& days)
{
    Statements& s = *m_statements;
    const std::int64_t hash = lesson_hash(title, days);
    {
        sqlite::Use use(s.lesson_hash);
        TRY(use->bind(1, static_cast<std::int64_t>(book)));
        TRY(use->bind(2, static_cast<std::int64_t>(lesson)));
        TRY_ASSIGN(row, use->step());
        if (row && use->integer(0) == hash)
            return false;
    }
    // The old rows go and the new ones come in one commit, so another connection sees either the
    // old lesson or the new one.
    TRY_ASSIGN(transaction, sqlite::Transaction::begin(*m_db));
    TRY(remove_lesson_rows(book, lesson));
    const std::string lesson_title = indexable_text(engine::plain_text(engine::parse_rich_text(title)));
    // Writes the entry first, since its new id becomes the rowid of the text.
    auto put = [&](int day, const std::string& entry_title, const std::string& body) -> Status {
        {
            sqlite::Use use(s.entry_put);
            TRY(use->bind(1, static_cast<std::int64_t>(book)));
            TRY(use->bind(2, static_cast<std::int64_t>(lesson)));
            TRY(use->bind(3, static_cast<std::int64_t>(day)));
            TRY(use->bind_unowned(4, entry_title));
            TRY(use->run());
        }
        sqlite::Use use(s.text_put);
        // Still the id from entry_put, as no other insert has run in between; a statement added
        // before this line could change it.
        TRY(use->bind(1, m_db->last_insert_rowid()));
        TRY(use->bind_unowned(2, entry_title));
        TRY(use->bind_unowned(3, body));
        return use->run();
    };
    // Day 0 has a title and no body. A lesson whose title comes out empty gets no such entry but
    // still gets its row in `lesson`.
    if (!lesson_title.empty())
        TRY(put(0, lesson_title, std::string()));
    for (const LessonDay& day : days) {
        const std::string day_title = body_text(day.title);
        const std::string body = body_text(day.body);
        // Tested after the markup is gone, so a day holding nothing but tags or line breaks makes
        // no entry.
        if (day_title.empty() && body.empty())
            continue;
        TRY(put(day.day, day_title, body));
    }
    {
        // Written even when no text was worth an entry. Otherwise the hash would not be found next
        // time and such a lesson would be written again on each call.
        sqlite::Use use(s.lesson_put);
        TRY(use->bind(1, static_cast<std::int64_t>(book)));
        TRY(use->bind(2, static_cast<std::int64_t>(lesson)));
        TRY(use->bind_unowned(3, lesson_title));
        TRY(use->bind(4, hash));
        TRY(use->run());
    }
    TRY(transaction.commit());
    return true;
}

Status SearchIndex::remove_lesson(long long book, long long lesson)
{
    TRY_ASSIGN(transaction, sqlite::Transaction::begin(*m_db));
    TRY(remove_lesson_rows(book, lesson));
    return transaction.commit();
}

// Collects the lesson numbers first and then removes them all in one commit, so the book does not
// stay behind in part.
Status SearchIndex::remove_book(long long book)
{
    TRY_ASSIGN(lessons, lessons_of(book));
    TRY_ASSIGN(transaction, sqlite::Transaction::begin(*m_db));
    for (long long lesson : lessons)
        TRY(remove_lesson_rows(book, lesson));
    return transaction.commit();
}

// Goes by the `lesson` table, so a book whose lessons had no text to index is listed as well.
Result<std::vector<long long>> SearchIndex::books()
{
    std::vector<long long> out;
    sqlite::Use use(m_statements->books);
    while (true) {
        TRY_ASSIGN(row, use->step());
        if (!row)
            return out;
        out.push_back(use->integer(0));
    }
}

Result<std::vector<long long>> SearchIndex::lessons_of(long long book)
{
    std::vector<long long> out;
    sqlite::Use use(m_statements->lessons_of);
    TRY(use->bind(1, static_cast<std::int64_t>(book)));
    while (true) {
        TRY_ASSIGN(row, use->step());
        if (!row)
            return out;
        out.push_back(use->integer(0));
    }
}

// Replaces the stored stamp, or just clears it when given none. It belongs inside the caller's
// transaction and leaves m_bible_stamp alone, which the callers update once their commit has
// succeeded.
Status SearchIndex::write_bible_stamp(const std::optional<BibleStamp>& stamp)
{
    TRY(m_db->exec("DELETE FROM meta WHERE key LIKE 'bible_%'", "Bible stamp"));
    if (stamp) {
        TRY_ASSIGN(put, m_db->prepare("INSERT INTO meta (key, value) VALUES (?1, ?2)"));
        const std::pair<const char*, std::int64_t> fields[] = {
            {"bible_size", static_cast<std::int64_t>(stamp->size)},
            {"bible_modified_ns", stamp->modified_ns},
            {"bible_inode", static_cast<std::int64_t>(stamp->inode)},
        };
        for (const auto& [key, value] : fields) {
            TRY(put.bind(1, std::string_view(key)));
            TRY(put.bind(2, value));
            TRY(put.run());
            // SQLite refuses new values for a statement that has run and has not been reset.
            put.reset();
        }
    }
    return {};
}

// Verses, names and stamp go in one commit. The stamp in memory is cleared after it, so a failure
// leaves memory and file in agreement.
Status SearchIndex::remove_bible()
{
    TRY_ASSIGN(transaction, sqlite::Transaction::begin(*m_db));
    TRY(m_db->exec("DELETE FROM verse_text; DELETE FROM bible_book", "Bible"));
    TRY(write_bible_stamp(std::nullopt));
    TRY(transaction.commit());
    m_bible_stamp.reset();
    return {};
}

// Replaces the indexed Bible with the one in `bible`: clear, copy the names, copy the verses,
// write the stamp. The steps are separate commits, so searches meanwhile may find only part of the
// verses.
Status SearchIndex::index_bible(const fs::path& bible, const std::function<void(double)>& progress,
                                const std::function<bool()>& stopping)
{
    // The stamp is taken before the file is read: should it be replaced meanwhile, the stamp is
    // the old file's and the next look finds the index out of date.
    const std::optional<BibleStamp> stamp = BibleStamp::of(bible);
    if (!stamp)
        return make_error("search index: no Bible database at " + bible.string());
    TRY_ASSIGN(source, Kestrum::open_bible_file(bible, sqlite::OpenMode::ReadOnly,
                                                 "Bible database '" + bible.string() + "'"));
    // Passing `stopping` here lets a stop reach a statement that is still running, not just the
    // gaps between batches. At about ten steps a verse, the limit leaves room for some two million
    // verses.
    source.limit_work({.per_run = bible_steps}, stopping);

    // Done once the new file has been opened, so a missing or unreadable Bible leaves the one
    // already indexed in place.
    TRY(remove_bible());
    std::int64_t total = 0;
    {
        // Needed for the progress only; the copying itself runs until the rows end.
        TRY_ASSIGN(count, source.prepare("SELECT count(*) FROM verse"));
        TRY_ASSIGN(row, count.step());
        total = row ? count.integer(0) : 0;
    }
    {
        TRY_ASSIGN(transaction, sqlite::Transaction::begin(*m_db));
        TRY_ASSIGN(names, source.prepare("SELECT id, name FROM book"));
        TRY_ASSIGN(put, m_db->prepare("INSERT OR REPLACE INTO bible_book (id, name) VALUES (?1, ?2)"));
        while (true) {
            TRY_ASSIGN(row, names.step());
            if (!row)
                break;
            TRY(put.bind(1, names.integer(0)));
            TRY(put.bind(2, indexable_text(names.text(1))));
            TRY(put.run());
            put.reset();
        }
        TRY(transaction.commit());
    }

    // Whatever was indexed of a file that fails or is stopped half way is taken out again, so
    // that no Bible stays half indexed under no stamp.
    Status filled = fill_verses(source, total, progress, stopping);
    // The result of the clean-up is dropped so that the caller gets the failure that caused it.
    if (!filled) {
        (void)remove_bible();
        return filled;
    }
    // The stamp comes last. If the app ends before this commit, the verses have no stamp, the
    // Bible does not count as current, and the next indexing begins by clearing them.
    TRY_ASSIGN(transaction, sqlite::Transaction::begin(*m_db));
    TRY(write_bible_stamp(stamp));
    TRY(transaction.commit());
    m_bible_stamp = stamp;
    return {};
}

// Copies the verses in file order, which makes the rowids rise with it. The window in query()
// takes the highest rowids and so depends on this order.
Status SearchIndex::fill_verses(sqlite::Database& source, std::int64_t total, const std::function<void(double)>& progress,
                                const std::function<bool()>& stopping)
{
    // A file without verse numbers counts the verses of each chapter in the order it keeps them,
    // which is the order the chapter view shows them in.
    auto numbered = source.prepare("SELECT book_id, chapter, verse, text FROM verse ORDER BY rowid");
    // A failure for any other reason than the missing column makes the second statement fail as
    // well, and that error is the one returned.
    const bool counted = !numbered;
    if (counted)
        numbered = source.prepare("SELECT book_id, chapter, 0, text FROM verse ORDER BY rowid");
    TRY_ASSIGN(verses, std::move(numbered));
    // Verses seen so far by book and chapter. Rows of chapters 1, 1, 2 of one book are numbered 1,
    // 2, 1.
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> counts;
    TRY_ASSIGN(put, m_db->prepare("INSERT INTO verse_text (text, book, chapter, verse) VALUES (?1, ?2, ?3, ?4)"));
    std::int64_t done = 0;
    std::string text;
    // 9000 verses make batches of 4000, 4000 and 1000, with progress 0.44, 0.89 and 1. The end is
    // noticed when a step yields no row, so exactly 8000 verses take a third, empty batch.
    for (bool more = true; more;) {
        // Asked between transactions. The batches committed by then are still in the index when
        // this returns, and index_bible() takes them out.
        if (stopping && stopping())
            return make_error("search index: the Bible's indexing was stopped");
        TRY_ASSIGN(transaction, sqlite::Transaction::begin(*m_db));
        for (int n = 0; n < verses_per_batch; ++n) {
            // This statement runs on the source's connection, so it stays open across the commits
            // made on the index.
            TRY_ASSIGN(row, verses.step());
            if (!row) {
                more = false;
                break;
            }
            text = indexable_text(verses.text(3));
            TRY(put.bind_unowned(1, text));
            TRY(put.bind(2, verses.integer(0)));
            TRY(put.bind(3, verses.integer(1)));
            TRY(put.bind(4, counted ? ++counts[{verses.integer(0), verses.integer(1)}] : verses.integer(2)));
            TRY(put.run());
            put.reset();
            ++done;
        }
        TRY(transaction.commit());
        // Reported after the commit, so it counts stored verses. A total of 0 is reported as 1
        // instead of being divided by, and the minimum holds the value at 1 if more rows come than
        // were counted.
        if (progress)
            progress(total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 1.0);
    }
    return {};
}

// The first test matters when nothing is indexed and the file is missing: both stamps are then
// nullopt and would compare equal.
bool SearchIndex::bible_is_current(const fs::path& bible) const
{
    return m_bible_stamp && BibleStamp::of(bible) == m_bible_stamp;
}

// Replaces the note by removing it and inserting it anew under a new row id, all in one commit. An
// id not seen before takes the same path, as there is then nothing to remove.
Status SearchIndex::index_note(std::string_view id, std::string_view target, std::string_view text)
{
    Statements& s = *m_statements;
    TRY_ASSIGN(transaction, sqlite::Transaction::begin(*m_db));
    TRY(remove_note(id));
    {
        sqlite::Use use(s.note_put);
        TRY(use->bind_unowned(1, id));
        TRY(use->bind_unowned(2, target));
        TRY(use->run());
    }
    const std::string plain = indexable_text(text);
    sqlite::Use use(s.note_text_put);
    // The id note_put has just made, which ties the text to its entry; no other insert may come
    // between the two.
    TRY(use->bind(1, m_db->last_insert_rowid()));
    TRY(use->bind_unowned(2, plain));
    TRY(use->run());
    return transaction.commit();
}

Result<std::vector<std::string>> SearchIndex::note_ids()
{
    std::vector<std::string> out;
    sqlite::Use use(m_statements->note_ids);
    while (true) {
        TRY_ASSIGN(row, use->step());
        if (!row)
            return out;
        out.emplace_back(use->text(0));
    }
}

// Starts no transaction, because index_note() calls it inside its own and SQLite does not nest
// them. An unknown id counts as success.
Status SearchIndex::remove_note(std::string_view id)
{
    Statements& s = *m_statements;
    std::optional<std::int64_t> row_id;
    {
        sqlite::Use use(s.note_find);
        TRY(use->bind_unowned(1, id));
        TRY_ASSIGN(row, use->step());
        if (row)
            row_id = use->integer(0);
    }
    if (!row_id)
        return {};
    {
        // The text goes by the row id looked up above, since note_text does not hold the note's
        // own id.
        sqlite::Use use(s.note_text_drop);
        TRY(use->bind(1, *row_id));
        TRY(use->run());
    }
    sqlite::Use use(s.note_drop);
    TRY(use->bind(1, *row_id));
    return use->run();
}

// Searches the three groups one after another with the same match expression, each with its own
// limit. A failure in one gives up the whole query, so callers do not get results with a group
// silently left out.
Result<Results> SearchIndex::query(std::string_view typed, const Limits& limits)
{
    Results results;
    const std::string match = full_text_query(typed);
    // Typed text that yields no expression gives empty results without touching the database.
    if (match.empty())
        return results;
    Statements& s = *m_statements;
    // Runs one group in two steps: find the oldest row that may be ranked, then rank from there on
    // and hand each row to `read`. A limit of 0 skips both.
    auto run = [&](sqlite::Statement& statement, sqlite::Statement& window, std::size_t limit,
                   auto&& read) -> Status {
        if (limit == 0)
            return {};
        // Stays at the lowest possible rowid when there are fewer than 500 matches, so that all of
        // them are ranked.
        std::int64_t first_row = std::numeric_limits<std::int64_t>::min();
        {
            sqlite::Use use(window);
            TRY(use->bind_unowned(1, match));
            // The offset counts from 0, so 499 lands on the 500th newest match. Of 1200 matches
            // the newest 500 are ranked and the other 700 left out, and `limit` then picks from
            // those 500.
            TRY(use->bind(2, ranked_window - 1));
            TRY_ASSIGN(row, use->step());
            if (row)
                first_row = use->integer(0);
        }
        sqlite::Use use(statement);
        TRY(use->bind_unowned(1, match));
        TRY(use->bind(2, static_cast<std::int64_t>(limit)));
        TRY(use->bind(3, first_row));
        while (true) {
            TRY_ASSIGN(row, use->step());
            if (!row)
                return {};
            read(*use);
        }
    };
    // The texts are copied into strings because the row's own are good only until the next step.
    // The positions follow the column order of find_lessons.
    TRY(run(s.find_lessons, s.window_lessons, limits.lessons, [&](sqlite::Statement& row) {
        results.lessons.push_back(LessonHit{row.integer(0), row.integer(1), static_cast<int>(row.integer(2)),
                                            std::string(row.text(3)), std::string(row.text(4)),
                                            snippet_markup(row.text(5))});
    }));
    TRY(run(s.find_verses, s.window_verses, limits.bible, [&](sqlite::Statement& row) {
        results.bible.push_back(VerseHit{row.integer(0), std::string(row.text(1)), static_cast<int>(row.integer(2)),
                                         static_cast<int>(row.integer(3)), snippet_markup(row.text(4))});
    }));
    TRY(run(s.find_notes, s.window_notes, limits.notes, [&](sqlite::Statement& row) {
        results.notes.push_back(NoteHit{std::string(row.text(0)), std::string(row.text(1)), snippet_markup(row.text(2))});
    }));
    return results;
}

} // namespace orv::app::search
