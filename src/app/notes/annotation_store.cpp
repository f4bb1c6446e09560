/*
 * Keeps the annotations in one SQLite file, turning records into rows and back. open() checks the
 * file, moves a damaged one aside and starts afresh, and reopens one of a newer schema for
 * reading; otherwise it sets up the connection, brings the tables to the current version and
 * prepares the statements, in that order. load() reads the tables into memory, leaving out rows it
 * cannot understand, and write() runs a batch of changes through the prepared statements in one
 * transaction. Errors travel back as Result or Status values, which the TRY macros return early.
 */
#include "app/notes/annotation_store.h"

#include "engine/log.h"
#include "platform/files/partial_file.h"
#include "platform/sqlite/database.h"

#include <array>
#include <system_error>

namespace orv::app::notes {

namespace sql = platform::sqlite;

namespace {

// The schema, one step per version: step N brings a file of version N-1 to version N. A step is
// never changed once released; a new version adds a step.
constexpr std::array<std::string_view, AnnotationStore::schema_version> migrations{
    // 1: the records and the reading progress.
    R"sql(
CREATE TABLE highlights (
    id TEXT PRIMARY KEY,
    place TEXT NOT NULL,
    range_begin INTEGER NOT NULL,
    range_end INTEGER NOT NULL,
    quote TEXT NOT NULL,
    prefix TEXT NOT NULL,
    suffix TEXT NOT NULL,
    colour TEXT NOT NULL,
    note TEXT NOT NULL,
    created TEXT NOT NULL,
    updated TEXT NOT NULL
);
CREATE INDEX highlights_by_place ON highlights (place);
CREATE TABLE day_notes (
    place TEXT PRIMARY KEY,
    text TEXT NOT NULL,
    updated TEXT NOT NULL
);
CREATE TABLE bookmarks (
    id TEXT PRIMARY KEY,
    place TEXT NOT NULL,
    spot_kind TEXT NOT NULL,
    spot INTEGER NOT NULL,
    created TEXT NOT NULL
);
CREATE TABLE last_read (
    only INTEGER PRIMARY KEY CHECK (only = 1),
    place TEXT NOT NULL,
    spot_kind TEXT NOT NULL,
    spot INTEGER NOT NULL,
    updated TEXT NOT NULL
);
CREATE TABLE days_read (
    place TEXT PRIMARY KEY,
    read_at TEXT NOT NULL
);
)sql",
    // 2: whether a highlight's text was found the last time its place was read.
    R"sql(
ALTER TABLE highlights ADD COLUMN orphaned INTEGER NOT NULL DEFAULT 0;
)sql",
};

// Failures that mean the file itself is damaged, as opposed to held, read-only or unreachable.
bool damaged(const sql::Database& db)
{
    // Reads the connection's latest failure, so it has to be asked right after the call that
    // failed.
    const auto failure = db.last_failure();
    return failure == sql::Failure::Corrupt || failure == sql::Failure::NotADatabase;
}

// SQLite keeps this number in the file and starts it at 0, so a newly created file counts as
// version 0 and goes through the migrations from the first.
Result<std::int64_t> user_version(sql::Database& db)
{
    TRY_ASSIGN(statement, db.prepare("PRAGMA user_version"));
    TRY_ASSIGN(row, statement.step());
    if (!row)
        return make_error(db.label() + ": no schema version");
    return statement.integer(0);
}

std::string text_of(const sql::Statement& s, int column) { return std::string(s.text(column)); }

} // namespace

// The connection and what depends on it. A writable store has its statements prepared and no
// refusal; a read-only one has a refusal and empty statements.
struct AnnotationStore::Impl {
    // Declared before the statements, so destroyed after them: a prepared statement must not
    // outlive its connection.
    sql::Database db;
    std::string refusal;
    std::vector<std::filesystem::path> set_aside;
    // Kept for the life of the connection: one per kind of change.
    sql::Statement put_highlight, put_day_note, put_bookmark, put_last_read, put_day_read;
    sql::Statement remove_highlight, remove_bookmark, remove_day_read;

    explicit Impl(sql::Database database) : db(std::move(database)) {}

    // Called after the migrations, since SQLite checks table and column names while preparing. The
    // statements reach the members once all are prepared, so a failure leaves no partial set.
    Status prepare_writes()
    {
        const auto kept = sql::Database::Reuse::Kept;
        // One statement serves a new row and a later version of it, and running it twice leaves
        // the same row. A replaced row is built anew, so the columns must all be listed: orphaned,
        // if left out, would fall back to its default of 0.
        TRY_ASSIGN(h, db.prepare("INSERT OR REPLACE INTO highlights (id, place, range_begin, range_end, quote, prefix, "
                                 "suffix, colour, note, created, updated, orphaned) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                                 kept));
        TRY_ASSIGN(n, db.prepare("INSERT OR REPLACE INTO day_notes (place, text, updated) VALUES (?1, ?2, ?3)", kept));
        TRY_ASSIGN(b, db.prepare("INSERT OR REPLACE INTO bookmarks (id, place, spot_kind, spot, created) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5)",
                                 kept));
        // The fixed 1 satisfies the table's CHECK and makes each write replace the single row.
        TRY_ASSIGN(l, db.prepare("INSERT OR REPLACE INTO last_read (only, place, spot_kind, spot, updated) "
                                 "VALUES (1, ?1, ?2, ?3, ?4)",
                                 kept));
        TRY_ASSIGN(d, db.prepare("INSERT OR REPLACE INTO days_read (place, read_at) VALUES (?1, ?2)", kept));
        // Deleting an id that has no row succeeds and changes nothing, so a removal can be
        // repeated.
        TRY_ASSIGN(rh, db.prepare("DELETE FROM highlights WHERE id = ?1", kept));
        TRY_ASSIGN(rb, db.prepare("DELETE FROM bookmarks WHERE id = ?1", kept));
        TRY_ASSIGN(rd, db.prepare("DELETE FROM days_read WHERE place = ?1", kept));
        put_highlight = std::move(h);
        put_day_note = std::move(n);
        put_bookmark = std::move(b);
        put_last_read = std::move(l);
        put_day_read = std::move(d);
        remove_highlight = std::move(rh);
        remove_bookmark = std::move(rb);
        remove_day_read = std::move(rd);
        return {};
    }

    // Picks the statement by the kind of change. It opens no transaction; write() holds one around
    // the batch.
    Status write_one(const Change& change)
    {
        // There is no catch-all overload, so a new kind added to Change does not compile until it
        // is handled here.
        struct Visitor {
            Impl& s;
            Status operator()(const Highlight& h)
            {
                // The numbers below must match ?1 to ?12 in prepare_writes().
                sql::Use u(s.put_highlight);
                TRY(u->bind(1, h.id));
                TRY(u->bind(2, h.place.key()));
                // Offsets are unsigned in memory but signed 64-bit integers in SQLite; load()
                // refuses negative ones on the way back.
                TRY(u->bind(3, static_cast<std::int64_t>(h.range.begin)));
                TRY(u->bind(4, static_cast<std::int64_t>(h.range.end)));
                TRY(u->bind(5, h.quote));
                TRY(u->bind(6, h.prefix));
                TRY(u->bind(7, h.suffix));
                // Stored by name, which colour_named() turns back in load(), so the file does not
                // depend on the order of the enum.
                TRY(u->bind(8, colour_name(h.colour)));
                TRY(u->bind(9, h.note));
                TRY(u->bind(10, timestamp_text(h.created)));
                TRY(u->bind(11, timestamp_text(h.updated)));
                TRY(u->bind(12, std::int64_t{h.orphaned ? 1 : 0}));
                return u->run();
            }
            // A note the reader empties comes through here too, as a row with no text: no kind of
            // change deletes a day note.
            Status operator()(const DayNote& n)
            {
                sql::Use u(s.put_day_note);
                TRY(u->bind(1, n.place.key()));
                TRY(u->bind(2, n.text));
                TRY(u->bind(3, timestamp_text(n.updated)));
                return u->run();
            }
            Status operator()(const Bookmark& b)
            {
                sql::Use u(s.put_bookmark);
                TRY(u->bind(1, b.id));
                TRY(u->bind(2, b.place.key()));
                TRY(u->bind(3, spot_kind_name(b.spot.kind)));
                TRY(u->bind(4, b.spot.value));
                TRY(u->bind(5, timestamp_text(b.created)));
                return u->run();
            }
            Status operator()(const LastRead& r)
            {
                sql::Use u(s.put_last_read);
                TRY(u->bind(1, r.place.key()));
                TRY(u->bind(2, spot_kind_name(r.spot.kind)));
                TRY(u->bind(3, r.spot.value));
                TRY(u->bind(4, timestamp_text(r.updated)));
                return u->run();
            }
            Status operator()(const DayRead& d)
            {
                sql::Use u(s.put_day_read);
                TRY(u->bind(1, d.place.key()));
                TRY(u->bind(2, timestamp_text(d.when)));
                return u->run();
            }
            Status operator()(const RemoveHighlight& r)
            {
                sql::Use u(s.remove_highlight);
                TRY(u->bind(1, r.id));
                return u->run();
            }
            Status operator()(const RemoveBookmark& r)
            {
                sql::Use u(s.remove_bookmark);
                TRY(u->bind(1, r.id));
                return u->run();
            }
            Status operator()(const RemoveDayRead& r)
            {
                sql::Use u(s.remove_day_read);
                TRY(u->bind(1, r.place.key()));
                return u->run();
            }
        };
        return std::visit(Visitor{*this}, change);
    }
};

namespace {

// What opening the file found.
enum class Found { Usable, Damaged };

// db is filled when found is Usable, damage when it is Damaged; version counts in the first case.
struct Opened {
    Found found = Found::Usable;
    std::optional<sql::Database> db;
    std::string damage;
    std::int64_t version = 0;
};

// Opens the file and checks that SQLite can read it and finds nothing wrong in it.
Result<Opened> open_checked(const std::filesystem::path& file)
{
    const std::string label = "annotations file '" + file.string() + "'";
    TRY_ASSIGN(db, sql::Database::open(file, sql::OpenMode::ReadWriteCreate, label));
    // While another connection holds a lock, SQLite keeps trying for up to five seconds before the
    // call fails as busy.
    db.set_busy_timeout(std::chrono::seconds(5));
    Opened opened;
    // SQLite does not read the file's content on opening, so this first query is where a file that
    // is no database shows itself.
    auto version = user_version(db);
    if (!version) {
        // A file that is merely held or unreachable gives an error and stays where it is; taking
        // this for damage would put a good file aside.
        if (!damaged(db))
            return std::move(version).take_error();
        opened.found = Found::Damaged;
        opened.damage = version.error();
        // db is destroyed on return, which closes the connection before the caller renames the
        // file.
        return opened;
    }
    // Three outcomes: "ok"; another text, which is damage although the call succeeded; or a failed
    // call, which is damage if damaged() says so and a plain error if not.
    auto check = db.integrity_check(sql::Database::Thoroughness::Quick);
    if (!check || *check != "ok") {
        if (!check && !damaged(db))
            return std::move(check).take_error();
        opened.found = Found::Damaged;
        opened.damage = check ? label + ": " + *check : check.error();
        return opened;
    }
    opened.version = *version;
    opened.db.emplace(std::move(db));
    return opened;
}

// Moves the damaged file and whatever SQLite keeps beside it out of the way, never deleting any.
Result<std::vector<std::filesystem::path>> set_aside_damaged(const std::filesystem::path& file)
{
    std::vector<std::filesystem::path> moved;
    // The log files go with the database they belong to. Left behind, they would lie beside the
    // new file of the same name, where SQLite looks for its own.
    for (const char* companion : {"", "-wal", "-shm", "-journal"}) {
        auto path = file;
        path += companion;
        std::error_code ec;
        // symlink_status() looks at the link and not its target, so a link that points nowhere is
        // moved as well. A missing companion is normal and is passed over.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            continue;
        TRY_ASSIGN(aside, platform::set_aside(path));
        moved.push_back(std::move(aside));
    }
    return moved;
}

Status migrate(sql::Database& db, std::int64_t from)
{
    TRY_ASSIGN(transaction, sql::Transaction::begin(db));
    // Step N sits at index N-1, so the loop starts at the file's own version: from 0 it runs them
    // all, from 1 it begins with migrations[1], which adds orphaned.
    for (auto version = from; version < AnnotationStore::schema_version; ++version)
        TRY(db.exec(migrations[static_cast<std::size_t>(version)],
                    "schema step to version " + std::to_string(version + 1)));
    // Written in the same transaction as the steps. New tables under an old number would make the
    // next start repeat a CREATE TABLE and fail.
    TRY(db.exec("PRAGMA user_version = " + std::to_string(AnnotationStore::schema_version)));
    return transaction.commit();
}

} // namespace

AnnotationStore::AnnotationStore(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs that to destroy it. A
// moved-from store has no Impl, so it may be assigned to or destroyed but not asked anything.
AnnotationStore::AnnotationStore(AnnotationStore&&) noexcept = default;
AnnotationStore& AnnotationStore::operator=(AnnotationStore&&) noexcept = default;
AnnotationStore::~AnnotationStore() = default;

// The refusal text doubles as the flag: open() sets it for a file of a newer schema and nowhere
// else.
bool AnnotationStore::read_only() const { return !m_impl->refusal.empty(); }
const std::string& AnnotationStore::refusal() const { return m_impl->refusal; }
const std::vector<std::filesystem::path>& AnnotationStore::set_aside() const { return m_impl->set_aside; }

Result<AnnotationStore> AnnotationStore::open(const std::filesystem::path& data_folder)
{
    std::error_code ec;
    std::filesystem::create_directories(data_folder, ec);
    if (ec)
        return make_error("cannot create the data folder '" + data_folder.string() + "': " + ec.message());
    const auto file = file_in(data_folder);

    // An error means the file could not be judged and ends the opening; damage comes back as a
    // value and is dealt with below.
    TRY_ASSIGN(opened, open_checked(file));
    std::vector<std::filesystem::path> moved;
    if (opened.found == Found::Damaged) {
        auto aside = set_aside_damaged(file);
        if (!aside)
            return make_error(opened.damage + "; it could not be set aside: " + aside.error());
        moved = std::move(aside).value();
        std::string names;
        for (const auto& m : moved)
            names += (names.empty() ? "" : ", ") + m.filename().string();
        engine::log().error("The annotations file was damaged (" + opened.damage + "); it is kept as " + names +
                            " and a new one is started.");
        // The old name is free now, so this creates an empty file at version 0 for the migrations
        // to fill. It is tried once: damage in the new file is returned as an error.
        TRY_ASSIGN(fresh, open_checked(file));
        if (fresh.found == Found::Damaged)
            return make_error(fresh.damage);
        opened = std::move(fresh);
    }

    // opened.db holds a connection here: the damaged case has either returned or been replaced by
    // a usable file.
    auto impl = std::make_unique<Impl>(std::move(*opened.db));
    impl->set_aside = std::move(moved);
    sql::Database& db = impl->db;
    if (opened.version > schema_version) {
        // Reopened read-only, so that not even a checkpoint of its log touches the file.
        {
            // The writable connection is closed first.
            [[maybe_unused]] auto closing = std::move(impl->db);
        }
        TRY_ASSIGN(reader, sql::Database::open(file, sql::OpenMode::ReadOnly, "annotations file '" + file.string() + "'"));
        impl->db = std::move(reader);
        // This makes read_only() true. The function returns before prepare_writes(), so the
        // statements stay empty and write() relies on this text to turn back before using them.
        impl->refusal = "O arquivo de anotações foi gravado por uma versão mais nova do Orvessa (esquema " +
                        std::to_string(opened.version) + "; esta versão conhece até o " +
                        std::to_string(schema_version) + "). Ele foi aberto só para leitura e não será alterado.";
        engine::log().warning("annotations file '" + file.string() + "' has schema version " +
                              std::to_string(opened.version) + ", newer than " + std::to_string(schema_version) +
                              "; opened read-only");
        return AnnotationStore(std::move(impl));
    }

    // Comes before migrate() because SQLite does not switch to or from this mode inside a
    // transaction.
    TRY(db.exec("PRAGMA journal_mode = WAL", "cannot switch to write-ahead logging"));
    // Makes SQLite flush the log to the disk at each commit, so that a change reported as saved
    // outlasts a power cut. It belongs to the connection, not the file, and so is set at each
    // writable opening.
    TRY(db.exec("PRAGMA synchronous = FULL"));
    TRY(db.exec("PRAGMA foreign_keys = ON"));
    if (opened.version < schema_version)
        TRY(migrate(db, opened.version));
    TRY(impl->prepare_writes());
    return AnnotationStore(std::move(impl));
}

Result<Annotations> AnnotationStore::load()
{
    sql::Database& db = m_impl->db;
    Annotations all;
    // A malformed row costs that row alone: it is logged and left out of memory, but stays in the
    // file. A query or step that fails ends the whole load with its error.
    const auto skip = [&](std::string_view table, const Error& why) {
        engine::log().warning(db.label() + ": a row of " + std::string(table) + " is skipped: " + why.text);
    };

    {
        // Columns are read by their position in this list, counted from 0, whereas bound
        // parameters count from 1. A column inserted in the middle shifts the numbers below.
        TRY_ASSIGN(s, db.prepare("SELECT id, place, range_begin, range_end, quote, prefix, suffix, colour, note, "
                                 "created, updated, orphaned FROM highlights"));
        while (true) {
            TRY_ASSIGN(row, s.step());
            if (!row)
                break;
            auto place = parse_place_key(s.text(1));
            auto colour = colour_named(s.text(7));
            auto created = timestamp_of(s.text(9));
            auto updated = timestamp_of(s.text(10));
            // Kept signed until checked: a stored -1 cast to size_t would become an enormous
            // offset. An empty range, with end equal to begin, is accepted.
            const auto begin = s.integer(2), end = s.integer(3);
            if (!place || !colour || !created || !updated || begin < 0 || end < begin) {
                skip("highlights", place ? make_error("highlight " + text_of(s, 0) + " is malformed")
                                         : place.take_error());
                continue;
            }
            // The values follow the order of Highlight's fields; two swapped texts or times would
            // still compile.
            Highlight h{text_of(s, 0),
                        *place,
                        {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)},
                        text_of(s, 4),
                        text_of(s, 5),
                        text_of(s, 6),
                        *colour,
                        text_of(s, 8),
                        *created,
                        *updated,
                        s.integer(11) != 0};
            all.highlights.emplace(h.id, std::move(h));
        }
    }
    {
        TRY_ASSIGN(s, db.prepare("SELECT place, text, updated FROM day_notes"));
        while (true) {
            TRY_ASSIGN(row, s.step());
            if (!row)
                break;
            auto place = parse_place_key(s.text(0));
            auto updated = timestamp_of(s.text(2));
            if (!place || !updated) {
                skip("day_notes", place ? updated.take_error() : place.take_error());
                continue;
            }
            all.day_notes.emplace(*place, DayNote{*place, text_of(s, 1), *updated});
        }
    }
    {
        TRY_ASSIGN(s, db.prepare("SELECT id, place, spot_kind, spot, created FROM bookmarks"));
        while (true) {
            TRY_ASSIGN(row, s.step());
            if (!row)
                break;
            auto place = parse_place_key(s.text(1));
            auto kind = spot_kind_named(s.text(2));
            auto created = timestamp_of(s.text(4));
            if (!place || !kind || !created) {
                skip("bookmarks", place ? make_error("bookmark " + text_of(s, 0) + " is malformed") : place.take_error());
                continue;
            }
            Bookmark b{text_of(s, 0), *place, Spot{*kind, s.integer(3)}, *created};
            all.bookmarks.emplace(b.id, std::move(b));
        }
    }
    {
        TRY_ASSIGN(s, db.prepare("SELECT place, spot_kind, spot, updated FROM last_read"));
        // One step is enough, as the table holds at most one row. With no row, or a malformed one,
        // last_read stays empty.
        TRY_ASSIGN(row, s.step());
        if (row) {
            auto place = parse_place_key(s.text(0));
            auto kind = spot_kind_named(s.text(1));
            auto updated = timestamp_of(s.text(3));
            if (place && kind && updated)
                all.last_read = LastRead{*place, Spot{*kind, s.integer(2)}, *updated};
            else
                skip("last_read", make_error("the last place read is malformed"));
        }
    }
    {
        TRY_ASSIGN(s, db.prepare("SELECT place, read_at FROM days_read"));
        while (true) {
            TRY_ASSIGN(row, s.step());
            if (!row)
                break;
            auto place = parse_place_key(s.text(0));
            auto when = timestamp_of(s.text(1));
            // A mark whose time cannot be read is dropped as well, and the day then counts as
            // unread.
            if (!place || !when) {
                skip("days_read", place ? when.take_error() : place.take_error());
                continue;
            }
            all.days_read.emplace(*place, DayRead{*place, *when});
        }
    }
    return all;
}

Status AnnotationStore::write(std::span<const Change> changes)
{
    // Asked before the empty case, so a read-only store refuses even an empty batch.
    if (read_only())
        return make_error(m_impl->refusal);
    if (changes.empty())
        return {};
    // The batch is committed whole or not at all, since a change that fails returns before
    // commit(). The service depends on this when it queues the same batch again after an error.
    TRY_ASSIGN(transaction, sql::Transaction::begin(m_impl->db));
    // The order given is kept, because a later change may undo an earlier one: a highlight added
    // and then removed in one batch must end without a row.
    for (const auto& change : changes)
        TRY(m_impl->write_one(change));
    return transaction.commit();
}

Result<std::string> AnnotationStore::integrity_check()
{
    // The thorough check, where opening uses the quick one. A successful Result says that the
    // check ran; the file is sound if the text is "ok".
    return m_impl->db.integrity_check(sql::Database::Thoroughness::Full);
}

} // namespace orv::app::notes
