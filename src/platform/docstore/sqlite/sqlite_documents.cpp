#include "platform/docstore/sqlite/sqlite_documents.h"

#include "platform/docstore/codec.h"
#include "platform/docstore/limits.h"
#include "platform/docstore/merge.h"
#include "platform/sqlite/database.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <array>
#include <system_error>

namespace orv::platform::docs {

namespace {

constexpr int schema_version = 1;

// Ranks from type_rank() at and above this one (arrays, maps) have no single index value; a
// query that must order them falls back to sorting in memory.
constexpr int first_unindexed_rank = 5;

constexpr const char* schema_sql = R"sql(
CREATE TABLE documents(
  doc INTEGER PRIMARY KEY,
  collection TEXT NOT NULL,
  id TEXT NOT NULL,
  body BLOB NOT NULL,
  UNIQUE(collection, id));
CREATE TABLE field_index(
  doc INTEGER NOT NULL,
  collection TEXT NOT NULL,
  field TEXT NOT NULL,
  rank INTEGER NOT NULL,
  value,
  nanos INTEGER NOT NULL,
  id TEXT NOT NULL);
CREATE INDEX field_order ON field_index(collection, field, rank, value, nanos, id, doc);
CREATE INDEX field_doc ON field_index(doc);
PRAGMA user_version = 1;
)sql";

// The ordered scans. Direction cannot be a bound parameter, so each direction has its own text.
std::string ordered_sql(bool filtered, bool descending)
{
    const char* d = descending ? " DESC" : "";
    std::string sql = "SELECT f.id, d.body FROM field_index f JOIN documents d ON d.doc = f.doc "
                      "WHERE f.collection = ?1 AND f.field = ?2";
    if (filtered)
        sql += " AND f.rank = ?3 AND (f.value, f.nanos) > (?4, ?5)";
    sql += std::string(" ORDER BY f.rank") + d + ", f.value" + d + ", f.nanos" + d + ", f.id" + d + " LIMIT ?6";
    return sql;
}

} // namespace

struct SqliteDocuments::Impl {
    std::filesystem::path file;
    sqlite::Database db;
    sqlite::Statement select_document;
    sqlite::Statement select_collection;
    sqlite::Statement upsert_document;
    sqlite::Statement delete_document;
    sqlite::Statement delete_fields;
    sqlite::Statement insert_field;
    sqlite::Statement unindexed_exists;
    sqlite::Statement data_version;
    // [filtered][descending]
    std::array<std::array<sqlite::Statement, 2>, 2> ordered;

    // Why the store cannot be written ("the folder '…' is read-only"); empty when it can.
    std::string read_only;

    Impl(std::filesystem::path f, sqlite::Database d) : file(std::move(f)), db(std::move(d)) {}

    // Refuses a write to a store that cannot take one, before SQLite is asked.
    Status writable(const std::string& what) const
    {
        if (read_only.empty())
            return {};
        return make_error(db.label() + ": cannot write " + what + ": " + read_only);
    }

    Error damaged(const DocumentPath& path, const Error& why) const
    {
        return make_error(db.label() + ": document '" + path.text() + "': " + why.text);
    }

    Status prepare_all()
    {
        struct Item {
            sqlite::Statement* statement;
            std::string sql;
        };
        const Item items[] = {
            {&select_document, "SELECT doc, body FROM documents WHERE collection = ?1 AND id = ?2"},
            {&select_collection, "SELECT id, body FROM documents WHERE collection = ?1 ORDER BY id"},
            {&upsert_document, "INSERT INTO documents(collection, id, body) VALUES(?1, ?2, ?3) "
                               "ON CONFLICT(collection, id) DO UPDATE SET body = excluded.body RETURNING doc"},
            {&delete_document, "DELETE FROM documents WHERE doc = ?1"},
            {&delete_fields, "DELETE FROM field_index WHERE doc = ?1"},
            {&insert_field, "INSERT INTO field_index(doc, collection, field, rank, value, nanos, id) "
                            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
            {&unindexed_exists, "SELECT EXISTS(SELECT 1 FROM field_index WHERE collection = ?1 AND field = ?2 "
                                "AND rank >= ?3)"},
            {&data_version, "PRAGMA data_version"},
            {&ordered[0][0], ordered_sql(false, false)},
            {&ordered[0][1], ordered_sql(false, true)},
            {&ordered[1][0], ordered_sql(true, false)},
            {&ordered[1][1], ordered_sql(true, true)},
        };
        for (const auto& item : items) {
            auto statement = db.prepare(item.sql, sqlite::Database::Reuse::Kept);
            if (!statement)
                return db.fail("cannot prepare its statements (is this a document store database?)");
            *item.statement = std::move(*statement);
        }
        return {};
    }

    // Binds an index value (columns 5 and 6 of insert_field, 4 and 5 of a filter) for `value`.
    // Binding a kept statement's parameters by their known indexes cannot fail, so the statuses
    // are left to the step that follows.
    static void bind_index_value(sqlite::Statement& statement, int value_column, const Value& value)
    {
        std::int64_t nanos = 0;
        switch (value.type()) {
        case Value::Type::Boolean:
            (void)statement.bind(value_column, static_cast<std::int64_t>(value.boolean() ? 1 : 0));
            break;
        case Value::Type::Integer:
            (void)statement.bind(value_column, value.integer());
            break;
        case Value::Type::Double:
            (void)statement.bind(value_column, value.real());
            break;
        case Value::Type::Text:
            (void)statement.bind_unowned(value_column, value.text());
            break;
        case Value::Type::Timestamp:
            (void)statement.bind(value_column, value.timestamp().seconds);
            nanos = value.timestamp().nanos;
            break;
        case Value::Type::Null:
        case Value::Type::Array:
        case Value::Type::Map:
            (void)statement.bind_null(value_column);
            break;
        }
        (void)statement.bind(value_column + 1, nanos);
    }

    Result<QuerySnapshot> rows_to_snapshot(sqlite::Statement& statement, const CollectionPath& collection,
                                           std::optional<std::size_t> expected = std::nullopt)
    {
        QuerySnapshot out;
        if (expected)
            out.documents.reserve(std::min<std::size_t>(*expected, 1000));
        while (true) {
            auto row = statement.step();
            if (!row)
                return db.fail("query on '" + collection.text() + "' failed");
            if (!*row)
                break;
            DocumentSnapshot doc;
            doc.id = std::string(statement.text(0));
            doc.path = collection.doc(doc.id);
            doc.exists = true;
            auto fields = codec::decode(statement.blob(1));
            if (!fields)
                return damaged(doc.path, fields.take_error());
            doc.fields = std::move(*fields);
            out.documents.push_back(std::move(doc));
        }
        return out;
    }

    // Whether the index alone can produce the query's order: the filter (if any) is on the
    // order field with an indexable value, and no unindexed value of that field could fall
    // inside the result.
    Result<bool> index_serves(const Query& query, const OrderBy& order)
    {
        if (query.filter)
            return query.filter->field == order.field && type_rank(query.filter->value) < first_unindexed_rank;
        sqlite::Use use(unindexed_exists);
        (void)use->bind_unowned(1, query.collection.text());
        (void)use->bind_unowned(2, order.field);
        (void)use->bind(3, static_cast<std::int64_t>(first_unindexed_rank));
        auto row = use->step();
        if (!row || !*row)
            return db.fail("query on '" + query.collection.text() + "' failed");
        return use->integer(0) == 0;
    }

    Result<QuerySnapshot> run(const Query& query)
    {
        TRY(query.collection.status());
        const auto order = query.effective_order();
        if (order) {
            TRY_ASSIGN(serves, index_serves(query, *order));
            if (serves) {
                const bool filtered = query.filter.has_value();
                const bool descending = order->direction == Direction::Descending;
                sqlite::Use use(ordered[filtered][descending]);
                // `query` and `order` outlive `use`.
                (void)use->bind_unowned(1, query.collection.text());
                (void)use->bind_unowned(2, order->field);
                if (filtered) {
                    (void)use->bind(3, static_cast<std::int64_t>(type_rank(query.filter->value)));
                    bind_index_value(*use, 4, query.filter->value);
                }
                (void)use->bind(6, query.limit ? static_cast<std::int64_t>(*query.limit) : std::int64_t{-1});
                return rows_to_snapshot(*use, query.collection, query.limit);
            }
        }
        // Ordered by id, or a shape the index cannot serve: read the collection and let the
        // reference evaluation filter, order and limit it.
        sqlite::Use use(select_collection);
        (void)use->bind_unowned(1, query.collection.text());
        TRY_ASSIGN(all, rows_to_snapshot(*use, query.collection));
        apply(query, all.documents);
        return all;
    }

    Result<DocumentSnapshot> read(const DocumentPath& path)
    {
        TRY(path.status());
        DocumentSnapshot doc;
        doc.id = std::string(path.id());
        doc.path = path;
        TRY_ASSIGN(existing, stored(path));
        if (existing) {
            doc.exists = true;
            doc.fields = std::move(existing->second);
        }
        return doc;
    }

    // The stored fields of a document, if any, and its row number.
    Result<std::optional<std::pair<std::int64_t, Map>>> stored(const DocumentPath& path)
    {
        const std::string collection = path.parent().text();
        sqlite::Use use(select_document);
        (void)use->bind_unowned(1, collection);
        (void)use->bind_unowned(2, path.id());
        auto row = use->step();
        if (!row)
            return db.fail("reading '" + path.text() + "' failed");
        if (!*row)
            return std::optional<std::pair<std::int64_t, Map>>();
        auto fields = codec::decode(use->blob(1));
        if (!fields)
            return damaged(path, fields.take_error());
        return std::optional(std::pair(use->integer(0), std::move(*fields)));
    }

    Result<sqlite::Transaction> begin(const std::string& what)
    {
        auto transaction = sqlite::Transaction::begin(db);
        if (!transaction)
            return db.fail(what);
        return transaction;
    }

    Status write_all(const std::vector<DocumentWrite>& writes)
    {
        for (const auto& w : writes) {
            TRY(w.path.status());
            TRY(validate_fields(w.path, w.fields));
        }
        TRY(writable("a batch"));
        TRY_ASSIGN(transaction, begin("cannot start writing a batch"));
        for (const auto& w : writes)
            TRY(write_in_transaction(w.path, w.fields, w.mode));
        if (!transaction.commit())
            return db.fail("committing a batch failed");
        return {};
    }

    Status write(const DocumentPath& path, const Map& given, SetMode mode)
    {
        TRY(path.status());
        TRY(validate_fields(path, given));
        TRY(writable("'" + path.text() + "'"));
        TRY_ASSIGN(transaction, begin("cannot start writing '" + path.text() + "'"));
        TRY(write_in_transaction(path, given, mode));
        if (!transaction.commit())
            return db.fail("committing '" + path.text() + "' failed");
        return {};
    }

    // One document's write inside the caller's transaction; the given fields are validated.
    Status write_in_transaction(const DocumentPath& path, const Map& given, SetMode mode)
    {
        Map fields;
        if (mode == SetMode::Merge) {
            TRY_ASSIGN(existing, stored(path));
            if (existing)
                fields = std::move(existing->second);
            merge_fields(fields, given);
            // Merging can join two legal halves into something deeper than the limit.
            TRY(validate_fields(path, fields));
        } else {
            fields = given;
        }
        const std::string body = codec::encode(fields);
        TRY(validate_size(path, body.size()));

        const std::string collection = path.parent().text();
        const auto failed = [&] { return db.fail("writing '" + path.text() + "' failed"); };
        std::int64_t doc = 0;
        {
            sqlite::Use use(upsert_document);
            (void)use->bind_unowned(1, collection);
            (void)use->bind_unowned(2, path.id());
            (void)use->bind_blob(3, body);
            auto row = use->step();
            if (!row || !*row)
                return failed();
            doc = use->integer(0);
            if (!use->run())
                return failed();
        }
        {
            sqlite::Use use(delete_fields);
            (void)use->bind(1, doc);
            if (!use->run())
                return failed();
        }
        for (const auto& [name, value] : fields) {
            sqlite::Use use(insert_field);
            (void)use->bind(1, doc);
            (void)use->bind_unowned(2, collection);
            (void)use->bind_unowned(3, name);
            (void)use->bind(4, static_cast<std::int64_t>(type_rank(value)));
            bind_index_value(*use, 5, value);
            (void)use->bind_unowned(7, path.id());
            if (!use->run())
                return failed();
        }
        return {};
    }

    Status remove(const DocumentPath& path)
    {
        TRY(path.status());
        TRY(writable("'" + path.text() + "'"));
        TRY_ASSIGN(transaction, begin("cannot start deleting '" + path.text() + "'"));
        TRY_ASSIGN(existing, stored(path));
        if (!existing)
            return {};
        for (auto* statement : {&delete_fields, &delete_document}) {
            sqlite::Use use(*statement);
            (void)use->bind(1, existing->first);
            if (!use->run())
                return db.fail("deleting '" + path.text() + "' failed");
        }
        if (!transaction.commit())
            return db.fail("committing the deletion of '" + path.text() + "' failed");
        return {};
    }

    // Inside an immediate transaction, so that of several processes opening a new file at once
    // exactly one creates the tables and the others find them made.
    Status create_tables_if_new()
    {
        const auto read_integer = [&](const char* sql) -> Result<std::int64_t> {
            TRY_ASSIGN(statement, db.prepare(sql));
            auto row = statement.step();
            if (!row || !*row)
                return db.fail("not a usable document store database");
            return statement.integer(0);
        };
        TRY_ASSIGN(transaction, begin("cannot create its tables"));
        TRY_ASSIGN(version, read_integer("PRAGMA user_version"));
        if (version != 0)
            return {};
        TRY_ASSIGN(foreign_tables, read_integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                                "name NOT IN ('documents', 'field_index')"));
        // Never add our tables to somebody else's database.
        if (foreign_tables > 0)
            return make_error(db.label() + ": is a SQLite database of another program, not a document store");
        if (!db.exec(schema_sql))
            return db.fail("cannot create its tables");
        if (!transaction.commit())
            return db.fail("cannot create its tables");
        return {};
    }
};

SqliteDocuments::SqliteDocuments(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
SqliteDocuments::~SqliteDocuments() = default;

namespace {

DependencyStatus status_of(sqlite::Failure failure)
{
    switch (failure) {
    case sqlite::Failure::Corrupt:
    case sqlite::Failure::NotADatabase:
        return DependencyStatus::UnavailableCorrupt;
    case sqlite::Failure::ReadOnly:
        return DependencyStatus::UnavailableReadOnly;
    case sqlite::Failure::None:
    case sqlite::Failure::Busy:
    case sqlite::Failure::Other:
        break;
    }
    return DependencyStatus::UnavailableOther;
}

// A read-only connection that can read the file in a folder nobody may write: one that shares
// the write-ahead log's index with a writer when that index exists, else an immutable one. The
// first read tells which works, as SQLite only looks for the index then.
Result<sqlite::Database> open_read_only(const std::filesystem::path& file, const std::string& name)
{
    const auto readable = [](sqlite::Database& db) {
        auto statement = db.prepare("SELECT count(*) FROM sqlite_master");
        return statement.ok() && statement->step().ok();
    };
    {
        TRY_ASSIGN(shared, sqlite::Database::open(file, sqlite::OpenMode::ReadOnly, name));
        if (readable(shared))
            return shared;
    }
    return sqlite::Database::open(file, sqlite::OpenMode::ReadOnlyImmutable, name);
}

} // namespace

Result<std::unique_ptr<SqliteDocuments>> SqliteDocuments::open(const std::filesystem::path& file,
                                                               DependencyStatus* why)
{
    if (why)
        *why = DependencyStatus::UnavailableOther;
    const std::string name = "document store '" + file.string() + "'";
    if (file.empty())
        return make_error("document store: no file path given");
    if (file.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec)
            return make_error(name + ": cannot create the folder '" + file.parent_path().string() + "': " + ec.message());
    }
    if (std::filesystem::is_directory(file))
        return make_error(name + ": is a folder, not a file");

    // Another process (the editors' tool, or a second app) may hold the write lock for a moment,
    // also while it creates the tables of a new file.
    constexpr auto busy_timeout = std::chrono::milliseconds(5000);
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::unique_ptr<Impl> impl;
    if (::access(folder.c_str(), W_OK) != 0) {
        // A read-only folder (a read-only mount, or one this user may not write): the store is
        // read as it is and every write is refused. SQLite cannot make the shared index of a
        // write-ahead log here, so unless a writer elsewhere left one to share, the file is read
        // as immutable.
        const std::string reason = "the folder '" + folder.string() + "' is read-only";
        if (why)
            *why = DependencyStatus::UnavailableReadOnly;
        if (!std::filesystem::exists(file))
            return make_error(name + ": cannot create it: " + reason);
        TRY_ASSIGN(db, open_read_only(file, name));
        db.set_busy_timeout(busy_timeout);
        impl = std::make_unique<Impl>(file, std::move(db));
        impl->read_only = reason;
    } else {
        TRY_ASSIGN(db, sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate, name));
        db.set_busy_timeout(busy_timeout);
        impl = std::make_unique<Impl>(file, std::move(db));
        // SQLite opens a file it may not write for reading only.
        if (impl->db.read_only())
            impl->read_only = "the file is read-only";
    }
    const auto refused = [&](Error error) {
        if (why)
            *why = impl->read_only.empty() ? status_of(impl->db.last_failure()) : DependencyStatus::UnavailableReadOnly;
        return error;
    };

    // Reading the layout version reads the file header and the schema, which is where a file
    // that is not a SQLite database, or a damaged one, is found out; nothing has been written to
    // it by then, so a file we refuse is left exactly as it was.
    std::int64_t version = 0;
    {
        auto statement = impl->db.prepare("PRAGMA user_version");
        if (!statement)
            return refused(impl->db.fail("not a usable document store database"));
        auto row = statement->step();
        if (!row || !*row)
            return refused(impl->db.fail("not a usable document store database"));
        version = statement->integer(0);
    }
    if (version == 0 && !impl->read_only.empty()) {
        return refused(make_error(name + ": holds no document store yet, and cannot be made one: " + impl->read_only));
    } else if (version == 0) {
        if (auto status = impl->create_tables_if_new(); !status)
            return refused(std::move(status).take_error());
    } else if (version != schema_version) {
        return make_error(name + ": unknown layout version " + std::to_string(version) + " (this build reads " +
                          std::to_string(schema_version) + ")");
    }
    if (!impl->read_only.empty()) {
        if (auto status = impl->prepare_all(); !status)
            return refused(std::move(status).take_error());
        return std::unique_ptr<SqliteDocuments>(new SqliteDocuments(std::move(impl)));
    }
    // WAL lets readers in other processes go on while one writes. Switching a new file over takes
    // the file's exclusive lock, and SQLite answers "busy" at once, without its busy handler, while
    // another process holds the file open; so the switch is retried for as long as the busy
    // timeout would have waited. On a file already in WAL mode this changes nothing.
    for (auto delay = std::chrono::milliseconds(2), waited = std::chrono::milliseconds(0);;
         waited += delay, delay = std::min(delay * 2, std::chrono::milliseconds(100))) {
        auto status = impl->db.exec("PRAGMA journal_mode = WAL", "cannot switch to write-ahead logging");
        if (status)
            break;
        if (impl->db.last_failure() != sqlite::Failure::Busy || waited >= busy_timeout)
            return refused(std::move(status).take_error());
        std::this_thread::sleep_for(delay);
    }
    TRY(impl->db.exec("PRAGMA synchronous = NORMAL"));
    if (auto status = impl->prepare_all(); !status)
        return refused(std::move(status).take_error());
    return std::unique_ptr<SqliteDocuments>(new SqliteDocuments(std::move(impl)));
}

Result<DocumentSnapshot> SqliteDocuments::read(const DocumentPath& path) { return m_impl->read(path); }
Result<QuerySnapshot> SqliteDocuments::run(const Query& query) { return m_impl->run(query); }
Status SqliteDocuments::write(const DocumentPath& path, const Map& fields, SetMode mode)
{
    return m_impl->write(path, fields, mode);
}
Status SqliteDocuments::write_all(const std::vector<DocumentWrite>& writes) { return m_impl->write_all(writes); }
Status SqliteDocuments::remove(const DocumentPath& path) { return m_impl->remove(path); }

Result<std::vector<DocumentSnapshot>> SqliteDocuments::all_documents()
{
    auto& db = m_impl->db;
    TRY_ASSIGN(statement, db.prepare("SELECT collection, id, body FROM documents ORDER BY collection, id"));
    std::vector<DocumentSnapshot> out;
    while (true) {
        auto row = statement.step();
        if (!row)
            return db.fail("reading every document failed");
        if (!*row)
            break;
        auto collection = CollectionPath::parse(statement.text(0));
        if (!collection)
            return make_error(db.label() + ": " + collection.error());
        DocumentSnapshot doc;
        doc.id = std::string(statement.text(1));
        doc.path = collection->doc(doc.id);
        TRY(doc.path.status());
        doc.exists = true;
        auto fields = codec::decode(statement.blob(2));
        if (!fields)
            return m_impl->damaged(doc.path, fields.take_error());
        doc.fields = std::move(*fields);
        out.push_back(std::move(doc));
    }
    return out;
}
const std::filesystem::path& SqliteDocuments::file() const { return m_impl->file; }

Result<std::int64_t> SqliteDocuments::data_version()
{
    sqlite::Use use(m_impl->data_version);
    auto row = use->step();
    if (!row || !*row)
        return m_impl->db.fail("reading the data version failed");
    return use->integer(0);
}

DependencyStatus SqliteDocuments::check()
{
    auto answer = m_impl->db.integrity_check(sqlite::Database::Thoroughness::Quick);
    if (!answer)
        return status_of(m_impl->db.last_failure());
    if (*answer != "ok")
        return DependencyStatus::UnavailableCorrupt;
    if (m_impl->db.read_only())
        return DependencyStatus::UnavailableReadOnly;
    return DependencyStatus::Available;
}

} // namespace orv::platform::docs
