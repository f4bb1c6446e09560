#pragma once

#include "platform/docstore/document_store.h"

namespace orv::platform::docs {

// Stands in for a database that could not be opened, so that the app still starts and its
// screens show what they show without the cloud. It never touches the file it stands for.
//
// Reads and listeners never deliver (as a server that never answers); writes and removals fail
// with the reason the database could not be opened; the dependency check answers the status the
// failure stands for, after logging the reason at debug level. Callbacks run on the main thread
// like those of every store.
class OfflineDocumentStore final : public DocumentStore {
public:
    OfflineDocumentStore(Error reason, DependencyStatus status, engine::MainThreadQueue& main_thread);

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

private:
    Error unavailable() const;

    Error m_reason;
    DependencyStatus m_status;
    engine::MainThreadQueue& m_main;
};

} // namespace orv::platform::docs
