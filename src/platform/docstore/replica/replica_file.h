#pragma once

// The device's copy of what a server store has delivered, in one SQLite file of the data folder.
// Internal to the store: ReplicatedDocumentStore reads and writes it on its own worker.

#include "engine/result.h"
#include "platform/docstore/query.h"
#include "platform/docstore/snapshot.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace orv::platform::sqlite {
class Database;
}

namespace orv::platform::docs {

// Documents are kept in the codec's bytes, one row per document, with the ids of each query's
// last result beside them, so that a query is answered again at once (a few point reads) however
// large its collection; a query never kept is answered by evaluating it over its collection.
//
// The file carries its layout's version (user_version) and runs in WAL mode; every change is one
// transaction, so a kill at any moment leaves the file as it was before or after a change. A file
// of another version, one SQLite finds damaged, or one whose bytes do not decode is never
// trusted: it is set aside (".broken", ".broken.2"…) and an empty one takes its place, logged.
//
// One thread at a time; the calls block.
class ReplicaFile {
public:
    static constexpr int schema_version = 1;
    // The file's name in the data folder.
    static constexpr const char* file_name = "docstore-cache.sqlite";

    // Opens the file, creating it (and its folder) when missing, setting it aside and starting
    // afresh when it cannot be trusted. Fails only when no usable file can be had there.
    static Result<ReplicaFile> open(const std::filesystem::path& file);
    // For a file found untrustworthy while in use (closed by then): sets it aside, logging `why`,
    // and starts an empty one.
    static Result<ReplicaFile> start_afresh(const std::filesystem::path& file, std::string_view why);

    ReplicaFile(ReplicaFile&&) noexcept;
    ReplicaFile& operator=(ReplicaFile&&) noexcept;
    ~ReplicaFile();

    // What the replica holds for the query: the documents of its last kept result that are still
    // kept and still match, in the query's order; for a query never kept, the query evaluated
    // over the kept documents of its collection. Nothing when the replica knows nothing of it (a
    // query never kept over a collection of which nothing is kept). Snapshots are marked
    // from_cache.
    Result<std::optional<QuerySnapshot>> run(const Query& query);
    // The kept document, marked from_cache; nothing when it is not kept.
    Result<std::optional<DocumentSnapshot>> read(const DocumentPath& path);

    // The server's answer to `query` replaces what the replica held in the part of the collection
    // the answer covers: a kept document the query would answer there and the server no longer
    // does (removed, changed, pushed out of a limit) is dropped.
    Status keep(const Query& query, const QuerySnapshot& answer);
    // The server's read of one document: kept, or dropped when it does not exist.
    Status keep(const DocumentSnapshot& document);

    // The number of documents kept, for tests and tools.
    Result<std::size_t> document_count();

    const std::filesystem::path& path() const { return m_file; }

private:
    struct Statements;
    ReplicaFile(std::filesystem::path file, std::unique_ptr<sqlite::Database> db);
    static Result<ReplicaFile> create(const std::filesystem::path& file);
    Status prepare();
    Result<std::vector<DocumentSnapshot>> collection_documents(const CollectionPath& collection);
    Result<std::optional<DocumentSnapshot>> kept_document(const CollectionPath& collection, const std::string& id);

    std::filesystem::path m_file;
    std::unique_ptr<sqlite::Database> m_db;
    std::unique_ptr<Statements> m_statements;
};

} // namespace orv::platform::docs
