#include "platform/docstore/sqlite/sqlite_documents.h"

#include "platform/docstore/codec.h"
#include "platform/docstore/limits.h"
#include "platform/docstore/merge.h"
#include "platform/sqlite/database.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace orv::platform::docs {

namespace {

// 1: one `field_index` row per field of every document, with its collection, field name and
// document id, in a rowid table with an index in query order and one by document. 2: the field
// index is one table in query order (`field_values`) of the fields queries order by, whose rows
// name their collection and field by a small key.
constexpr int schema_version = 2;

// Ranks from type_rank() at and above this one (arrays, maps) have no single index value; a
// query that must order them falls back to sorting in memory.
constexpr int first_unindexed_rank = 5;

// The documents, and the field index in the order the queries read it. `index_keys` names the
// indexed (collection, field) pairs. A row of `field_values` is one indexed field of one
// document: its key, type rank, value (a number, text, the seconds of a timestamp, or 0 for the
// ranks whose values are all alike: null, arrays, maps) and nanoseconds, and the document's id,
// which orders equal values, as the primary key; and the document's row. Nothing indexes the
// rows by document: a write finds the rows of a document's previous version from its stored
// fields.
constexpr const char* documents_sql = R"sql(
CREATE TABLE documents(
  doc INTEGER PRIMARY KEY,
  collection TEXT NOT NULL,
  id TEXT NOT NULL,
  body BLOB NOT NULL,
  UNIQUE(collection, id));
)sql";
constexpr const char* field_values_sql = R"sql(
CREATE TABLE index_keys(
  key INTEGER PRIMARY KEY,
  collection TEXT NOT NULL,
  field TEXT NOT NULL,
  UNIQUE(collection, field));
CREATE TABLE field_values(
  key INTEGER NOT NULL,
  rank INTEGER NOT NULL,
  value NOT NULL,
  nanos INTEGER NOT NULL,
  id TEXT NOT NULL,
  doc INTEGER NOT NULL,
  PRIMARY KEY(key, rank, value, nanos, id)) WITHOUT ROWID;
)sql";

// From layout 1, in one transaction: the old index's rows, in the new table's order.
constexpr const char* migrate_from_1_sql = R"sql(
INSERT INTO index_keys(collection, field) SELECT DISTINCT collection, field FROM field_index ORDER BY 1, 2;
INSERT INTO field_values(key, rank, value, nanos, id, doc)
  SELECT k.key, f.rank, coalesce(f.value, 0), f.nanos, f.id, f.doc
  FROM field_index f JOIN index_keys k ON k.collection = f.collection AND k.field = f.field
  ORDER BY 1, 2, 3, 4, 5;
DROP TABLE field_index;
PRAGMA user_version = 2;
)sql";

// How long a write waits for another process's write lock; and how long a query waits for it
// before it reads a collection whose field is not indexed yet instead of indexing it.
constexpr auto busy_timeout = std::chrono::milliseconds(5000);
constexpr auto index_build_wait = std::chrono::milliseconds(100);

// The key of a (collection, field) pair, for the queries, which look it up as they run.
constexpr const char* key_of = "(SELECT key FROM index_keys WHERE collection = ?1 AND field = ?2)";

// The ordered scans. Direction cannot be a bound parameter, so each direction has its own text.
std::string ordered_sql(bool filtered, bool descending)
{
    const char* d = descending ? " DESC" : "";
    std::string sql = std::string("SELECT f.id, d.body FROM field_values f JOIN documents d ON d.doc = f.doc "
                                  "WHERE f.key = ") + key_of;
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
    sqlite::Statement select_collection_rows;
    sqlite::Statement insert_document;
    sqlite::Statement update_document;
    sqlite::Statement delete_document;
    sqlite::Statement data_version;
    // The field index's statements, prepared only where the file has the current layout.
    sqlite::Statement select_key;
    sqlite::Statement insert_key;
    sqlite::Statement insert_value;
    sqlite::Statement delete_value;
    sqlite::Statement delete_document_values;
    sqlite::Statement unindexed_exists;
    // [filtered][descending]
    std::array<std::array<sqlite::Statement, 2>, 2> ordered;

    // False for a file of an older layout that could not be brought up to date (it is read-only):
    // its queries read the whole collection instead of the index.
    bool indexed = true;

    // The keys of (collection, field) pairs met so far (0: not indexed, known only inside a
    // write transaction). A key, once committed, never changes or goes; the keys a failed write
    // made are forgotten with everything else it did.
    std::map<std::string, std::map<std::string, std::int64_t, std::less<>>, std::less<>> keys;
    bool in_transaction = false;

    // The span of a write transaction, in which key_for() may remember that a field is not
    // indexed; those answers are dropped when it ends.
    class Writing {
    public:
        explicit Writing(Impl& impl) : m_impl(impl) { m_impl.in_transaction = true; }
        ~Writing()
        {
            m_impl.in_transaction = false;
            for (auto& [collection, fields] : m_impl.keys)
                std::erase_if(fields, [](const auto& entry) { return entry.second == 0; });
        }
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;

    private:
        Impl& m_impl;
    };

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
        std::vector<Item> items = {
            {&select_document, "SELECT doc, body FROM documents WHERE collection = ?1 AND id = ?2"},
            {&select_collection, "SELECT id, body FROM documents WHERE collection = ?1 ORDER BY id"},
            {&select_collection_rows, "SELECT doc, id, body FROM documents WHERE collection = ?1"},
            {&insert_document, "INSERT INTO documents(collection, id, body) VALUES(?1, ?2, ?3)"},
            {&update_document, "UPDATE documents SET body = ?2 WHERE doc = ?1"},
            {&delete_document, "DELETE FROM documents WHERE doc = ?1"},
            {&data_version, "PRAGMA data_version"},
        };
        if (indexed) {
            items.insert(items.end(), {
                {&select_key, "SELECT key FROM index_keys WHERE collection = ?1 AND field = ?2"},
                {&insert_key, "INSERT INTO index_keys(collection, field) VALUES(?1, ?2)"},
                {&insert_value, "INSERT INTO field_values(key, rank, value, nanos, id, doc) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"},
                {&delete_value, "DELETE FROM field_values WHERE key = ?1 AND rank = ?2 AND value = ?3 AND nanos = ?4 "
                                "AND id = ?5"},
                {&delete_document_values, "DELETE FROM field_values WHERE doc = ?1"},
                {&unindexed_exists, std::string("SELECT EXISTS(SELECT 1 FROM field_values WHERE key = ") + key_of +
                                        " AND rank >= ?3)"},
                {&ordered[0][0], ordered_sql(false, false)},
                {&ordered[0][1], ordered_sql(false, true)},
                {&ordered[1][0], ordered_sql(true, false)},
                {&ordered[1][1], ordered_sql(true, true)},
            });
        }
        for (const auto& item : items) {
            auto statement = db.prepare(item.sql, sqlite::Database::Reuse::Kept);
            if (!statement)
                return db.fail("cannot prepare its statements (is this a document store database?)");
            *item.statement = std::move(*statement);
        }
        return {};
    }

    // Binds an index value (parameters 3 and 4 of insert_value and delete_value, 4 and 5 of a
    // filter) for `value`.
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
            (void)statement.bind(value_column, std::int64_t{0});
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

    // Whether the field of the collection is in the index, putting it there when it is not: a
    // field is indexed from the first query that orders by it on. The first query reads the
    // whole collection, and each write after it keeps the field's rows. A store that cannot
    // take the write (read-only, or held by another writer beyond a short wait) leaves the query
    // to read the collection instead.
    bool field_indexed(const std::string& collection, const std::string& field)
    {
        const auto no_failure = [&] { return make_error(""); };
        if (auto key = key_for(collection, field, no_failure); key && *key != 0)
            return true;
        if (!read_only.empty())
            return false;
        db.set_busy_timeout(index_build_wait);
        auto built = forgetting_keys_on_failure(index_field(collection, field));
        db.set_busy_timeout(busy_timeout);
        return built.ok();
    }

    Status index_field(const std::string& collection, const std::string& field)
    {
        const auto failed = [&] { return db.fail("indexing '" + field + "' of '" + collection + "' failed"); };
        TRY_ASSIGN(transaction, begin("cannot start indexing '" + field + "' of '" + collection + "'"));
        const Writing writing(*this);
        // Another process may have indexed it while this one waited for the lock.
        TRY_ASSIGN(existing, key_for(collection, field, failed));
        if (existing != 0)
            return {};
        {
            sqlite::Use use(insert_key);
            (void)use->bind_unowned(1, collection);
            (void)use->bind_unowned(2, field);
            if (!use->run())
                return failed();
        }
        const std::int64_t key = db.last_insert_rowid();
        sqlite::Use all(select_collection_rows);
        (void)all->bind_unowned(1, collection);
        while (true) {
            auto row = all->step();
            if (!row)
                return failed();
            if (!*row)
                break;
            auto fields = codec::decode(all->blob(2));
            if (!fields)
                return make_error(db.label() + ": document '" + collection + "/" + std::string(all->text(1)) +
                                  "': " + fields.error());
            auto value = fields->find(field);
            if (value == fields->end())
                continue;
            TRY(insert_index_row(key, value->second, all->text(1), all->integer(0), failed));
        }
        if (!transaction.commit())
            return failed();
        keys[collection][field] = key;
        return {};
    }

    Result<QuerySnapshot> run(const Query& query)
    {
        TRY(query.collection.status());
        const auto order = query.effective_order();
        const bool index_shape = order && indexed && (!query.filter || query.filter->field == order->field);
        if (index_shape && field_indexed(query.collection.text(), order->field)) {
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
        TRY_ASSIGN(row, stored_row(path));
        if (!row)
            return std::optional<std::pair<std::int64_t, Map>>();
        if (!row->fields)
            return damaged(path, make_error(row->unreadable));
        return std::optional(std::pair(row->doc, std::move(*row->fields)));
    }

    // A stored document's row number, and its fields or why they cannot be read.
    struct StoredRow {
        std::int64_t doc = 0;
        std::optional<Map> fields;
        std::string unreadable;
    };
    Result<std::optional<StoredRow>> stored_row(const DocumentPath& path)
    {
        const std::string collection = path.parent().text();
        sqlite::Use use(select_document);
        (void)use->bind_unowned(1, collection);
        (void)use->bind_unowned(2, path.id());
        auto row = use->step();
        if (!row)
            return db.fail("reading '" + path.text() + "' failed");
        if (!*row)
            return std::optional<StoredRow>();
        StoredRow stored{use->integer(0), std::nullopt, {}};
        if (auto fields = codec::decode(use->blob(1)))
            stored.fields = std::move(*fields);
        else
            stored.unreadable = fields.error();
        return std::optional(std::move(stored));
    }

    Result<sqlite::Transaction> begin(const std::string& what)
    {
        auto transaction = sqlite::Transaction::begin(db);
        if (!transaction)
            return db.fail(what);
        return transaction;
    }

    // A failed write rolls back, and with it any key it made; the keys it remembered go too.
    Status forgetting_keys_on_failure(Status status)
    {
        if (!status)
            keys.clear();
        return status;
    }

    Status write_all(const std::vector<DocumentWrite>& writes)
    {
        for (const auto& w : writes) {
            TRY(w.path.status());
            TRY(validate_fields(w.path, w.fields));
        }
        TRY(writable("a batch"));
        return forgetting_keys_on_failure([&]() -> Status {
            TRY_ASSIGN(transaction, begin("cannot start writing a batch"));
            const Writing writing(*this);
            for (const auto& w : writes)
                TRY(write_in_transaction(w.path, w.fields, w.mode));
            if (!transaction.commit())
                return db.fail("committing a batch failed");
            return {};
        }());
    }

    Status write(const DocumentPath& path, const Map& given, SetMode mode)
    {
        TRY(path.status());
        TRY(validate_fields(path, given));
        TRY(writable("'" + path.text() + "'"));
        return forgetting_keys_on_failure([&]() -> Status {
            TRY_ASSIGN(transaction, begin("cannot start writing '" + path.text() + "'"));
            const Writing writing(*this);
            TRY(write_in_transaction(path, given, mode));
            if (!transaction.commit())
                return db.fail("committing '" + path.text() + "' failed");
            return {};
        }());
    }

    // One document's write inside the caller's transaction; the given fields are validated.
    Status write_in_transaction(const DocumentPath& path, const Map& given, SetMode mode)
    {
        const auto failed = [&] { return db.fail("writing '" + path.text() + "' failed"); };
        TRY_ASSIGN(existing, stored_row(path));
        // The index rows of the version this replaces go first, while its fields are at hand.
        if (existing)
            TRY(delete_index_rows(path, existing->doc, existing->fields, failed));
        Map merged;
        const Map* fields = &given;
        if (mode == SetMode::Merge) {
            if (existing) {
                if (!existing->fields)
                    return damaged(path, make_error(existing->unreadable));
                merged = std::move(*existing->fields);
            }
            merge_fields(merged, given);
            // Merging can join two legal halves into something deeper than the limit.
            TRY(validate_fields(path, merged));
            fields = &merged;
        }
        const std::string body = codec::encode(*fields);
        TRY(validate_size(path, body.size()));

        const std::string collection = path.parent().text();
        std::int64_t doc = 0;
        if (existing) {
            doc = existing->doc;
            sqlite::Use use(update_document);
            (void)use->bind(1, doc);
            (void)use->bind_blob(2, body);
            if (!use->run())
                return failed();
        } else {
            sqlite::Use use(insert_document);
            (void)use->bind_unowned(1, collection);
            (void)use->bind_unowned(2, path.id());
            (void)use->bind_blob(3, body);
            if (!use->run())
                return failed();
            doc = db.last_insert_rowid();
        }
        for (const auto& [name, value] : *fields) {
            TRY_ASSIGN(key, key_for(collection, name, failed));
            if (key != 0)
                TRY(insert_index_row(key, value, path.id(), doc, failed));
        }
        return {};
    }

    template <class Failed>
    Status insert_index_row(std::int64_t key, const Value& value, std::string_view id, std::int64_t doc, Failed failed)
    {
        sqlite::Use use(insert_value);
        (void)use->bind(1, key);
        (void)use->bind(2, static_cast<std::int64_t>(type_rank(value)));
        bind_index_value(*use, 3, value);
        (void)use->bind_unowned(5, id);
        (void)use->bind(6, doc);
        return use->run() ? Status{} : Status(failed());
    }

    // The key of (collection, field), or 0 when the field is not indexed. That a field is not
    // indexed is only remembered until the next transaction begins: another process may index
    // it in between, but not while this one holds the write lock.
    template <class Failed>
    Result<std::int64_t> key_for(const std::string& collection, const std::string& field, Failed failed)
    {
        auto in_collection = keys.find(collection);
        if (in_collection == keys.end())
            in_collection = keys.emplace(collection, std::map<std::string, std::int64_t, std::less<>>{}).first;
        if (auto known = in_collection->second.find(field); known != in_collection->second.end())
            return known->second;
        std::int64_t key = 0;
        {
            sqlite::Use use(select_key);
            (void)use->bind_unowned(1, collection);
            (void)use->bind_unowned(2, field);
            auto row = use->step();
            if (!row)
                return failed();
            if (*row)
                key = use->integer(0);
        }
        if (key != 0 || in_transaction)
            in_collection->second.emplace(field, key);
        return key;
    }

    // Removes the index rows of a stored version of a document: each by its key, from the fields
    // the version holds, or, when its body cannot be read, by looking through the whole index.
    template <class Failed>
    Status delete_index_rows(const DocumentPath& path, std::int64_t doc, const std::optional<Map>& fields, Failed failed)
    {
        if (!fields) {
            sqlite::Use use(delete_document_values);
            (void)use->bind(1, doc);
            return use->run() ? Status{} : Status(failed());
        }
        const std::string collection = path.parent().text();
        for (const auto& [name, value] : *fields) {
            TRY_ASSIGN(key, key_for(collection, name, failed));
            if (key == 0)
                continue;
            sqlite::Use use(delete_value);
            (void)use->bind(1, key);
            (void)use->bind(2, static_cast<std::int64_t>(type_rank(value)));
            bind_index_value(*use, 3, value);
            (void)use->bind_unowned(5, path.id());
            if (!use->run())
                return failed();
        }
        return {};
    }

    Status remove(const DocumentPath& path)
    {
        TRY(path.status());
        TRY(writable("'" + path.text() + "'"));
        return forgetting_keys_on_failure([&]() -> Status {
            TRY_ASSIGN(transaction, begin("cannot start deleting '" + path.text() + "'"));
            const Writing writing(*this);
            TRY_ASSIGN(existing, stored_row(path));
            if (!existing)
                return {};
            const auto failed = [&] { return db.fail("deleting '" + path.text() + "' failed"); };
            TRY(delete_index_rows(path, existing->doc, existing->fields, failed));
            sqlite::Use use(delete_document);
            (void)use->bind(1, existing->doc);
            if (!use->run())
                return failed();
            if (!transaction.commit())
                return db.fail("committing the deletion of '" + path.text() + "' failed");
            return {};
        }());
    }

    // Inside an immediate transaction, so that of several processes opening a new file at once
    // exactly one creates the tables and the others find them made.
    Result<std::int64_t> read_integer(const char* sql)
    {
        TRY_ASSIGN(statement, db.prepare(sql));
        auto row = statement.step();
        if (!row || !*row)
            return db.fail("not a usable document store database");
        return statement.integer(0);
    }

    Status create_tables_if_new()
    {
        TRY_ASSIGN(transaction, begin("cannot create its tables"));
        TRY_ASSIGN(version, read_integer("PRAGMA user_version"));
        if (version != 0)
            return {};
        TRY_ASSIGN(foreign_tables, read_integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                                "name NOT IN ('documents', 'index_keys', 'field_values')"));
        // Never add our tables to somebody else's database.
        if (foreign_tables > 0)
            return make_error(db.label() + ": is a SQLite database of another program, not a document store");
        if (!db.exec(std::string(documents_sql) + field_values_sql + "PRAGMA user_version = " +
                     std::to_string(schema_version) + ";"))
            return db.fail("cannot create its tables");
        if (!transaction.commit())
            return db.fail("cannot create its tables");
        return {};
    }

    // Brings a file of layout 1 up to date, in one transaction: another process may be doing the
    // same, and the first to take the write lock does it.
    Status migrate_from_1()
    {
        const std::string what = "cannot bring its layout from version 1 up to date";
        TRY_ASSIGN(transaction, begin(what));
        TRY_ASSIGN(version, read_integer("PRAGMA user_version"));
        if (version != 1)
            return {};
        if (!db.exec(field_values_sql) || !db.exec(migrate_from_1_sql))
            return db.fail(what);
        if (!transaction.commit())
            return db.fail(what);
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
    // also while it creates the tables of a new file (busy_timeout).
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
    } else if (version == 1 && !impl->read_only.empty()) {
        impl->indexed = false;
    } else if (version == 1) {
        if (auto status = impl->migrate_from_1(); !status)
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
