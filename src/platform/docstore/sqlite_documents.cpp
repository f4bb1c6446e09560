/*
 * Keeps documents in one SQLite file and answers reads and queries from it. open() checks the
 * file, creates the tables when its version is 0 and prepares the statements that later calls
 * reuse through short-lived sqlite::Use objects. A write puts the encoded fields into `documents`
 * and one row per top-level field into `field_index`, inside one transaction, so the two tables
 * stay in step. An ordered query walks that index when index_serves() allows it; otherwise the
 * whole collection is decoded and apply() does the work in memory.
 */
#include "platform/docstore/sqlite_documents.h"

#include "platform/docstore/codec.h"
#include "platform/docstore/limits.h"
#include "platform/docstore/sqlite_handles.h"

#include <algorithm>
#include <array>
#include <system_error>

namespace orv::platform::docs {

namespace {

// Must equal the number that schema_sql stores in user_version: open() refuses a file whose
// version is neither 0 nor this one.
constexpr int schema_version = 1;

// Ranks from type_rank() at and above this one (arrays, maps) have no single index value; a
// query that must order them falls back to sorting in memory.
constexpr int first_unindexed_rank = 5;

// The `value` column has no declared type, so SQLite keeps integers, reals and text as they were
// bound and does not convert them. `field_order` starts with the two columns an ordered scan fixes
// and goes on with its sort columns in the same sequence, so the rows come out sorted without a
// separate sort. Setting user_version here puts the version into the same transaction as the
// tables.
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
    // The direction is repeated for each sort column below. SQLite can then walk the same index
    // backwards; with mixed directions it would have to sort.
    const char* d = descending ? " DESC" : "";
    // Documents that lack the ordered field have no row in field_index, so this scan leaves them
    // out.
    std::string sql = "SELECT f.id, d.body FROM field_index f JOIN documents d ON d.doc = f.doc "
                      "WHERE f.collection = ?1 AND f.field = ?2";
    // The filter means strictly greater, within one rank. The row value compares nanoseconds only
    // when the values tie: for a bound (10, 5), the rows (10, 6) and (11, 0) pass, while (10, 5)
    // and (9, 8) do not. A null bound as ?4 makes the comparison null, so no row passes.
    if (filtered)
        sql += " AND f.rank = ?3 AND (f.value, f.nanos) > (?4, ?5)";
    // The id comes last to give equal values a fixed order, which decides which of them a limit
    // cuts off. The limit stays number 6 even in the unfiltered text, where 3 to 5 do not occur,
    // so run() binds it the same way for both.
    sql += std::string(" ORDER BY f.rank") + d + ", f.value" + d + ", f.nanos" + d + ", f.id" + d + " LIMIT ?6";
    return sql;
}

// Accepts primary and extended result codes, since open() turns the extended ones on.
bool is_corruption(int code)
{
    // An extended code carries its primary code in the low eight bits: SQLITE_CORRUPT_VTAB is 267,
    // and 267 & 0xff is 11, which is SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

} // namespace

// Member order matters here. Members are destroyed in reverse, so the statements go before `db`,
// the connection they were prepared on. Keep new statements below `db`.
struct SqliteDocuments::Impl {
    std::filesystem::path file;
    sqlite::Connection db;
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

    explicit Impl(std::filesystem::path f, sqlite3* handle) : file(std::move(f)), db(handle) {}

    // Adds the connection's current message, so it has to be called before anything else uses the
    // connection. Calling it in the return expression does that, because the local Use and
    // Transaction objects are destroyed only after the error has been built.
    Error fail(const std::string& what) const
    {
        return make_error("document store '" + file.string() + "': " + what + ": " + db.message());
    }

    // Needs the tables to exist, since SQLite resolves table and column names while preparing. A
    // file with the right version number but other columns is therefore refused here, not at its
    // first query.
    Status prepare_all()
    {
        struct Item {
            sqlite::Statement* statement;
            std::string sql;
        };
        // The upsert updates the row in place on a conflict, so a document keeps its `doc` number
        // when it is overwritten, and RETURNING yields that number for an insert and an update
        // alike. The index rows are tied to the document by this number.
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
            if (!item.statement->prepare(db, item.sql))
                return fail("cannot prepare its statements (is this a document store database?)");
        }
        return {};
    }

    // Binds an index value (columns 5 and 6 of insert_field, 4 and 5 of a filter) for `value`.
    static void bind_index_value(sqlite::Use& use, int value_column, const Value& value)
    {
        // Stays 0 for everything but timestamps, so the (value, nanos) comparison is decided by
        // the value alone for the other types.
        std::int64_t nanos = 0;
        switch (value.type()) {
        case Value::Type::Boolean:
            use.bind(value_column, static_cast<std::int64_t>(value.boolean() ? 1 : 0));
            break;
        case Value::Type::Integer:
            use.bind(value_column, value.integer());
            break;
        case Value::Type::Double:
            // SQLite compares integers and reals by numeric value, so within one rank a stored 2
            // sorts before 2.5 and 2.5 before 3.
            use.bind(value_column, value.real());
            break;
        case Value::Type::Text:
            // The column declares no collation, so SQLite orders text byte by byte: "Z" comes
            // before "a".
            use.bind(value_column, std::string_view(value.text()));
            break;
        case Value::Type::Timestamp:
            // A timestamp is split over two columns to keep full precision: 7 seconds and 20
            // nanoseconds become value 7 and nanos 20.
            use.bind(value_column, value.timestamp().seconds);
            nanos = value.timestamp().nanos;
            break;
        case Value::Type::Null:
        case Value::Type::Array:
        case Value::Type::Map:
            // Arrays and maps still get a row, with their rank but no value. That rank is what
            // unindexed_exists looks for.
            use.bind_null(value_column);
            break;
        }
        // The nanoseconds go into the parameter right after the value, so both statements must
        // keep the two side by side: 5 and 6 for insert_field, 4 and 5 for a filter.
        use.bind(value_column + 1, nanos);
    }

    // Works for any statement that returns the id in column 0 and the encoded body in column 1,
    // and keeps the order of its rows. `expected` is only a hint for reserving memory and does not
    // cut the result.
    Result<QuerySnapshot> rows_to_snapshot(sqlite::Use& use, const CollectionPath& collection,
                                           std::optional<std::size_t> expected = std::nullopt)
    {
        QuerySnapshot out;
        // The hint is the caller's query limit, which may be far above the number of matches. A
        // limit of 20 reserves 20 places, a limit of 1000000 only 1000, and the vector grows from
        // there if needed.
        if (expected)
            out.documents.reserve(std::min<std::size_t>(*expected, 1000));
        int rc = SQLITE_ROW;
        while ((rc = use.step()) == SQLITE_ROW) {
            DocumentSnapshot doc;
            doc.id = std::string(use.text(0));
            doc.path = collection.doc(doc.id);
            doc.exists = true;
            auto fields = codec::decode(use.blob(1));
            // One body that cannot be decoded fails the whole query, so a caller never takes a
            // result with a gap for a complete one.
            if (!fields)
                return make_error("document store '" + file.string() + "': document '" + doc.path.text() +
                                  "': " + fields.error());
            doc.fields = std::move(*fields);
            out.documents.push_back(std::move(doc));
        }
        // The loop ends on any code other than a row. Only SQLITE_DONE means that all rows were
        // seen; after anything else the rows gathered so far are dropped.
        if (rc != SQLITE_DONE)
            return fail("query on '" + collection.text() + "' failed");
        return out;
    }

    // Whether the index alone can produce the query's order: the filter (if any) is on the
    // order field with an indexable value, and no unindexed value of that field could fall
    // inside the result.
    Result<bool> index_serves(const Query& query, const OrderBy& order)
    {
        // A filtered scan returns rows of the filter value's rank alone, so arrays and maps stored
        // elsewhere in the field cannot appear in it and the table need not be asked.
        if (query.filter)
            return query.filter->field == order.field && type_rank(query.filter->value) < first_unindexed_rank;
        // Without a filter every rank is in the result. A single array or map in this field,
        // anywhere in the collection, is enough to send the query to the in-memory path.
        sqlite::Use use(unindexed_exists);
        use.bind(1, std::string_view(query.collection.text()));
        use.bind(2, std::string_view(order.field));
        use.bind(3, static_cast<std::int64_t>(first_unindexed_rank));
        // SELECT EXISTS yields exactly one row, holding 0 or 1, so any other outcome of the step
        // is an error and not a "no".
        if (use.step() != SQLITE_ROW)
            return fail("query on '" + query.collection.text() + "' failed");
        return use.integer(0) == 0;
    }

    // Chooses between the index scan and a full read of the collection. Both have to give the same
    // answer, so a change to filter or order rules in ordered_sql() must also hold for apply(),
    // and the other way round.
    Result<QuerySnapshot> run(const Query& query)
    {
        if (auto status = query.collection.status(); !status)
            return make_error(status.error());
        const auto order = query.effective_order();
        if (order) {
            auto serves = index_serves(query, *order);
            if (!serves)
                return make_error(serves.error());
            if (*serves) {
                const bool filtered = query.filter.has_value();
                const bool descending = order->direction == Direction::Descending;
                // The two booleans index the array as 0 or 1: a filtered, ascending query takes
                // ordered[1][0].
                sqlite::Use use(ordered[filtered][descending]);
                // `query` and `order` outlive `use`.
                use.bind_unowned(1, query.collection.text());
                use.bind_unowned(2, order->field);
                if (filtered) {
                    use.bind(3, static_cast<std::int64_t>(type_rank(query.filter->value)));
                    bind_index_value(use, 4, query.filter->value);
                }
                // SQLite takes a negative LIMIT as no limit.
                use.bind(6, query.limit ? static_cast<std::int64_t>(*query.limit) : std::int64_t{-1});
                return rows_to_snapshot(use, query.collection, query.limit);
            }
        }
        // Ordered by id, or a shape the index cannot serve: read the collection and let the
        // reference evaluation filter, order and limit it.
        sqlite::Use use(select_collection);
        use.bind(1, std::string_view(query.collection.text()));
        // No limit is passed on here: which documents a limit keeps is known only after filtering
        // and ordering, so even a query for one document decodes the whole collection.
        auto all = rows_to_snapshot(use, query.collection);
        if (!all)
            return all;
        apply(query, all->documents);
        return all;
    }

    // A missing document is not an error. The snapshot then comes back with its id and path filled
    // in, and `exists` is set to true only when a row was found.
    Result<DocumentSnapshot> read(const DocumentPath& path)
    {
        if (auto status = path.status(); !status)
            return make_error(status.error());
        DocumentSnapshot doc;
        doc.id = std::string(path.id());
        doc.path = path;
        sqlite::Use use(select_document);
        use.bind(1, std::string_view(path.parent().text()));
        use.bind(2, path.id());
        const int rc = use.step();
        if (rc == SQLITE_ROW) {
            auto fields = codec::decode(use.blob(1));
            if (!fields)
                return make_error("document store '" + file.string() + "': document '" + path.text() +
                                  "': " + fields.error());
            doc.exists = true;
            doc.fields = std::move(*fields);
        } else if (rc != SQLITE_DONE) {
            return fail("reading '" + path.text() + "' failed");
        }
        return doc;
    }

    // Inside a transaction: the stored fields of a document, if any, and its row number.
    Result<std::optional<std::pair<std::int64_t, Map>>> stored(const DocumentPath& path)
    {
        // The Use lives only as long as this method, so select_document is no longer in use when
        // the caller steps the statements that change the row.
        sqlite::Use use(select_document);
        use.bind(1, std::string_view(path.parent().text()));
        use.bind(2, path.id());
        const int rc = use.step();
        // An empty optional inside a successful result means there is no such document, which
        // callers must keep apart from a failed read.
        if (rc == SQLITE_DONE)
            return std::optional<std::pair<std::int64_t, Map>>();
        if (rc != SQLITE_ROW)
            return fail("reading '" + path.text() + "' failed");
        auto fields = codec::decode(use.blob(1));
        if (!fields)
            return make_error("document store '" + file.string() + "': document '" + path.text() +
                              "': " + fields.error());
        return std::optional(std::pair(use.integer(0), std::move(*fields)));
    }

    // Checks every path and field map before the transaction starts, so an invalid entry is
    // refused without taking a lock. The entries are then applied in order, and a later one sees
    // the earlier ones: merging {a: 1} and then {b: 2} into the same new document leaves {a: 1, b:
    // 2}. An empty list succeeds and changes nothing.
    Status write_all(const std::vector<DocumentWrite>& writes)
    {
        for (const auto& w : writes) {
            if (auto status = w.path.status(); !status)
                return status;
            if (auto status = validate_fields(w.path, w.fields); !status)
                return status;
        }
        sqlite::Transaction transaction(db);
        if (!transaction.begin())
            return fail("cannot start writing a batch");
        for (const auto& w : writes) {
            // An error here can come after some entries were written. Returning without reaching
            // commit() is what keeps those from being stored.
            if (auto status = write_in_transaction(w.path, w.fields, w.mode); !status)
                return status;
        }
        if (!transaction.commit())
            return fail("committing a batch failed");
        return {};
    }

    Status write(const DocumentPath& path, const Map& given, SetMode mode)
    {
        if (auto status = path.status(); !status)
            return status;
        if (auto status = validate_fields(path, given); !status)
            return status;
        // Opened before write_in_transaction() so that a merge reads the old fields and writes the
        // new ones in the same transaction.
        sqlite::Transaction transaction(db);
        if (!transaction.begin())
            return fail("cannot start writing '" + path.text() + "'");
        if (auto status = write_in_transaction(path, given, mode); !status)
            return status;
        if (!transaction.commit())
            return fail("committing '" + path.text() + "' failed");
        return {};
    }

    // One document's write inside the caller's transaction; the given fields are validated.
    Status write_in_transaction(const DocumentPath& path, const Map& given, SetMode mode)
    {
        Map fields;
        if (mode == SetMode::Merge) {
            auto existing = stored(path);
            if (!existing)
                return make_error(existing.error());
            // Merging into a document that does not exist starts from an empty map, so it creates
            // the document with the given fields.
            if (*existing)
                fields = std::move((*existing)->second);
            merge_fields(fields, given);
            // Merging can join two legal halves into something deeper than the limit.
            if (auto status = validate_fields(path, fields); !status)
                return status;
        } else {
            fields = given;
        }
        const std::string body = codec::encode(fields);
        // Measured on the encoded result, after merging: a small merge can still push a large
        // document over the limit.
        if (auto status = validate_size(path, body.size()); !status)
            return status;

        const std::string collection = path.parent().text();
        std::int64_t doc = 0;
        {
            sqlite::Use use(upsert_document);
            use.bind(1, std::string_view(collection));
            use.bind(2, path.id());
            use.bind_blob(3, body);
            // RETURNING hands out its one row before the statement has finished. The number is
            // read while that row is current, and the second step then runs the statement to its
            // end.
            if (use.step() != SQLITE_ROW)
                return fail("writing '" + path.text() + "' failed");
            doc = use.integer(0);
            if (use.step() != SQLITE_DONE)
                return fail("writing '" + path.text() + "' failed");
        }
        {
            // The old index rows go first, because the new fields may be fewer. If {a, b} is
            // replaced by {a}, a row left behind for b would keep the document in queries ordered
            // by b. For a new document this deletes nothing.
            sqlite::Use use(delete_fields);
            use.bind(1, doc);
            if (use.step() != SQLITE_DONE)
                return fail("writing '" + path.text() + "' failed");
        }
        // Only top-level fields get a row; a nested map is one row without a value. A document
        // with no fields has no index rows and is found only by its id or by reading its
        // collection.
        for (const auto& [name, value] : fields) {
            sqlite::Use use(insert_field);
            use.bind(1, doc);
            use.bind(2, std::string_view(collection));
            use.bind(3, std::string_view(name));
            use.bind(4, static_cast<std::int64_t>(type_rank(value)));
            bind_index_value(use, 5, value);
            use.bind(7, path.id());
            if (use.step() != SQLITE_DONE)
                return fail("writing '" + path.text() + "' failed");
        }
        return {};
    }

    // Deleting a document that does not exist succeeds without changing anything.
    Status remove(const DocumentPath& path)
    {
        if (auto status = path.status(); !status)
            return status;
        sqlite::Transaction transaction(db);
        if (!transaction.begin())
            return fail("cannot start deleting '" + path.text() + "'");
        // Looked up for its row number, because both delete statements work by `doc` and not by
        // path.
        auto existing = stored(path);
        if (!existing)
            return make_error(existing.error());
        if (!*existing)
            return {};
        // The tables have no foreign key between them, so each must be cleared here. Both
        // statements take the row number as parameter 1.
        for (auto* statement : {&delete_fields, &delete_document}) {
            sqlite::Use use(*statement);
            use.bind(1, (*existing)->first);
            if (use.step() != SQLITE_DONE)
                return fail("deleting '" + path.text() + "' failed");
        }
        if (!transaction.commit())
            return fail("committing the deletion of '" + path.text() + "' failed");
        return {};
    }
};

// Merges maps at every depth and replaces everything else, arrays included. With target {a: {x:
// 1}, b: 2} and given {a: {y: 3}, b: {z: 4}} the result is {a: {x: 1, y: 3}, b: {z: 4}}: a is a
// map on both sides and is joined, while b is not and is overwritten. An empty given map leaves an
// existing map as it was.
void merge_fields(Map& target, const Map& given)
{
    for (const auto& [name, value] : given) {
        auto it = target.find(name);
        if (it != target.end() && it->second.as_map() && value.as_map())
            merge_fields(*it->second.as_map(), value.map());
        else
            target.insert_or_assign(name, value);
    }
}

SqliteDocuments::SqliteDocuments(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here because the header only declares Impl, and destroying the unique_ptr needs the
// complete type.
SqliteDocuments::~SqliteDocuments() = default;

// The steps build on one another: folder, connection, connection settings, version check, tables,
// statements. On a failure the local Impl is dropped with everything it holds, and the caller gets
// only the error.
Result<std::unique_ptr<SqliteDocuments>> SqliteDocuments::open(const std::filesystem::path& file)
{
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

    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Built before the result code is looked at, because sqlite3_open_v2 usually returns a handle
    // even when it fails. That handle still has to be released, and fail() reads the message from
    // it.
    auto impl = std::make_unique<Impl>(file, handle);
    if (rc != SQLITE_OK)
        return impl->fail("cannot open");
    sqlite3_extended_result_codes(handle, 1);
    // Another process (the editors' tool) may hold the write lock for a moment.
    sqlite3_busy_timeout(handle, 5000);

    // The first statement reads the file header, which is where a file that is not a SQLite
    // database is found out.
    if (auto status = impl->db.exec("PRAGMA journal_mode = WAL"); !status)
        return make_error(name + ": not a usable document store database: " + status.error());
    // In WAL mode this setting does not sync the log at each commit. A power cut may lose the
    // latest commits but does not damage the file.
    if (auto status = impl->db.exec("PRAGMA synchronous = NORMAL"); !status)
        return make_error(name + ": " + status.error());

    // SQLite reports user_version 0 for a file in which nobody has set it, a newly created one
    // included, so 0 stands for "no tables of ours yet".
    std::int64_t version = 0;
    std::int64_t foreign_tables = 0;
    {
        sqlite::Statement statement;
        if (auto status = statement.prepare(impl->db, "PRAGMA user_version"); !status)
            return make_error(name + ": not a usable document store database: " + status.error());
        sqlite::Use use(statement);
        if (use.step() != SQLITE_ROW)
            return impl->fail("not a usable document store database");
        version = use.integer(0);
    }
    {
        sqlite::Statement statement;
        if (auto status = statement.prepare(impl->db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                                      "name NOT IN ('documents', 'field_index')");
            !status)
            return make_error(name + ": not a usable document store database: " + status.error());
        sqlite::Use use(statement);
        if (use.step() != SQLITE_ROW)
            return impl->fail("not a usable document store database");
        foreign_tables = use.integer(0);
    }
    if (version == 0) {
        // Never add our tables to somebody else's database.
        if (foreign_tables > 0)
            return make_error(name + ": is a SQLite database of another program, not a document store");
        // Tables and version number are committed together, so a creation that fails halfway
        // leaves the file at version 0 without a partial set of tables.
        sqlite::Transaction transaction(impl->db);
        if (!transaction.begin())
            return impl->fail("cannot create its tables");
        if (auto status = impl->db.exec(schema_sql); !status)
            return make_error(name + ": cannot create its tables: " + status.error());
        if (!transaction.commit())
            return impl->fail("cannot create its tables");
    } else if (version != schema_version) {
        return make_error(name + ": unknown layout version " + std::to_string(version) + " (this build reads " +
                          std::to_string(schema_version) + ")");
    }
    // Has to follow the table creation above, since the statements cannot be prepared without the
    // tables.
    if (auto status = impl->prepare_all(); !status)
        return make_error(status.error());
    // The constructor is private, so std::make_unique cannot call it.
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
const std::filesystem::path& SqliteDocuments::file() const { return m_impl->file; }

// Commits made through this same connection do not change the number. It has no meaning by itself:
// compare it for equality with an earlier value from the same object.
Result<std::int64_t> SqliteDocuments::data_version()
{
    sqlite::Use use(m_impl->data_version);
    if (use.step() != SQLITE_ROW)
        return m_impl->fail("reading the data version failed");
    return use.integer(0);
}

// Damage is looked for before write access, so a damaged file that is also read-only is reported
// as corrupt. The check goes through the whole database, so its cost grows with the file.
DependencyStatus SqliteDocuments::check()
{
    sqlite::Statement statement;
    // Preparing can already read the schema from the file, so damage may show up here, before the
    // first step.
    if (!statement.prepare(m_impl->db, "PRAGMA quick_check(1)"))
        return is_corruption(m_impl->db.extended_code()) ? DependencyStatus::UnavailableCorrupt
                                                          : DependencyStatus::UnavailableOther;
    sqlite::Use use(statement);
    const int rc = use.step();
    if (rc != SQLITE_ROW)
        return is_corruption(rc) || is_corruption(m_impl->db.extended_code()) ? DependencyStatus::UnavailableCorrupt
                                                                               : DependencyStatus::UnavailableOther;
    // quick_check answers with a row either way: the text "ok", or a description of the first
    // problem found. Getting a row therefore does not yet mean that the file passed.
    if (use.text(0) != "ok")
        return DependencyStatus::UnavailableCorrupt;
    // Returns 1 for read-only, 0 for writable and -1 for an unknown database name, hence the
    // comparison with 1.
    if (sqlite3_db_readonly(m_impl->db.get(), "main") == 1)
        return DependencyStatus::UnavailableReadOnly;
    return DependencyStatus::Available;
}

} // namespace orv::platform::docs
