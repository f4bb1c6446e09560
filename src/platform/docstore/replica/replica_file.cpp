/*
 * Stores documents and query results as codec bytes in one SQLite file, and decides when an
 * existing file has to be replaced. Opening probes the file first: an empty one is filled in, a
 * sound one is used as it stands, and one that fails a check is moved aside for a new one. Both
 * ways in end in prepare(), which must succeed before a read or write, since those run on the
 * statements it compiles. Writes go through a transaction each, while reads decode rows and leave
 * filtering, ordering and limiting to docs::apply.
 */
#include "platform/docstore/replica/replica_file.h"

#include "engine/log.h"
#include "platform/docstore/codec.h"
#include "platform/files/partial_file.h"
#include "platform/sqlite/database.h"

#include <algorithm>
#include <set>

namespace orv::platform::docs {

namespace fs = std::filesystem;

namespace {

// Set on a connection before its first statement, so that a lock held by another connection is
// waited for rather than failing at once.
constexpr auto busy_wait = std::chrono::milliseconds(2000);

// Without a rowid the rows live in the primary key's own tree, so reading one collection is a
// single range of it and reading one document a single lookup. There is no IF NOT EXISTS: the
// script fails on a file that already has these tables. A change here needs a new schema_version,
// because older files are replaced, not migrated.
constexpr const char* schema_sql = R"sql(
CREATE TABLE documents (
    collection TEXT NOT NULL,
    id TEXT NOT NULL,
    body BLOB NOT NULL,
    PRIMARY KEY (collection, id)
) WITHOUT ROWID;
CREATE TABLE results (
    query BLOB PRIMARY KEY,
    collection TEXT NOT NULL,
    ids BLOB NOT NULL
) WITHOUT ROWID;
)sql";

// The bytes that name a query among the kept results: every part of it, values in the codec.
std::string query_key(const Query& query)
{
    // Absent parts are left out rather than written as blanks, so a query on "notes" gives {c} and
    // the same query with limit 20 gives {c, l}: two keys, two kept results.
    Map parts{{"c", Value(query.collection.text())}};
    if (query.filter) {
        parts.emplace("f", Value(query.filter->field));
        parts.emplace("v", query.filter->value);
    }
    if (query.order) {
        parts.emplace("o", Value(query.order->field));
        parts.emplace("d", Value(query.order->direction == Direction::Descending));
    }
    if (query.limit)
        parts.emplace("l", Value(static_cast<std::int64_t>(*query.limit)));
    return codec::encode(parts);
}

// Keeps the answer's order. The list is wrapped in a map because that is what decode_ids() looks
// into.
std::string encode_ids(const QuerySnapshot& answer)
{
    Array ids;
    ids.reserve(answer.documents.size());
    for (const auto& d : answer.documents)
        ids.emplace_back(d.id);
    return codec::encode(Map{{"ids", Value(std::move(ids))}});
}

Result<std::vector<std::string>> decode_ids(std::string_view bytes)
{
    TRY_ASSIGN(map, codec::decode(bytes));
    auto it = map.find("ids");
    // A missing "ids" and an "ids" that is not an array end in the same error; an empty array is
    // valid and gives an empty list.
    const Array* list = it == map.end() ? nullptr : it->second.as_array();
    if (!list)
        return make_error("corrupt result list");
    std::vector<std::string> ids;
    for (const auto& v : *list) {
        const std::string* id = v.as_text();
        if (!id)
            return make_error("corrupt result list");
        ids.push_back(*id);
    }
    return ids;
}

// These files belong to the database that had this name before, and a new one must not find them.
// SQLite appends the suffix to the whole file name, hence the string concatenation. Errors are
// ignored because usually some of the files do not exist.
void remove_beside(const fs::path& file)
{
    std::error_code ignored;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        fs::remove(fs::path(file.string() + suffix), ignored);
}

std::string label_of(const fs::path& file) { return "document store replica '" + file.string() + "'"; }

// Whether the file is a replica whose making was cut short: nothing in it yet (its schema and its
// version are written in one transaction), which is made again without complaint.
bool never_made(sqlite::Database& db)
{
    auto objects = [&]() -> Result<std::int64_t> {
        TRY_ASSIGN(statement, db.prepare("SELECT count(*) FROM sqlite_schema"));
        TRY_ASSIGN(row, statement.step());
        return row ? statement.integer(0) : 0;
    }();
    // A failed count is not "empty": it gives false, and the caller goes on to unusable() for the
    // reason.
    return objects && *objects == 0;
}

// Why an existing file cannot be used, or nothing.
std::optional<std::string> unusable(sqlite::Database& db)
{
    // Read before the integrity check, as it is far cheaper. SQLite reports 0 when no version was
    // ever set, so a foreign database with tables yields "layout 0, not 1".
    auto version = [&]() -> Result<std::int64_t> {
        TRY_ASSIGN(statement, db.prepare("PRAGMA user_version"));
        TRY_ASSIGN(row, statement.step());
        return row ? statement.integer(0) : 0;
    }();
    if (!version)
        return version.error();
    if (*version != ReplicaFile::schema_version)
        return "layout " + std::to_string(*version) + ", not " + std::to_string(ReplicaFile::schema_version);
    auto verdict = db.integrity_check(sqlite::Database::Thoroughness::Quick);
    if (!verdict)
        return verdict.error();
    // SQLite answers "ok" when it finds nothing wrong; other text describes the damage and becomes
    // the logged reason.
    if (*verdict != "ok")
        return *verdict;
    return std::nullopt;
}

} // namespace

// Defined here so that the header needs no SQLite types; the moves and the destructor are
// therefore defined in this file too, where the type is complete.
struct ReplicaFile::Statements {
    sqlite::Statement document, collection, put, drop, result, put_result;
};

ReplicaFile::ReplicaFile(fs::path file, std::unique_ptr<sqlite::Database> db)
    : m_file(std::move(file)), m_db(std::move(db))
{
}
ReplicaFile::ReplicaFile(ReplicaFile&&) noexcept = default;
ReplicaFile& ReplicaFile::operator=(ReplicaFile&&) noexcept = default;
ReplicaFile::~ReplicaFile()
{
    // The statements go before their connection.
    m_statements.reset();
}

Result<ReplicaFile> ReplicaFile::open(const fs::path& file)
{
    std::error_code error;
    if (!fs::exists(file, error))
        return create(file);
    // Declared outside the block so that the outcome survives it: the connection has to be closed
    // before the file is moved or made again.
    std::string why;
    bool empty = false;
    {
        auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWrite, label_of(file));
        if (!db) {
            why = db.error();
        } else {
            db->set_busy_timeout(busy_wait);
            // Asked first, because an empty file also has version 0 and would otherwise be set
            // aside as a wrong layout.
            if (never_made(*db)) {
                empty = true;
            } else if (auto problem = unusable(*db)) {
                why = *problem;
            } else {
                ReplicaFile replica(file, std::make_unique<sqlite::Database>(std::move(*db)));
                auto prepared = replica.prepare();
                if (prepared)
                    return replica;
                why = prepared.error();
            }
        }
    }
    if (empty)
        return create(file);
    return start_afresh(file, why);
}

Result<ReplicaFile> ReplicaFile::start_afresh(const fs::path& file, std::string_view why)
{
    // Never trusted again, never deleted: moved out of the way for whoever wants to look at it.
    auto moved = platform::set_aside(file);
    // On failure nothing has been removed or created yet. The side files go only once the main
    // file has moved.
    if (!moved)
        return std::move(moved).take_error().within(label_of(file) + ": cannot set the unusable file aside: ");
    engine::log().warning(label_of(file) + " cannot be used (" + std::string(why) + "); set aside as " + moved->string() +
                          " and started afresh");
    remove_beside(file);
    return create(file);
}

Result<ReplicaFile> ReplicaFile::create(const fs::path& file)
{
    std::error_code error;
    // The error is not looked at: if the folder is still missing, opening the file fails and
    // reports it.
    fs::create_directories(file.parent_path(), error);
    TRY_ASSIGN(db, sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate, label_of(file)));
    db.set_busy_timeout(busy_wait);
    {
        // The transaction has to end before prepare(), since SQLite cannot switch to WAL inside
        // one and the statements compile only against existing tables.
        TRY_ASSIGN(transaction, sqlite::Transaction::begin(db));
        TRY(db.exec(schema_sql, "schema"));
        TRY(db.exec("PRAGMA user_version = " + std::to_string(schema_version), "schema version"));
        TRY(transaction.commit());
    }
    ReplicaFile replica(file, std::make_unique<sqlite::Database>(std::move(db)));
    TRY(replica.prepare());
    return replica;
}

Status ReplicaFile::prepare()
{
    sqlite::Database& db = *m_db;
    // NORMAL keeps every commit whole across a kill; a power cut may lose the last ones, which
    // the server gives again.
    TRY(db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", "settings"));
    // Filled aside and handed to the member only when every statement has compiled, so
    // m_statements is either null or complete.
    auto statements = std::make_unique<Statements>();
    auto kept = [&](sqlite::Statement& into, std::string_view sql) -> Status {
        TRY_ASSIGN(statement, db.prepare(sql, sqlite::Database::Reuse::Kept));
        into = std::move(statement);
        return {};
    };
    TRY(kept(statements->document, "SELECT body FROM documents WHERE collection = ?1 AND id = ?2"));
    TRY(kept(statements->collection, "SELECT id, body FROM documents WHERE collection = ?1"));
    TRY(kept(statements->put, "INSERT OR REPLACE INTO documents (collection, id, body) VALUES (?1, ?2, ?3)"));
    TRY(kept(statements->drop, "DELETE FROM documents WHERE collection = ?1 AND id = ?2"));
    TRY(kept(statements->result, "SELECT ids FROM results WHERE query = ?1"));
    TRY(kept(statements->put_result, "INSERT OR REPLACE INTO results (query, collection, ids) VALUES (?1, ?2, ?3)"));
    m_statements = std::move(statements);
    return {};
}

Result<std::optional<DocumentSnapshot>> ReplicaFile::kept_document(const CollectionPath& collection,
                                                                   const std::string& id)
{
    sqlite::Use use(m_statements->document);
    TRY(use->bind_unowned(1, collection.text()));
    TRY(use->bind_unowned(2, id));
    TRY_ASSIGN(row, use->step());
    if (!row)
        return std::optional<DocumentSnapshot>();
    // One body that does not decode fails the whole call. The replica's worker takes such an error
    // as a reason to replace the file.
    auto fields = codec::decode(use->blob(0));
    if (!fields)
        return make_error(label_of(m_file) + ": " + collection.text() + "/" + id + ": " + fields.error());
    DocumentPath path = collection.doc(id);
    return std::optional<DocumentSnapshot>(DocumentSnapshot{id, std::move(path), true, std::move(*fields), true});
}

// Loads the whole collection into memory, in no promised order; callers rank the documents
// themselves.
Result<std::vector<DocumentSnapshot>> ReplicaFile::collection_documents(const CollectionPath& collection)
{
    std::vector<DocumentSnapshot> documents;
    sqlite::Use use(m_statements->collection);
    TRY(use->bind_unowned(1, collection.text()));
    while (true) {
        TRY_ASSIGN(row, use->step());
        if (!row)
            break;
        // Copied out, since SQLite's column memory lasts only until the next step.
        std::string id(use->text(0));
        auto fields = codec::decode(use->blob(1));
        if (!fields)
            return make_error(label_of(m_file) + ": " + collection.text() + "/" + id + ": " + fields.error());
        // Built before the snapshot, whose first member moves `id` away.
        DocumentPath path = collection.doc(id);
        documents.push_back(DocumentSnapshot{std::move(id), std::move(path), true, std::move(*fields), true});
    }
    return documents;
}

Result<std::optional<QuerySnapshot>> ReplicaFile::run(const Query& query)
{
    QuerySnapshot snapshot;
    snapshot.from_cache = true;
    // Unset means the query was never kept; an empty list means its last answer had no documents,
    // and is returned as such without evaluating the collection.
    std::optional<std::vector<std::string>> ids;
    {
        sqlite::Use use(m_statements->result);
        const std::string key = query_key(query);
        TRY(use->bind_unowned(1, key));
        TRY_ASSIGN(row, use->step());
        if (row) {
            auto decoded = decode_ids(use->blob(0));
            if (!decoded)
                return make_error(label_of(m_file) + ": " + query.collection.text() + ": " + decoded.error());
            ids = std::move(*decoded);
        }
    }
    if (ids) {
        for (const auto& id : *ids) {
            TRY_ASSIGN(document, kept_document(query.collection, id));
            // Ids whose document has since been dropped are passed over: a kept result a, b, c
            // without b gives a, c, and no other document fills the gap.
            if (document)
                snapshot.documents.push_back(std::move(*document));
        }
    } else {
        TRY_ASSIGN(documents, collection_documents(query.collection));
        if (documents.empty())
            return std::optional<QuerySnapshot>();
        snapshot.documents = std::move(documents);
    }
    // Needed for kept results too: another query or a single read may have rewritten a document
    // since, so that it no longer matches or sorts elsewhere.
    docs::apply(query, snapshot.documents);
    return std::optional<QuerySnapshot>(std::move(snapshot));
}

Result<std::optional<DocumentSnapshot>> ReplicaFile::read(const DocumentPath& path)
{
    return kept_document(path.parent(), std::string(path.id()));
}

Status ReplicaFile::keep(const Query& query, const QuerySnapshot& answer)
{
    sqlite::Database& db = *m_db;
    const std::string& collection = query.collection.text();
    TRY_ASSIGN(transaction, sqlite::Transaction::begin(db));

    // The part of the collection the answer covers: all of what the query matches, or, when a
    // limit cut the answer short, what orders up to its last document.
    TRY_ASSIGN(kept, collection_documents(query.collection));
    std::set<std::string> answered;
    for (const auto& d : answer.documents)
        answered.insert(d.id);
    // With the limit left on, the ranking could lose answered documents: for limit 2, answer b, c
    // and an old a ranking first, only a, b would remain and c could not be found below.
    Query unlimited = query;
    unlimited.limit.reset();
    std::vector<DocumentSnapshot> ranked;
    for (auto& d : kept) {
        // Old copies of answered documents are left out, as the server's versions join the ranking
        // below and each must appear once, at its new place.
        if (!answered.contains(d.id))
            ranked.push_back(std::move(d));
    }
    const std::size_t stale_count = ranked.size();
    for (const auto& d : answer.documents)
        ranked.push_back(d);
    docs::apply(unlimited, ranked);
    // An answer shorter than its limit had nothing left to give, so it covers the whole ranking.
    // The emptiness test guards back().
    const bool cut = query.limit && answer.documents.size() >= *query.limit && !answer.documents.empty();
    std::size_t covered = ranked.size();
    if (cut) {
        const std::string& last = answer.documents.back().id;
        const auto at = std::find_if(ranked.begin(), ranked.end(), [&](const DocumentSnapshot& d) { return d.id == last; });
        // Example: limit 2, answer b, d, and a, c, e also kept. The ranking is a, b, c, d, e; d is
        // at index 3, so covered is 4 and a and c are dropped. The answer says nothing about e,
        // which stays. Documents the filter excludes are not in the ranking and stay as well.
        covered = static_cast<std::size_t>(at - ranked.begin()) + 1;
    }
    if (stale_count > 0) {
        for (std::size_t i = 0; i < covered && i < ranked.size(); ++i) {
            if (answered.contains(ranked[i].id))
                continue;
            sqlite::Use drop(m_statements->drop);
            TRY(drop->bind_unowned(1, collection));
            TRY(drop->bind_unowned(2, ranked[i].id));
            TRY(drop->run());
        }
    }
    for (const auto& d : answer.documents) {
        const std::string body = codec::encode(d.fields);
        sqlite::Use put(m_statements->put);
        TRY(put->bind_unowned(1, collection));
        TRY(put->bind_unowned(2, d.id));
        TRY(put->bind_blob(3, body));
        TRY(put->run());
    }
    {
        // Written for an empty answer too, so that run() later finds a row and reports no
        // documents.
        const std::string key = query_key(query);
        const std::string ids = encode_ids(answer);
        sqlite::Use put(m_statements->put_result);
        TRY(put->bind_unowned(1, key));
        TRY(put->bind_unowned(2, collection));
        TRY(put->bind_blob(3, ids));
        TRY(put->run());
    }
    return transaction.commit();
}

// Kept results are not touched: a dropped document may still be listed in some, where run() skips
// it, and a new one joins a list only with that query's next answer.
Status ReplicaFile::keep(const DocumentSnapshot& document)
{
    const CollectionPath parent = document.path.parent();
    const std::string& collection = parent.text();
    const std::string_view id = document.path.id();
    TRY_ASSIGN(transaction, sqlite::Transaction::begin(*m_db));
    if (document.exists) {
        const std::string body = codec::encode(document.fields);
        sqlite::Use put(m_statements->put);
        TRY(put->bind_unowned(1, collection));
        TRY(put->bind_unowned(2, id));
        TRY(put->bind_blob(3, body));
        TRY(put->run());
    } else {
        // Deleting a row that is not there is no error, so an unknown document needs no check.
        sqlite::Use drop(m_statements->drop);
        TRY(drop->bind_unowned(1, collection));
        TRY(drop->bind_unowned(2, id));
        TRY(drop->run());
    }
    return transaction.commit();
}

Result<std::size_t> ReplicaFile::document_count()
{
    TRY_ASSIGN(statement, m_db->prepare("SELECT COUNT(*) FROM documents"));
    TRY_ASSIGN(row, statement.step());
    // COUNT(*) yields one row even for an empty table; the 0 only covers a step without a row.
    return row ? static_cast<std::size_t>(statement.integer(0)) : 0;
}

} // namespace orv::platform::docs
