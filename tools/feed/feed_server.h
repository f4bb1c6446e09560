#pragma once

#include "engine/main_thread.h"
#include "engine/result.h"
#include "platform/docstore/document_store.h"

#include <chrono>
#include <memory>
#include <string>

namespace orv::tools::feed {

struct FeedOptions {
    std::string bind = "127.0.0.1";
    int port = 0; // 0: any free port
    // A comment line on every open stream this often, so a reader (and this server) find a dead
    // peer and proxies keep an idle stream open.
    std::chrono::seconds heartbeat{15};
};

// The change feed: an HTTP/1.1 server that answers the document store's reads and streams its
// listeners' snapshots as Server-Sent Events to many readers, so that readers hold no database
// session of their own. It runs on one thread, the thread that calls run(), driven by libevent:
// no thread per connection, and a slow reader never holds up the others (each stream keeps at
// most the newest snapshot it could not send yet: snapshots are complete, so older ones can go).
//
// Identical listens share one listener of the store, which the server keeps while anyone
// streams it. The store's callbacks must come to `queue`, which the server drains on its thread.
// It keeps nothing another feed process would need: a snapshot's event id is its content's
// version, the same in every process.
class FeedServer {
public:
    // Binds the address; fails naming it when that cannot be done. Call on the thread that will
    // call run().
    static Result<std::unique_ptr<FeedServer>> start(platform::docs::DocumentStore& store,
                                                     engine::MainThreadQueue& queue, FeedOptions options);
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // "http://127.0.0.1:PORT".
    std::string base_url() const;

    // Serves until SIGTERM or SIGINT comes; then ends every stream and returns.
    void run();

    struct State;

private:
    explicit FeedServer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace orv::tools::feed
