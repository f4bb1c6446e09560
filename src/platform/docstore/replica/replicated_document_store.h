#pragma once

#include "platform/docstore/document_store.h"

#include <filesystem>
#include <memory>

namespace orv::platform::docs {

// A server store with a replica on the device (replica_file.h), so that the app shows what it
// last knew while the server cannot be reached, and is never kept waiting for it at start.
//
// Listeners answer first from the replica, when it knows something of their query or document,
// with a snapshot marked from_cache; then they hear the server's snapshots as the server store
// delivers them (unmarked), and the cached answer is dropped if the server's came first. Every
// snapshot the server delivers, to a listener or to a one-time read, is written into the replica
// on the replica's own worker thread, never on the main thread. A one-time read that fails for
// want of a connection answers from the replica (marked) when it holds the document or the
// query, and with the server's error otherwise. Writes, the dependency check and the blocking
// calls go to the server only: offline, a write fails as the server store makes it fail. The
// one-time calls complete in the order they were made, as with any store: an answer from the
// replica, which takes a trip to its worker, holds back the answers of the calls made after it.
//
// A replica that cannot be opened at all (a folder that cannot be written) leaves the store
// working as the bare server store, said once in the log.
class ReplicatedDocumentStore final : public DocumentStore {
public:
    ReplicatedDocumentStore(std::unique_ptr<DocumentStore> remote, std::filesystem::path replica_file,
                            engine::MainThreadQueue& main_thread);
    // Stops the listeners, closes the server store, then finishes the replica's pending writes.
    ~ReplicatedDocumentStore() override;
    ReplicatedDocumentStore(const ReplicatedDocumentStore&) = delete;
    ReplicatedDocumentStore& operator=(const ReplicatedDocumentStore&) = delete;

    void get(DocumentPath path, DocumentCallback done) override;
    void get(Query query, QueryCallback done) override;
    [[nodiscard]] ListenerRegistration listen(Query query, QueryCallback on_snapshot) override;
    [[nodiscard]] ListenerRegistration listen(DocumentPath path, DocumentCallback on_snapshot) override;
    void set(DocumentPath path, Map fields, SetMode mode, StatusCallback done) override;
    void remove(DocumentPath path, StatusCallback done) override;
    void check_dependencies(std::function<void(DependencyStatus)> done) override;

    Result<DocumentSnapshot> get_now(const DocumentPath& path) override;
    Result<QuerySnapshot> get_now(const Query& query) override;
    Status set_now(const DocumentPath& path, Map fields, SetMode mode) override;
    Status remove_now(const DocumentPath& path) override;
    Status set_all_now(std::vector<DocumentWrite> writes) override;
    Result<std::vector<DocumentSnapshot>> all_documents_now() override;

    using DocumentStore::get;
    using DocumentStore::get_now;

    // Main thread, blocking: waits until every write into the replica asked for so far is done.
    // For tests and benchmarks.
    void flush_replica();

private:
    struct Replica;
    struct Listeners;
    template <class Target, class Snapshot>
    ListenerRegistration listen_to(Target target, std::function<void(Result<Snapshot>)> on_snapshot);
    template <class Target, class Snapshot>
    void get_from(Target target, std::function<void(Result<Snapshot>)> done);

    struct InOrder;
    template <class Callback>
    Callback in_order(Callback done);

    std::unique_ptr<DocumentStore> m_remote;
    std::shared_ptr<Replica> m_replica;
    std::shared_ptr<InOrder> m_order;
    std::shared_ptr<Listeners> m_listeners;
};

// Whether a store's error says the server could not be reached or was lost, rather than that it
// refused the call.
bool is_lost_connection(const std::string& error);

} // namespace orv::platform::docs
