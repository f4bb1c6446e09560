#include "platform/docstore/postgres/pg_documents.h"

#include "engine/hash.h"
#include "engine/hex.h"
#include "platform/docstore/codec.h"
#include "platform/docstore/limits.h"
#include "platform/docstore/merge.h"
#include "platform/docstore/postgres/pg_change_payload.h"
#include "platform/docstore/postgres/pg_connection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <set>

namespace orv::platform::docs {

namespace {

constexpr int layout_version = 1;

// Ranks from type_rank() at and above this one (arrays, maps) have no single index value.
constexpr int first_unindexed_rank = 5;
// Texts longer than this are not put in the index, whose entries a server keeps below about
// 2.7 kB; a query that must order such texts is evaluated in memory.
constexpr std::size_t longest_indexed_text = 1024;
// Several processes may create the tables of a new database at once; this lock lets one do it.
using pg::layout_lock;
// Every writer holds this lock shared, besides the locks of its documents; a batch of more
// documents than `most_document_locks` holds it alone instead. A server keeps every lock in one
// table of about max_locks_per_transaction (64 out of the box) per connection, so a lock per
// document would make an import of some thousands of documents fail for want of room there.
using pg::writers_lock;
constexpr std::size_t most_document_locks = 32;
// A commit that changes more collections than this announces "*" once instead.
constexpr std::size_t most_notified_collections = 64;

constexpr const char* layout_sql = R"sql(
CREATE TABLE orvessa_documents(
  doc BIGSERIAL PRIMARY KEY,
  collection BYTEA NOT NULL,
  id BYTEA NOT NULL,
  body BYTEA NOT NULL,
  UNIQUE(collection, id));
CREATE TABLE orvessa_fields(
  doc BIGINT NOT NULL REFERENCES orvessa_documents(doc) ON DELETE CASCADE,
  collection BYTEA NOT NULL,
  field BYTEA NOT NULL,
  rank SMALLINT NOT NULL,
  num NUMERIC,
  nanos BIGINT NOT NULL,
  txt BYTEA,
  unindexed BOOLEAN NOT NULL,
  id BYTEA NOT NULL);
CREATE INDEX orvessa_field_order ON orvessa_fields(collection, field, rank, num, nanos, txt, id) INCLUDE (doc);
CREATE INDEX orvessa_field_doc ON orvessa_fields(doc);
CREATE INDEX orvessa_field_unindexed ON orvessa_fields(collection, field, rank) WHERE unindexed;
CREATE TABLE IF NOT EXISTS orvessa_watchers(channel TEXT NOT NULL, pid INTEGER NOT NULL, PRIMARY KEY(channel, pid));
INSERT INTO orvessa_layout(version) VALUES(1);
)sql";

enum class FilterKind { None = 0, Number = 1, Text = 2 };

// The ordered scans. Direction cannot be a bound parameter, so each direction has its own text.
std::string ordered_sql(FilterKind filter, bool descending)
{
    const char* d = descending ? " DESC" : "";
    // The third column says whether a value without an index key could belong to the result
    // (computed once per statement), in which case the caller evaluates the query in memory: one
    // round trip instead of two in the common case.
    std::string sql = "SELECT d.id, d.body, (SELECT EXISTS(SELECT 1 FROM orvessa_fields u WHERE u.collection = $1 "
                      "AND u.field = $2 AND u.unindexed";
    sql += filter == FilterKind::None ? "))" : " AND u.rank = $3))";
    sql += " FROM orvessa_fields f JOIN orvessa_documents d ON d.doc = f.doc WHERE f.collection = $1 AND f.field = $2";
    // The limit is the statement's last parameter.
    const char* limit = " LIMIT $3";
    switch (filter) {
    case FilterKind::None:
        break;
    case FilterKind::Number:
        sql += " AND f.rank = $3 AND (f.num, f.nanos) > ($4, $5)";
        limit = " LIMIT $6";
        break;
    case FilterKind::Text:
        // Texts have no number and no nanoseconds, which keeps the scan on one range of the index.
        sql += " AND f.rank = $3 AND f.num IS NULL AND f.nanos = 0 AND f.txt > $4";
        limit = " LIMIT $5";
        break;
    }
    sql += std::string(" ORDER BY f.rank") + d + ", f.num" + d + ", f.nanos" + d + ", f.txt" + d + ", f.id" + d + limit;
    return sql;
}

// The texts of the ordered scans, made once.
const std::string& ordered_text(FilterKind filter, bool descending)
{
    static const std::array<std::array<std::string, 2>, 3> texts{{
        {ordered_sql(FilterKind::None, false), ordered_sql(FilterKind::None, true)},
        {ordered_sql(FilterKind::Number, false), ordered_sql(FilterKind::Number, true)},
        {ordered_sql(FilterKind::Text, false), ordered_sql(FilterKind::Text, true)},
    }};
    return texts[static_cast<std::size_t>(filter)][descending ? 1 : 0];
}

const std::string select_document_sql = "SELECT body FROM orvessa_documents WHERE collection = $1 AND id = $2";

// A statement sent unnamed is parsed and planned at every run, which costs more than running the
// ordered scans (a pooler in transaction mode passes no named statement from one transaction to
// the next). Functions of the database keep their statements' plans in the server's session
// instead, whichever client it serves: the reads call them where they exist. The names carry a
// version, so a later build with other statements makes functions of its own beside these.
const char* const read_function = "orvessa_read_v1";

std::string ordered_function(FilterKind filter, bool descending)
{
    return "orvessa_ordered_v1_" + std::to_string(static_cast<int>(filter)) + (descending ? "_desc" : "_asc");
}

// The parameter types of each scan, in its statement's order.
const char* ordered_parameters(FilterKind filter)
{
    switch (filter) {
    case FilterKind::None:
        return "bytea, bytea, bigint";
    case FilterKind::Number:
        return "bytea, bytea, smallint, numeric, bigint, bigint";
    case FilterKind::Text:
        return "bytea, bytea, smallint, bytea, bigint";
    }
    return "";
}

// The calls of the functions, as the reads send them.
const std::string& ordered_call(FilterKind filter, bool descending)
{
    static const auto call = [](FilterKind f, bool d) {
        const int count = f == FilterKind::None ? 3 : f == FilterKind::Number ? 6 : 5;
        std::string sql = "SELECT * FROM " + ordered_function(f, d) + "(";
        for (int i = 1; i <= count; ++i)
            sql += "$" + std::to_string(i) + (i < count ? "," : ")");
        return sql;
    };
    static const std::array<std::array<std::string, 2>, 3> calls{{
        {call(FilterKind::None, false), call(FilterKind::None, true)},
        {call(FilterKind::Number, false), call(FilterKind::Number, true)},
        {call(FilterKind::Text, false), call(FilterKind::Text, true)},
    }};
    return calls[static_cast<std::size_t>(filter)][descending ? 1 : 0];
}

const std::string read_call = std::string("SELECT ") + read_function + "($1, $2)";

// Makes the functions when the last of them is missing, under the layout's lock. Their plans are
// generic from the first run, as the scans are shaped for the index whatever their parameters; a
// query reads each document once, so caching its lookups (memoize) only costs.
std::string create_functions_sql()
{
    std::string sql = "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(pg::layout_lock) +
                      "); DO $do$ BEGIN IF to_regproc('" + ordered_function(FilterKind::Text, true) +
                      "') IS NULL THEN ";
    sql += std::string("CREATE OR REPLACE FUNCTION ") + read_function +
           "(bytea, bytea) RETURNS bytea LANGUAGE plpgsql STABLE AS $f$BEGIN RETURN (" + select_document_sql +
           "); END$f$; ";
    for (auto filter : {FilterKind::None, FilterKind::Number, FilterKind::Text}) {
        for (bool descending : {false, true}) {
            sql += "CREATE OR REPLACE FUNCTION " + ordered_function(filter, descending) + "(" +
                   ordered_parameters(filter) +
                   ") RETURNS TABLE(o_id bytea, o_body bytea, o_unindexed boolean) LANGUAGE plpgsql STABLE "
                   "SET plan_cache_mode = force_generic_plan SET enable_memoize = off AS $f$BEGIN RETURN QUERY " +
                   ordered_sql(filter, descending) + "; END$f$; ";
        }
    }
    return sql + "END IF; END $do$; COMMIT";
}
const std::string select_collection_sql =
    "SELECT id, body FROM orvessa_documents WHERE collection = $1 ORDER BY id LIMIT $2";
const std::string unindexed_exists_sql = "SELECT EXISTS(SELECT 1 FROM orvessa_fields WHERE collection = $1 AND "
                                         "field = $2 AND unindexed AND ($3::int2 IS NULL OR rank = $3))";
// The writers' lock shared first, then the documents' locks in key order, so that two batches
// never wait for each other's locks. The inner query is sorted before the outer one takes a
// document's lock, so the shared lock is held by then.
const std::string lock_sql = "SELECT pg_advisory_xact_lock(k) FROM (SELECT k FROM unnest($2::bigint[]) AS k, "
                             "pg_advisory_xact_lock_shared($1) ORDER BY k) AS keys";
const std::string lock_writers_sql = "SELECT pg_advisory_xact_lock($1)";
const std::string delete_document_sql = "DELETE FROM orvessa_documents WHERE collection = $1 AND id = $2";
const std::string notify_sql = "SELECT pg_notify(c, p) FROM unnest($1::text[], $2::text[]) AS n(c, p)";
const std::string notify_watched_sql = "SELECT pg_notify(n.c, n.p) FROM unnest($1::text[], $2::text[]) AS n(c, p) "
                                       "WHERE EXISTS(SELECT 1 FROM orvessa_watchers w WHERE w.channel = n.c)";
// Where the primary's WAL stands once a commit returned: a replica that replayed this far shows it.
const std::string wal_position_sql = "SELECT pg_current_wal_lsn()";
const std::string replay_position_sql = "SELECT pg_last_wal_replay_lsn()";

std::string random_sender()
{
    std::random_device random;
    std::string bytes;
    for (int i = 0; i < 2; ++i) {
        const std::uint32_t word = random();
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((word >> shift) & 0xff);
    }
    return engine::hex_encoded(bytes);
}

// The exact decimal value of a finite double: every double is a fraction with a power of two
// below it, so it has a finite decimal form, which the server's numbers hold exactly. Integers
// and doubles then compare in the index by their true value, as compare() orders them.
std::string exact_decimal(double value)
{
    int exponent = 0;
    std::frexp(value, &exponent);
    const int fraction_digits = std::max(0, 53 - exponent);
    std::string out(static_cast<std::size_t>(fraction_digits) + 400, '\0');
    const int n = std::snprintf(out.data(), out.size(), "%.*f", fraction_digits, value);
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0')
            out.pop_back();
        if (out.back() == '.')
            out.pop_back();
    }
    return out;
}

// A stable 64-bit key for a document path (FNV-1a): the advisory lock that serialises the writers
// of one document across connections.
std::int64_t path_key(const std::string& path)
{
    return static_cast<std::int64_t>(engine::fnv1a(path));
}

// The number column of a boolean, integer or double.
std::string index_number(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Boolean:
        return value.boolean() ? "1" : "0";
    case Value::Type::Integer:
        return std::to_string(value.integer());
    case Value::Type::Double:
        return exact_decimal(value.real());
    default:
        return {};
    }
}

// The index columns of one top-level field: rank, number, nanoseconds, bytes, unindexed.
void bind_index_value(pg::Params& params, const Value& value)
{
    params.small(type_rank(value));
    switch (value.type()) {
    case Value::Type::Boolean:
    case Value::Type::Integer:
    case Value::Type::Double:
        params.numeric(index_number(value)).integer(0).null(pg::Kind::Bytea).boolean(false);
        return;
    case Value::Type::Timestamp:
        params.numeric(std::to_string(value.timestamp().seconds))
            .integer(value.timestamp().nanos)
            .null(pg::Kind::Bytea)
            .boolean(false);
        return;
    case Value::Type::Text:
        params.null(pg::Kind::Numeric).integer(0);
        if (value.text().size() <= longest_indexed_text)
            params.bytes(value.text()).boolean(false);
        else
            params.null(pg::Kind::Bytea).boolean(true);
        return;
    case Value::Type::Null:
        params.null(pg::Kind::Numeric).integer(0).null(pg::Kind::Bytea).boolean(false);
        return;
    case Value::Type::Array:
    case Value::Type::Map:
        params.null(pg::Kind::Numeric).integer(0).null(pg::Kind::Bytea).boolean(true);
        return;
    }
}

} // namespace

struct PgDocuments::Impl {
    pg::Location location;
    pg::Connection conn;
    std::optional<pg::Location> replica_location;
    pg::Connection replica;
    const std::string sender = random_sender();

    // With a replica: what every read must see, and what the replica was last seen to have
    // replayed. `position_unknown`: a commit of this store whose WAL position could not be read.
    std::uint64_t must_see = 0;
    std::uint64_t replica_seen = 0;
    bool position_unknown = false;
    bool primary_reads = false;
    // Whether the database keeps the watched channels (pg_change_payload.h), and has the reads'
    // functions, as found at connect (on the primary: a replica has what the primary has).
    bool watchers = false;
    bool functions = false;

    Impl(pg::Location l, std::optional<pg::Location> r) : location(std::move(l)), replica_location(std::move(r)) {}

    PGconn* c() const { return conn.get(); }

    // The error of a failed call: the store, what was being done and why, and whether the server
    // went away; never the password.
    Error fail(const std::string& what, const std::string& why) const
    {
        std::string text = "document store '" + location.shown() + "': " + what + ": ";
        if (pg::lost(c()))
            text += "the connection to the server was lost (" + why + ")";
        else
            text += why;
        return make_error(location.scrub(std::move(text)));
    }

    Error damaged(const DocumentPath& path, const Error& why) const
    {
        return make_error("document store '" + location.shown() + "': document '" + path.text() + "': " + why.text);
    }

    Status connect_now()
    {
        conn.reset();
        TRY_ASSIGN(fresh, pg::connect(location));
        conn = std::move(fresh);
        TRY(create_layout_if_new());
        // A role that may not create it gets along without it: every commit notifies then.
        for (const auto& sql : {pg::create_watchers_sql(), create_functions_sql()}) {
            (void)pg::exec(conn, sql);
            if (PQtransactionStatus(c()) == PQTRANS_INERROR)
                (void)pg::exec(conn, "ROLLBACK");
        }
        auto exists = pg::exec_text(conn, std::string(pg::watchers_exist_sql) + ", to_regproc('" +
                                              ordered_function(FilterKind::Text, true) + "') IS NOT NULL");
        if (!exists)
            return fail("cannot read its tables", exists.error());
        watchers = pg::cell(exists->get(), 0, 0) == "t";
        functions = pg::cell(exists->get(), 0, 1) == "t";
        return {};
    }

    Status ensure_connected()
    {
        if (pg::lost(c()))
            TRY(connect_now());
        if (replica_location && pg::lost(replica.get())) {
            replica.reset();
            TRY_ASSIGN(fresh, pg::connect(*replica_location));
            replica = std::move(fresh);
            // Another server may answer there now.
            replica_seen = 0;
        }
        return {};
    }

    Result<std::optional<std::uint64_t>> replica_position()
    {
        if (!replica_location)
            return std::optional<std::uint64_t>();
        pg::Params none;
        auto answer = pg::exec(replica, replay_position_sql, none);
        if (!answer)
            return make_error("document store '" + replica_location->shown() + "': " +
                              replica_location->scrub(answer.error()));
        if (PQgetisnull(answer->get(), 0, 0))
            return std::optional<std::uint64_t>();
        return std::optional<std::uint64_t>(pg::lsn_cell(answer->get(), 0, 0));
    }

    // The connection a read goes to: the replica once it has replayed what the read must see,
    // the primary otherwise.
    pg::Connection& reader()
    {
        if (!replica_location || primary_reads)
            return conn;
        if (position_unknown) {
            pg::Params none;
            auto position = pg::exec(conn, wal_position_sql, none);
            if (!position)
                return conn;
            must_see = std::max(must_see, pg::lsn_cell(position->get(), 0, 0));
            position_unknown = false;
        }
        if (must_see > replica_seen) {
            auto position = replica_position();
            if (!position)
                return conn;
            replica_seen = position->value_or(std::numeric_limits<std::uint64_t>::max());
            if (must_see > replica_seen)
                return conn;
        }
        return replica;
    }

    // After a commit of this store, when a replica serves the reads: where the primary stands.
    void committed()
    {
        if (!replica_location)
            return;
        pg::Params none;
        auto position = pg::exec(conn, wal_position_sql, none);
        if (!position) {
            position_unknown = true;
            return;
        }
        must_see = std::max(must_see, pg::lsn_cell(position->get(), 0, 0));
    }

    // The error of a failed read on `on`: a lost replica names the replica.
    Error read_failed(const pg::Connection& on, const std::string& what, const std::string& why) const
    {
        if (&on != &replica)
            return fail(what, why);
        std::string text = "document store '" + replica_location->shown() + "': " + what + ": ";
        if (pg::lost(on.get()))
            text += "the connection to the server was lost (" + why + ")";
        else
            text += why;
        return make_error(replica_location->scrub(std::move(text)));
    }

    // The layout version of the tables, or 0 when there are none yet.
    Result<std::int64_t> stored_layout()
    {
        pg::Params none;
        auto exists = pg::exec(conn, "SELECT to_regclass('orvessa_layout') IS NOT NULL", none);
        if (!exists)
            return fail("cannot read its tables", exists.error());
        if (pg::cell(exists->get(), 0, 0) == std::string_view("\0", 1))
            return std::int64_t{0};
        auto version = pg::exec(conn, "SELECT version::bigint FROM orvessa_layout", none);
        if (!version)
            return fail("cannot read its tables", version.error());
        return PQntuples(version->get()) == 0 ? std::int64_t{0} : pg::int8_cell(version->get(), 0, 0);
    }

    Status create_layout_if_new()
    {
        // Tables already made need no right to create any, so a role that may only read and write
        // documents can use them.
        TRY_ASSIGN(existing, stored_layout());
        if (existing == layout_version)
            return {};
        const auto failed = [&](const std::string& why) { return fail("cannot create its tables", why); };
        TRY(pg::exec(conn, "BEGIN"));
        auto rollback = [&] { (void)pg::exec(conn, "ROLLBACK"); };
        pg::Params lock;
        lock.integer(layout_lock);
        if (auto r = pg::exec(conn, "SELECT pg_advisory_xact_lock($1)", lock); !r) {
            rollback();
            return failed(r.error());
        }
        if (auto s = pg::exec(conn, "CREATE TABLE IF NOT EXISTS orvessa_layout(version INTEGER NOT NULL)"); !s) {
            rollback();
            return failed(s.error());
        }
        pg::Params none;
        auto version = pg::exec(conn, "SELECT version::bigint FROM orvessa_layout", none);
        if (!version) {
            rollback();
            return failed(version.error());
        }
        if (PQntuples(version->get()) == 0) {
            if (auto s = pg::exec(conn, layout_sql); !s) {
                rollback();
                return failed(s.error());
            }
        } else if (const auto found = pg::int8_cell(version->get(), 0, 0); found != layout_version) {
            rollback();
            return make_error("document store '" + location.shown() + "': unknown layout version " +
                              std::to_string(found) + " (this build reads " + std::to_string(layout_version) + ")");
        }
        if (auto s = pg::exec(conn, "COMMIT"); !s)
            return failed(s.error());
        return {};
    }

    Result<QuerySnapshot> rows_to_snapshot(const PGresult* rows, const CollectionPath& collection)
    {
        QuerySnapshot out;
        const int count = PQntuples(rows);
        out.documents.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            DocumentSnapshot doc;
            doc.id = std::string(pg::cell(rows, i, 0));
            doc.path = collection.doc(doc.id);
            doc.exists = true;
            auto fields = codec::decode(pg::cell(rows, i, 1));
            if (!fields)
                return damaged(doc.path, fields.take_error());
            doc.fields = std::move(*fields);
            out.documents.push_back(std::move(doc));
        }
        return out;
    }

    // Whether a value of the order field without an index key could fall inside the result.
    Result<bool> unindexed_values(pg::Connection& on, const Query& query, const OrderBy& order)
    {
        pg::Params params;
        params.bytes(query.collection.text()).bytes(order.field);
        if (query.filter)
            params.small(type_rank(query.filter->value));
        else
            params.null(pg::Kind::Int2);
        auto answer = pg::exec(on, unindexed_exists_sql, params);
        if (!answer)
            return read_failed(on, "query on '" + query.collection.text() + "' failed", answer.error());
        return pg::cell(answer->get(), 0, 0) != std::string_view("\0", 1);
    }

    // The query from the index, or nothing when the index cannot answer it alone.
    Result<std::optional<QuerySnapshot>> from_index(pg::Connection& on, const Query& query, const OrderBy& order)
    {
        FilterKind kind = FilterKind::None;
        pg::Params params;
        params.bytes(query.collection.text()).bytes(order.field);
        if (query.filter) {
            const Value& bound = query.filter->value;
            if (query.filter->field != order.field || type_rank(bound) >= first_unindexed_rank)
                return std::optional<QuerySnapshot>();
            // Nothing is greater than null among nulls.
            if (bound.is_null())
                return std::optional<QuerySnapshot>(QuerySnapshot{});
            params.small(type_rank(bound));
            switch (bound.type()) {
            case Value::Type::Text:
                kind = FilterKind::Text;
                params.bytes(bound.text());
                break;
            case Value::Type::Timestamp:
                kind = FilterKind::Number;
                params.numeric(std::to_string(bound.timestamp().seconds)).integer(bound.timestamp().nanos);
                break;
            default:
                kind = FilterKind::Number;
                params.numeric(index_number(bound)).integer(0);
                break;
            }
        }
        if (query.limit)
            params.integer(static_cast<std::int64_t>(*query.limit));
        else
            params.null(pg::Kind::Int8);
        const bool descending = order.direction == Direction::Descending;
        auto rows = pg::exec(on, functions ? ordered_call(kind, descending) : ordered_text(kind, descending), params);
        if (!rows)
            return read_failed(on, "query on '" + query.collection.text() + "' failed", rows.error());
        bool unindexed = false;
        if (PQntuples(rows->get()) > 0) {
            unindexed = pg::cell(rows->get(), 0, 2) != std::string_view("\0", 1);
        } else {
            TRY_ASSIGN(found, unindexed_values(on, query, order));
            unindexed = found;
        }
        if (unindexed)
            return std::optional<QuerySnapshot>();
        TRY_ASSIGN(snapshot, rows_to_snapshot(rows->get(), query.collection));
        return std::optional<QuerySnapshot>(std::move(snapshot));
    }

    Result<QuerySnapshot> run(const Query& query)
    {
        TRY(query.collection.status());
        TRY(ensure_connected());
        pg::Connection& on = reader();
        const auto order = query.effective_order();
        if (order) {
            TRY_ASSIGN(indexed, from_index(on, query, *order));
            if (indexed)
                return std::move(*indexed);
        }
        // Ordered by id, or a shape the index cannot serve: read the collection and let the
        // reference evaluation filter, order and limit it.
        pg::Params params;
        params.bytes(query.collection.text());
        if (!order && query.limit)
            params.integer(static_cast<std::int64_t>(*query.limit));
        else
            params.null(pg::Kind::Int8);
        auto rows = pg::exec(on, select_collection_sql, params);
        if (!rows)
            return read_failed(on, "query on '" + query.collection.text() + "' failed", rows.error());
        TRY_ASSIGN(all, rows_to_snapshot(rows->get(), query.collection));
        apply(query, all.documents);
        return all;
    }

    // The stored fields of a document, if any.
    Result<std::optional<Map>> stored(pg::Connection& on, const DocumentPath& path)
    {
        pg::Params params;
        params.bytes(path.parent().text()).bytes(path.id());
        auto rows = pg::exec(on, functions ? read_call : select_document_sql, params);
        if (!rows)
            return read_failed(on, "reading '" + path.text() + "' failed", rows.error());
        if (PQntuples(rows->get()) == 0 || PQgetisnull(rows->get(), 0, 0))
            return std::optional<Map>();
        auto fields = codec::decode(pg::cell(rows->get(), 0, 0));
        if (!fields)
            return damaged(path, fields.take_error());
        return std::optional<Map>(std::move(*fields));
    }

    Result<DocumentSnapshot> read(const DocumentPath& path)
    {
        TRY(path.status());
        TRY(ensure_connected());
        DocumentSnapshot doc;
        doc.id = std::string(path.id());
        doc.path = path;
        TRY_ASSIGN(existing, stored(reader(), path));
        if (existing) {
            doc.exists = true;
            doc.fields = std::move(*existing);
        }
        return doc;
    }

    // A transaction that rolls back unless committed.
    class Transaction {
    public:
        explicit Transaction(Impl& impl) : m_impl(impl) {}
        ~Transaction()
        {
            if (m_open && !pg::lost(m_impl.c()))
                (void)pg::exec(m_impl.conn, "ROLLBACK");
        }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        Status begin(const std::string& what)
        {
            if (auto s = pg::exec(m_impl.conn, "BEGIN"); !s)
                return m_impl.fail(what, s.error());
            m_open = true;
            return {};
        }
        Status commit(const std::string& what)
        {
            m_open = false;
            if (auto s = pg::commit(m_impl.conn); !s) {
                Error error = m_impl.fail(what, s.error());
                // The server may have committed before the connection broke; the caller must not
                // take the write as done, nor as certainly undone.
                if (pg::lost(m_impl.c()))
                    error.text += "; the write may or may not have been applied";
                return error;
            }
            m_impl.committed();
            return {};
        }

    private:
        Impl& m_impl;
        bool m_open = false;
    };

    // Takes the writers' locks of these paths: a writer of a document waits here for the others,
    // so that what it then reads and replaces is the last committed version.
    Status lock_paths(const std::vector<const DocumentPath*>& paths, const std::string& what)
    {
        auto statement = lock_statement(paths);
        if (auto r = pg::exec(conn, statement.sql, statement.params); !r)
            return fail(what, r.error());
        return {};
    }

    // The locks of a few documents, or, for a batch of many, the lock that keeps every other
    // writer out until it commits: as many as a batch has would not fit the server's lock table.
    static pg::Piped lock_statement(const std::vector<const DocumentPath*>& paths)
    {
        pg::Piped statement;
        statement.params.integer(writers_lock);
        if (paths.size() > most_document_locks) {
            statement.sql = lock_writers_sql;
            return statement;
        }
        std::string keys = "{";
        for (const auto* path : paths)
            keys += (keys.size() > 1 ? "," : "") + std::to_string(path_key(path->text()));
        keys += "}";
        statement.sql = lock_sql;
        statement.params.text(keys);
        return statement;
    }

    // Delivered by the server at commit, to every session listening on the channels: the
    // channel of each collection, with this store as the sender, and the shared channel with the
    // collection, once per collection, for the stores of earlier builds. Those wake at every
    // commit as they always did; when none is left, nobody listens there and the notification
    // only costs its entry in the server's queue.
    Status notify(const std::set<std::string>& collections, const std::string& what)
    {
        auto params = notify_params(collections);
        if (auto r = pg::exec(conn, watchers ? notify_watched_sql : notify_sql, params); !r)
            return fail(what, r.error());
        return {};
    }

    pg::Params notify_params(const std::set<std::string>& collections) const
    {
        // Channel names, hexadecimal digits and "*" need no quoting inside an array literal.
        std::string channels = "{";
        std::string payloads = "{";
        const auto add = [&](const std::string& channel, const std::string& payload) {
            channels += (channels.size() > 1 ? "," : "") + channel;
            payloads += (payloads.size() > 1 ? "," : "") + payload;
        };
        for (const auto& collection : collections)
            add(pg::channel_of(collection), sender);
        if (collections.size() > most_notified_collections) {
            add(pg::shared_channel, "*");
        } else {
            for (const auto& collection : collections)
                add(pg::shared_channel, pg::change_payload(collection));
        }
        pg::Params params;
        params.text(channels + "}").text(payloads + "}");
        return params;
    }

    Status write_all(const std::vector<DocumentWrite>& writes)
    {
        for (const auto& w : writes) {
            TRY(w.path.status());
            TRY(validate_fields(w.path, w.fields));
        }
        TRY(ensure_connected());
        const std::string what = "writing a batch failed";
        if (std::all_of(writes.begin(), writes.end(), [](const DocumentWrite& w) { return pipelined(w.mode, w.fields); })) {
            std::vector<std::pair<const DocumentPath*, const Map*>> items;
            for (const auto& w : writes)
                items.emplace_back(&w.path, &w.fields);
            return write_pipelined(items, what, "committing a batch failed");
        }
        Transaction transaction(*this);
        TRY(transaction.begin(what));
        std::vector<const DocumentPath*> paths;
        std::set<std::string> collections;
        for (const auto& w : writes) {
            paths.push_back(&w.path);
            collections.insert(w.path.parent().text());
        }
        TRY(lock_paths(paths, what));
        for (const auto& w : writes)
            TRY(write_in_transaction(w.path, w.fields, w.mode));
        TRY(notify(collections, what));
        return transaction.commit("committing a batch failed");
    }

    Status write(const DocumentPath& path, const Map& given, SetMode mode)
    {
        TRY(path.status());
        TRY(validate_fields(path, given));
        TRY(ensure_connected());
        const std::string what = "writing '" + path.text() + "' failed";
        if (pipelined(mode, given))
            return write_pipelined({{&path, &given}}, what, "committing '" + path.text() + "' failed");
        Transaction transaction(*this);
        TRY(transaction.begin(what));
        TRY(lock_paths({&path}, what));
        TRY(write_in_transaction(path, given, mode));
        TRY(notify({path.parent().text()}, what));
        return transaction.commit("committing '" + path.text() + "' failed");
    }

    static constexpr int field_columns = 6;
    static constexpr std::size_t rows_per_statement = 60000 / field_columns;

    // Whether a write needs no answer before its statement is sent: it reads nothing first (a
    // merge does) and its fields fit in one statement.
    static bool pipelined(SetMode mode, const Map& fields)
    {
        return mode == SetMode::Overwrite && fields.size() <= rows_per_statement;
    }

    // Overwrites of whole documents, their locks, their notification and the transaction around
    // them, all sent at once: one round trip to the server instead of one per statement.
    Status write_pipelined(const std::vector<std::pair<const DocumentPath*, const Map*>>& items,
                           const std::string& what, const std::string& committing)
    {
        std::vector<pg::Piped> statements;
        statements.push_back({"BEGIN", {}});
        std::vector<const DocumentPath*> paths;
        std::set<std::string> collections;
        for (const auto& [path, fields] : items) {
            paths.push_back(path);
            collections.insert(path->parent().text());
        }
        statements.push_back(lock_statement(paths));
        for (const auto& [path, fields] : items) {
            const std::string body = codec::encode(*fields);
            TRY(validate_size(*path, body.size()));
            pg::Piped statement;
            Map::const_iterator it = fields->cbegin();
            document_statement(*path, *fields, body, it, statement.sql, statement.params);
            statements.push_back(std::move(statement));
        }
        statements.push_back({watchers ? notify_watched_sql : notify_sql, notify_params(collections)});
        statements.push_back({"COMMIT", {}});
        const std::size_t commit_index = statements.size() - 1;
        // With a replica, where the WAL stands after the commit, in the same round trip.
        pg::Answer position;
        if (replica_location)
            statements.push_back({wal_position_sql, {}, &position});

        auto failure = pg::exec_pipeline(conn, statements);
        if (failure && failure->index > commit_index) {
            // The commit was answered: what failed after it is no failure of the write.
            failure.reset();
            position_unknown = true;
        } else if (!failure && position) {
            must_see = std::max(must_see, pg::lsn_cell(position.get(), 0, 0));
        }
        if (!failure)
            return {};
        if (!pg::lost(c()) && PQtransactionStatus(c()) != PQTRANS_IDLE)
            (void)pg::exec(conn, "ROLLBACK");
        const bool at_commit = failure->outcome_unknown || failure->index >= commit_index;
        Error error = fail(at_commit ? committing : what, failure->why);
        // The server may have committed before the connection broke; the caller must not take the
        // write as done, nor as certainly undone.
        if (failure->outcome_unknown)
            error.text += "; the write may or may not have been applied";
        return error;
    }

    // The statement that writes a document and the first `rows_per_statement` of its index rows:
    // the old rows go, the new ones come. It runs after the writer took the document's lock, so
    // it sees the last committed rows of every other writer. It answers the document's row number.
    static void document_statement(const DocumentPath& path, const Map& fields, const std::string& body,
                                   Map::const_iterator& it, std::string& sql, pg::Params& params)
    {
        const std::string collection = path.parent().text();
        params.bytes(collection).bytes(path.id()).bytes(body);
        sql = "WITH up AS (INSERT INTO orvessa_documents(collection, id, body) VALUES($1, $2, $3) "
              "ON CONFLICT(collection, id) DO UPDATE SET body = excluded.body RETURNING doc), "
              "gone AS (DELETE FROM orvessa_fields f USING up WHERE f.doc = up.doc) ";
        if (it == fields.cend()) {
            sql += "SELECT doc FROM up";
            return;
        }
        sql += "INSERT INTO orvessa_fields(doc, collection, field, rank, num, nanos, txt, unindexed, id) "
               "SELECT up.doc, $1, v.field, v.rank, v.num, v.nanos, v.txt, v.unindexed, $2 FROM up, (VALUES ";
        append_field_rows(sql, params, it, fields.cend(), rows_per_statement);
        sql += ") AS v(field, rank, num, nanos, txt, unindexed) RETURNING doc";
    }

    // One document's write inside the caller's transaction, which holds the document's lock.
    Status write_in_transaction(const DocumentPath& path, const Map& given, SetMode mode)
    {
        Map fields;
        if (mode == SetMode::Merge) {
            TRY_ASSIGN(existing, stored(conn, path));
            if (existing)
                fields = std::move(*existing);
            merge_fields(fields, given);
            // Merging can join two legal halves into something deeper than the limit.
            TRY(validate_fields(path, fields));
        } else {
            fields = given;
        }
        const std::string body = codec::encode(fields);
        TRY(validate_size(path, body.size()));

        const std::string collection = path.parent().text();
        const std::string what = "writing '" + path.text() + "' failed";
        Map::const_iterator it = fields.cbegin();
        std::int64_t doc = 0;
        {
            pg::Params params;
            std::string sql;
            document_statement(path, fields, body, it, sql, params);
            auto row = pg::exec(conn, sql, params);
            if (!row)
                return fail(what, row.error());
            doc = pg::int8_cell(row->get(), 0, 0);
        }
        // A document of very many fields takes more statements than one.
        while (it != fields.cend()) {
            pg::Params params;
            params.integer(doc).bytes(collection).bytes(path.id());
            std::string sql = "INSERT INTO orvessa_fields(doc, collection, field, rank, num, nanos, txt, unindexed, id) "
                              "SELECT $1, $2, v.field, v.rank, v.num, v.nanos, v.txt, v.unindexed, $3 FROM (VALUES ";
            append_field_rows(sql, params, it, fields.cend(), rows_per_statement);
            sql += ") AS v(field, rank, num, nanos, txt, unindexed)";
            if (auto r = pg::exec(conn, sql, params); !r)
                return fail(what, r.error());
        }
        return {};
    }

    // Appends up to `count` rows "($n, …)" of index columns, one per field from `it` on, and
    // binds them.
    static void append_field_rows(std::string& sql, pg::Params& params, Map::const_iterator& it,
                                  Map::const_iterator end, std::size_t count)
    {
        for (std::size_t n = 0; n < count && it != end; ++n, ++it) {
            const int base = params.size();
            sql += n == 0 ? "(" : ",(";
            for (int k = 1; k <= field_columns; ++k)
                sql += "$" + std::to_string(base + k) + (k < field_columns ? "," : ")");
            params.bytes(it->first);
            bind_index_value(params, it->second);
        }
    }

    Status remove(const DocumentPath& path)
    {
        TRY(path.status());
        TRY(ensure_connected());
        const std::string what = "deleting '" + path.text() + "' failed";
        Transaction transaction(*this);
        TRY(transaction.begin(what));
        TRY(lock_paths({&path}, what));
        pg::Params params;
        params.bytes(path.parent().text()).bytes(path.id());
        auto r = pg::exec(conn, delete_document_sql, params);
        if (!r)
            return fail(what, r.error());
        // Deleting a missing document changes nothing, so nobody needs to hear of it.
        if (std::string_view(PQcmdTuples(r->get())) != "0")
            TRY(notify({path.parent().text()}, what));
        return transaction.commit("committing the deletion of '" + path.text() + "' failed");
    }

    Result<std::vector<DocumentSnapshot>> all_documents()
    {
        TRY(ensure_connected());
        pg::Params none;
        auto rows = pg::exec(conn, "SELECT collection, id, body FROM orvessa_documents ORDER BY collection, id", none);
        if (!rows)
            return fail("reading every document failed", rows.error());
        std::vector<DocumentSnapshot> out;
        const int count = PQntuples(rows->get());
        out.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            auto collection = CollectionPath::parse(pg::cell(rows->get(), i, 0));
            if (!collection)
                return make_error("document store '" + location.shown() + "': " + collection.error());
            DocumentSnapshot doc;
            doc.id = std::string(pg::cell(rows->get(), i, 1));
            doc.path = collection->doc(doc.id);
            TRY(doc.path.status());
            doc.exists = true;
            auto fields = codec::decode(pg::cell(rows->get(), i, 2));
            if (!fields)
                return damaged(doc.path, fields.take_error());
            doc.fields = std::move(*fields);
            out.push_back(std::move(doc));
        }
        return out;
    }

    Availability check()
    {
        if (auto connected = ensure_connected(); !connected)
            return {DependencyStatus::UnavailableOther, connected.error()};
        pg::Params none;
        auto answer = pg::exec(conn,
                               "SELECT pg_is_in_recovery() OR current_setting('transaction_read_only') = 'on', "
                               "has_table_privilege('orvessa_documents', 'INSERT, UPDATE, DELETE')",
                               none);
        if (!answer)
            return {DependencyStatus::UnavailableOther, fail("cannot check its access", answer.error()).text};
        const bool read_only = pg::cell(answer->get(), 0, 0) != std::string_view("\0", 1);
        const bool writable = pg::cell(answer->get(), 0, 1) != std::string_view("\0", 1);
        if (read_only)
            return {DependencyStatus::UnavailableReadOnly,
                    "document store '" + location.shown() + "': the server takes no writes (a standby, or read-only)"};
        if (!writable)
            return {DependencyStatus::UnavailableReadOnly,
                    "document store '" + location.shown() + "': its role may not write the documents"};
        return {DependencyStatus::Available, {}};
    }
};

PgDocuments::PgDocuments(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PgDocuments::~PgDocuments() = default;

Result<std::unique_ptr<PgDocuments>> PgDocuments::open_later(const std::string& location, const std::string& read_from)
{
    TRY_ASSIGN(parsed, pg::Location::parse(location));
    std::optional<pg::Location> replica;
    if (!read_from.empty()) {
        TRY_ASSIGN(parsed_replica, pg::Location::parse(read_from));
        replica = std::move(parsed_replica);
    }
    return std::unique_ptr<PgDocuments>(new PgDocuments(std::make_unique<Impl>(std::move(parsed), std::move(replica))));
}

Result<std::unique_ptr<PgDocuments>> PgDocuments::open(const std::string& location, const std::string& read_from)
{
    TRY_ASSIGN(docs, open_later(location, read_from));
    TRY(docs->m_impl->ensure_connected());
    return docs;
}

Result<DocumentSnapshot> PgDocuments::read(const DocumentPath& path) { return m_impl->read(path); }
Result<QuerySnapshot> PgDocuments::run(const Query& query) { return m_impl->run(query); }
Status PgDocuments::write(const DocumentPath& path, const Map& fields, SetMode mode)
{
    return m_impl->write(path, fields, mode);
}
Status PgDocuments::write_all(const std::vector<DocumentWrite>& writes) { return m_impl->write_all(writes); }
Status PgDocuments::remove(const DocumentPath& path) { return m_impl->remove(path); }
Result<std::vector<DocumentSnapshot>> PgDocuments::all_documents() { return m_impl->all_documents(); }
PgDocuments::Availability PgDocuments::check() { return m_impl->check(); }
bool PgDocuments::disconnected() const
{
    return pg::lost(m_impl->c()) || (m_impl->replica_location && pg::lost(m_impl->replica.get()));
}
Status PgDocuments::reconnect() { return m_impl->ensure_connected(); }
const std::string& PgDocuments::sender() const { return m_impl->sender; }
bool PgDocuments::has_replica() const { return m_impl->replica_location.has_value(); }
void PgDocuments::must_see(std::uint64_t lsn) { m_impl->must_see = std::max(m_impl->must_see, lsn); }
Result<std::optional<std::uint64_t>> PgDocuments::replica_position() { return m_impl->replica_position(); }
void PgDocuments::read_from_primary(bool primary) { m_impl->primary_reads = primary; }

} // namespace orv::platform::docs
