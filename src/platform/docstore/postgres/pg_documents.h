#pragma once

#include "engine/result.h"
#include "platform/docstore/document_store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform::docs {

// The server store's storage: one connection to a PostgreSQL database, with synchronous reads and
// writes. Not thread-safe; PgDocumentStore gives each instance to a single worker thread.
// Benchmarks use it directly to measure the queries without the thread hand-over.
//
// Layout (created on first use, in the connection's current schema): `orvessa_documents` holds
// each document's encoded fields (codec.h) under its collection path and id; `orvessa_fields`
// holds one row per top-level field (type rank, number, nanoseconds, bytes), and its index on
// (collection, field, rank, number, nanoseconds, bytes, id), which also holds the document's row
// number, serves a filtered, ordered, limited query as one index range scan, without reading the
// field rows themselves once the server's vacuum has marked them visible. Paths, field names and texts are kept as bytes, so their order is
// byte order whatever the database's collation. Values with no single index key (arrays, maps,
// long texts) are marked, and a query that must order by them is evaluated in memory.
//
// Every commit that changes documents notifies the channel of each collection it changed
// (pg_change_payload.h) with sender(), and the shared channel of earlier builds with the
// collection's path (see PgDocumentStore).
//
// Every statement is sent with its text, unnamed, so a location may name a connection pooler in
// transaction mode (PgBouncer's pool_mode = transaction).
//
// With a replica (`read_from`, a streaming standby of the primary), reads go there and writes to
// the primary. A read never sees less than this store itself committed, nor less than must_see()
// asked for: while the replica has not replayed that far, the read goes to the primary instead.
class PgDocuments {
public:
    // Connects (to both servers, with a replica) and creates the tables when they are missing.
    // Fails, naming the location with its password hidden, when a server cannot be reached or
    // refuses, or the database holds tables of an unknown layout version.
    static Result<std::unique_ptr<PgDocuments>> open(const std::string& location, const std::string& read_from = {});
    // Checks the locations only; the connections are made on first use (see reconnect()).
    static Result<std::unique_ptr<PgDocuments>> open_later(const std::string& location,
                                                           const std::string& read_from = {});
    ~PgDocuments();
    PgDocuments(const PgDocuments&) = delete;
    PgDocuments& operator=(const PgDocuments&) = delete;

    Result<DocumentSnapshot> read(const DocumentPath& path);
    Result<QuerySnapshot> run(const Query& query);
    // Validates (limits.h), merges when asked and writes in one transaction.
    Status write(const DocumentPath& path, const Map& fields, SetMode mode);
    // Every write in one transaction: all of them or, on any failure, none.
    Status write_all(const std::vector<DocumentWrite>& writes);
    Status remove(const DocumentPath& path);
    // Every document of every collection, ordered by collection path and id, read in one snapshot.
    Result<std::vector<DocumentSnapshot>> all_documents();
    // Whether the database can serve the app, and, when it cannot, why (the server's own reason
    // for a refused connection, "too many clients already" say), naming the location with its
    // password hidden.
    struct Availability {
        DependencyStatus status = DependencyStatus::UnavailableOther;
        std::string why;
    };
    Availability check();

    // Whether the server has gone away (the last call failed for that reason, or no connection was
    // made yet). Calls made meanwhile fail with an error that says so.
    bool disconnected() const;
    // Connects again when disconnected; succeeds at once when connected.
    Status reconnect();
    // The payload of this store's notifications, which its own notification session passes over
    // (its writes run their listeners themselves): random, made when the store opens.
    const std::string& sender() const;

    // Whether reads go to a replica.
    bool has_replica() const;
    // Reads from now on see at least what the primary had written at WAL position `lsn`.
    void must_see(std::uint64_t lsn);
    // How far the replica has replayed the primary's WAL (nothing when it is not in recovery, a
    // primary of its own: its reads are then taken as current). Fails when it cannot be asked.
    Result<std::optional<std::uint64_t>> replica_position();
    // While set, every read goes to the primary (a re-run that waited too long for the replica).
    void read_from_primary(bool primary);

private:
    struct Impl;
    explicit PgDocuments(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace orv::platform::docs
