#pragma once

#include "engine/result.h"
#include "platform/storage/local_bucket.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace orv::platform {

// The server side of the storage REST form, over a local bucket folder (see LocalBucket and
// RestStorage), plus plain files of the same folder for every other address, so one server
// gives the app both its PDF editions and its cover pictures:
//   GET /v0/b/BUCKET/o/ENCODED-PATH            metadata JSON {"name", "bucket", "size", "updated", "contentType"}
//   GET /v0/b/BUCKET/o/ENCODED-PATH?alt=media  the object's bytes
//   GET /ANY/OTHER/PATH                         the file ROOT/ANY/OTHER/PATH
// Missing objects and files answer 404, malformed or escaping paths 400, both with a JSON error
// body. The download token of a media address is accepted and not checked. Nothing outside the
// root is ever served, also not through symbolic links. Hidden names (a path segment starting with
// '.') answer 404 as if absent: they are the bucket's metadata sidecars and the temporary files of
// copies still being written, which a client must never mistake for a whole file.
//
// Each connection holds one of the server's threads until it closes or falls silent for longer
// than its timeout, so the pool is sized for many idle clients at once (an app keeps its
// connections open between requests) and silent ones are dropped after a few seconds. A client
// that trickles a request in (a byte or a header line now and then) is cut off when the whole
// request has not arrived by its deadline, and one address holds only a few connections at once:
// a new one beyond them closes that address's connection that has waited longest for a request,
// or, when every one of them is being answered, is refused with 503.
class StorageRestServer {
public:
    struct Options {
        std::filesystem::path root;
        std::string host = "127.0.0.1";
        int port = 0; // 0: any free port; port() tells which
        // When not empty, only this bucket is served and other bucket names answer 404.
        std::string bucket;
        // Connections served at once; the ones beyond wait for a free thread.
        std::size_t threads = 128;
        // How long a client may stay silent in the middle of a request, and between two requests
        // on one kept-alive connection, before the connection is closed.
        std::chrono::seconds read_timeout{5};
        std::chrono::seconds keep_alive_timeout{2};
        // How long a request may take to arrive whole, head and any body, from its first byte.
        std::chrono::seconds request_timeout{10};
        // Connections one client address may hold at once; as many as an app has workers.
        std::size_t connections_per_address = 16;
    };

    // Binds the port and starts answering on a thread pool of its own before returning. Fails
    // when the root is not a folder or the address cannot be bound.
    static Result<std::unique_ptr<StorageRestServer>> start(Options options);

    // Stops answering and joins the server's threads.
    ~StorageRestServer();
    StorageRestServer(const StorageRestServer&) = delete;
    StorageRestServer& operator=(const StorageRestServer&) = delete;

    int port() const { return m_port; }
    const std::string& host() const { return m_options.host; }
    // "http://HOST:PORT", the base RestStorage takes.
    std::string base_url() const;

    // Blocks the calling thread until stop() is called from another thread.
    void wait();
    // Any thread; ends wait() and the answering.
    void stop();

private:
    explicit StorageRestServer(Options options);
    void install_routes();

    Options m_options;
    std::filesystem::path m_canonical_root;
    LocalBucket m_bucket;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace orv::platform
