#pragma once

#include "platform/docstore/document_store.h"

#include <chrono>
#include <memory>
#include <string>

namespace orv::platform::docs {

// The DocumentStore of a reader behind the change feed (`orvessa-cloud feed`): reads and
// listeners over HTTP, so the app holds no database session of its own. Many apps share a few
// feed processes, which hold the sessions.
//
// Reads are GETs of the feed; each listener is an event stream whose every event is a complete
// snapshot. A stream that breaks (the feed restarted, the network gone, no byte, not even a
// heartbeat, for `stall_timeout`) is opened again after a pause that grows from `first_pause`
// to `longest_pause`, with the version it last delivered as its Last-Event-ID, so the feed sends
// the current snapshot only when it differs; meanwhile the listener keeps what it delivered.
// Writes fail at once, saying that the feed only reads: editors write with the tool.
//
// Threads: every call from the main thread; callbacks on the main thread, in the order of the
// calls (a read answered early waits for the ones before it). The transfers run on one thread
// of the store's own (HttpStreams), which holds every stream of the store. open() never
// connects: the app starts without waiting for the network.
class FeedDocumentStore final : public DocumentStore {
public:
    struct Options {
        std::chrono::milliseconds first_pause{100};
        std::chrono::milliseconds longest_pause{5000};
        // The feed sends a heartbeat every 15 s by default: three missed ones end a stream.
        std::chrono::milliseconds stall_timeout{45000};
        // A read with no byte for this long fails.
        std::chrono::milliseconds read_timeout{30000};
    };

    // "feed:http://HOST:PORT" or "feed:https://…", with an optional path the feed is served under.
    // Fails on any other form, naming it.
    static Result<std::unique_ptr<FeedDocumentStore>> open(const std::string& location,
                                                           engine::MainThreadQueue& main_thread, Options options);
    static Result<std::unique_ptr<FeedDocumentStore>> open(const std::string& location,
                                                           engine::MainThreadQueue& main_thread)
    {
        return open(location, main_thread, Options{});
    }

    // Aborts every transfer; no callback runs afterwards. Registrations that outlive the store
    // become inert.
    ~FeedDocumentStore() override;
    FeedDocumentStore(const FeedDocumentStore&) = delete;
    FeedDocumentStore& operator=(const FeedDocumentStore&) = delete;

    void get(DocumentPath path, DocumentCallback done) override;
    void get(Query query, QueryCallback done) override;
    [[nodiscard]] ListenerRegistration listen(Query query, QueryCallback on_snapshot) override;
    [[nodiscard]] ListenerRegistration listen(DocumentPath path, DocumentCallback on_snapshot) override;
    void set(DocumentPath path, Map fields, SetMode mode, StatusCallback done) override;
    void remove(DocumentPath path, StatusCallback done) override;
    // Available when the feed answers its health check and its database can serve it.
    void check_dependencies(std::function<void(DependencyStatus)> done) override;

    // Any thread: block until the feed answered.
    Result<DocumentSnapshot> get_now(const DocumentPath& path) override;
    Result<QuerySnapshot> get_now(const Query& query) override;
    // Fail: the feed only reads.
    Status set_now(const DocumentPath& path, Map fields, SetMode mode) override;
    Status remove_now(const DocumentPath& path) override;
    Status set_all_now(std::vector<DocumentWrite> writes) override;
    Result<std::vector<DocumentSnapshot>> all_documents_now() override;

    using DocumentStore::get;
    using DocumentStore::get_now;

    struct Core;

private:
    explicit FeedDocumentStore(std::shared_ptr<Core> core);
    std::shared_ptr<Core> m_core;
};

} // namespace orv::platform::docs
