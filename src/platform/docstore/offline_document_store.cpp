/*
 * Answers each store call without a database, from the reason and status given at construction.
 * Asynchronous reads and listeners drop their callbacks, writes post an error to the main thread
 * queue, and the blocking calls return that same error directly.
 */
#include "platform/docstore/offline_document_store.h"

#include "engine/log.h"

namespace orv::platform::docs {

OfflineDocumentStore::OfflineDocumentStore(Error reason, DependencyStatus status, engine::MainThreadQueue& main_thread)
    : m_reason(std::move(reason)), m_status(status), m_main(main_thread)
{
}

Error OfflineDocumentStore::unavailable() const { return make_error("document store unavailable: " + m_reason.text); }

// The callbacks of reads and listeners are dropped unanswered: a caller waiting for a snapshot
// goes on waiting, exactly as it would for a server that cannot be reached.
void OfflineDocumentStore::get(DocumentPath, DocumentCallback) {}
void OfflineDocumentStore::get(Query, QueryCallback) {}

ListenerRegistration OfflineDocumentStore::listen(Query, QueryCallback)
{
    // There is nothing to cancel, so the registration holds an empty function; the caller can keep
    // and drop it like one from a working store.
    return ListenerRegistration([] {});
}

ListenerRegistration OfflineDocumentStore::listen(DocumentPath, DocumentCallback)
{
    return ListenerRegistration([] {});
}

void OfflineDocumentStore::set(DocumentPath, Map, SetMode, StatusCallback done)
{
    // An empty callback is allowed and posts nothing. The error is built now and moved into the
    // lambda, which therefore does not use the store when it runs later.
    if (done)
        m_main.post([done = std::move(done), error = unavailable()]() mutable { done(std::move(error)); });
}

void OfflineDocumentStore::remove(DocumentPath, StatusCallback done)
{
    if (done)
        m_main.post([done = std::move(done), error = unavailable()]() mutable { done(std::move(error)); });
}

void OfflineDocumentStore::check_dependencies(std::function<void(DependencyStatus)> done)
{
    engine::log().debug(std::string("document store unavailable (") + to_string(m_status) + "): " + m_reason.text);
    // The status is copied into the lambda, so the answer does not depend on the store still
    // existing.
    m_main.post([done = std::move(done), status = m_status] { done(status); });
}

// The blocking calls fail at once instead of waiting, and set_all_now does so even for an empty
// list.
Result<DocumentSnapshot> OfflineDocumentStore::get_now(const DocumentPath&) { return unavailable(); }
Result<QuerySnapshot> OfflineDocumentStore::get_now(const Query&) { return unavailable(); }
Status OfflineDocumentStore::set_now(const DocumentPath&, Map, SetMode) { return unavailable(); }
Status OfflineDocumentStore::remove_now(const DocumentPath&) { return unavailable(); }
Status OfflineDocumentStore::set_all_now(std::vector<DocumentWrite>) { return unavailable(); }
Result<std::vector<DocumentSnapshot>> OfflineDocumentStore::all_documents_now() { return unavailable(); }

} // namespace orv::platform::docs
