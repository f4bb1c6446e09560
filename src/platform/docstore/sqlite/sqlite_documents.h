#pragma once

#include "engine/result.h"
#include "platform/docstore/document_store.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace orv::platform::docs {

// The embedded store's storage: one connection to one SQLite file, with synchronous reads and
// writes. Not thread-safe; SqliteDocumentStore gives each instance to a single worker thread.
// Benchmarks use it directly to measure the queries without the thread hand-over.
//
// Layout: `documents` holds each document's encoded fields (codec.h) under its collection path
// and id; `field_values` holds, in (field key, rank, value, nanos, id) order, one row per
// document for each top-level field of its collection that a query has ordered by (type rank,
// value, nanoseconds), so that such a query is one range scan. A field is indexed by the first
// query that orders by it, which reads the whole collection once; writes keep the indexed fields'
// rows and write none for the others. A file of the first layout is brought up to date when it
// is opened.
class SqliteDocuments {
public:
    // Opens or creates the file (in WAL mode, so readers in other processes never block the
    // writer) and its tables. Fails, naming the file, when it is not a SQLite database, is
    // damaged, is a SQLite database of another program or of an unknown layout version; `why`,
    // when given, then says which of the dependency statuses the failure stands for. A file
    // that is refused is never written. Several processes may open (and create) the same file
    // at once.
    //
    // A store this process may not write opens for reading only, and every write then fails
    // saying why; the dependency check answers "unavailable_read_only". In a folder it may not
    // write (a read-only mount, say) a missing file is an error, and unless a writer elsewhere
    // shares the write-ahead log's index with it, the file is read as immutable: its data version
    // then never moves, so commits made after the open are not seen until it is opened again.
    static Result<std::unique_ptr<SqliteDocuments>> open(const std::filesystem::path& file,
                                                         DependencyStatus* why = nullptr);
    ~SqliteDocuments();
    SqliteDocuments(const SqliteDocuments&) = delete;
    SqliteDocuments& operator=(const SqliteDocuments&) = delete;

    Result<DocumentSnapshot> read(const DocumentPath& path);
    Result<QuerySnapshot> run(const Query& query);
    // Validates (limits.h), merges when asked and writes in one transaction.
    Status write(const DocumentPath& path, const Map& fields, SetMode mode);
    // Every write in one transaction: all of them or, on any failure, none.
    Status write_all(const std::vector<DocumentWrite>& writes);
    Status remove(const DocumentPath& path);
    // Every document of every collection, ordered by collection path and id, in one read.
    Result<std::vector<DocumentSnapshot>> all_documents();

    // Changes whenever another connection commits to the file; cheap (no disk read).
    Result<std::int64_t> data_version();
    DependencyStatus check();

    const std::filesystem::path& file() const;

private:
    struct Impl;
    explicit SqliteDocuments(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace orv::platform::docs
