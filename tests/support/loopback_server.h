#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace orv::test {

// A real HTTP server on 127.0.0.1 for tests, listening on a free port from construction until
// destruction and answering on its own threads. Each path is given a behaviour (serve, fail,
// truncate, stall, redirect or a custom handler); paths without one answer 404. Paths may be
// written with or without their leading slash. Every method is thread-safe.
class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Binds and starts accepting before returning, so url() is usable at once. Throws
    // std::runtime_error when no port can be bound.
    LoopbackServer();
    // Releases every stalled answer, then stops the server and joins its threads.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT/path".
    std::string url(const std::string& path) const;

    // Answers 200 with the body and a Content-Length.
    void serve(const std::string& path, std::string body,
               std::string content_type = "application/octet-stream");
    // Answers the status (404, 500, ...) with a short text body.
    void fail(const std::string& path, int status);
    // Announces the full Content-Length, sends the first `sent` bytes, then closes the connection.
    void truncate(const std::string& path, std::string body, std::size_t sent);
    // Announces the full Content-Length, sends the first `sent` bytes, then sends nothing more
    // until release_stalls() is called or the server is destroyed; the connection is then closed
    // without the rest of the body.
    void stall(const std::string& path, std::string body, std::size_t sent);
    // Answers with a redirect (302 unless told otherwise) to `target_url`.
    void redirect(const std::string& path, std::string target_url, int status = 302);
    // Any other answer. The handler runs on a server thread.
    void handle(const std::string& path, Handler handler);

    // How many requests reached the path so far.
    std::size_t hits(const std::string& path) const;
    // Ends every answer stalled at this moment; later requests to a stall() path stall again.
    void release_stalls();

    // An address on 127.0.0.1 where nothing accepts connections: a port held bound (but not
    // listening) for the whole process, so no other server can take it and connecting is refused.
    static std::string refused_url();

private:
    struct Route {
        std::shared_ptr<const Handler> handler;
        std::size_t hits = 0;
    };

    static std::string normalise(const std::string& path);
    void set_route(const std::string& path, Handler handler);
    void dispatch(const httplib::Request& request, httplib::Response& response);
    // Blocks a stalled answer until it is released or the server stops.
    void wait_for_release();

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_listen_returned{false};

    mutable std::mutex m_mutex;
    std::condition_variable m_released_cv;
    std::size_t m_release_generation = 0;
    bool m_stopping = false;
    std::map<std::string, Route> m_routes;
};

} // namespace orv::test
