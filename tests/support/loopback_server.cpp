/*
 * Runs an HTTP server whose answers are chosen per path from a table that tests can change while
 * it runs. The behaviour methods each store a handler through set_route(); a single catch-all
 * route leads to dispatch(), which counts the request, picks the handler and runs it outside the
 * lock. Bodies are sent by content providers that httplib calls again with a growing offset until
 * the announced length is sent or the provider returns false. One mutex guards the table and the
 * stall state, and the destructor wakes stalled answers before it stops the server.
 */
#include "support/loopback_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace orv::test {

namespace {

// Large bodies go out in slices so a benchmark-sized body is not copied per request.
constexpr std::size_t slice_size = 256 * 1024;

// Serves [0, limit) of a shared body through a content provider. Returns false (which makes the
// server close the connection) once `limit` is reached but the announced length is not.
bool provide_slice(const std::string& body, std::size_t limit, std::size_t offset,
                   httplib::DataSink& sink)
{
    // Tested first, so that limit - offset below cannot wrap around. With a limit of 600 KiB the
    // slices are 256, 256 and 88 KiB. For a 1000-byte body with a limit of 100, the first call
    // sends 100 bytes and the next, at offset 100, returns false.
    if (offset >= limit)
        return false;
    std::size_t length = std::min({slice_size, limit - offset, body.size() - offset});
    return sink.write(body.data() + offset, length);
}

} // namespace

LoopbackServer::LoopbackServer() : m_server(std::make_unique<httplib::Server>())
{
    // Stalled answers occupy a server thread each; keep enough for a test's other requests.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // One pattern takes all GET paths, so httplib's own handler table stays fixed once the server
    // runs and routes can change at any time under m_mutex.
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("LoopbackServer: could not bind a port on 127.0.0.1");

    // The socket already listens after binding, so clients can connect before the accept loop
    // runs; the loop must still be running before stop() can end it.
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        m_listen_returned = true;
    });
    // m_listen_returned ends the wait if the accept loop gives up at once; is_running() alone
    // would then keep this spinning forever.
    while (!m_server->is_running() && !m_listen_returned)
        std::this_thread::yield();
    if (!m_server->is_running()) {
        // The destructor does not run when a constructor throws, and destroying a std::thread that
        // is still joinable would terminate the process.
        m_thread.join();
        throw std::runtime_error("LoopbackServer: the accept loop did not start");
    }
}

LoopbackServer::~LoopbackServer()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so a stalled answer cannot miss it between testing its condition
        // and going to sleep. Stalled answers must be woken before the join below, because the
        // accept loop waits for its worker threads as it ends.
        m_stopping = true;
    }
    m_released_cv.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string LoopbackServer::normalise(const std::string& path)
{
    // Gives "a" and "/a" the same key, "/a", which is the form request paths arrive in. An empty
    // path becomes "/".
    return (path.empty() || path.front() != '/') ? "/" + path : path;
}

std::string LoopbackServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + normalise(path);
}

void LoopbackServer::set_route(const std::string& path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    // Replaces the handler but keeps the path's hit count. A request already running holds its own
    // reference to the old handler, so the replacement does not destroy it in use.
    m_routes[normalise(path)].handler = std::make_shared<const Handler>(std::move(handler));
}

void LoopbackServer::serve(const std::string& path, std::string body, std::string content_type)
{
    // Shared by the handler and each answer's provider. The provider runs after the handler has
    // returned, and perhaps after the route was replaced, so it must hold the body itself.
    auto shared = std::make_shared<const std::string>(std::move(body));
    set_route(path, [shared, content_type](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_content_provider(
            shared->size(), content_type,
            [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return provide_slice(*shared, shared->size(), offset, sink);
            });
    });
}

void LoopbackServer::fail(const std::string& path, int status)
{
    set_route(path, [status](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content("failure " + std::to_string(status), "text/plain");
    });
}

void LoopbackServer::truncate(const std::string& path, std::string body, std::size_t sent)
{
    auto shared = std::make_shared<const std::string>(std::move(body));
    // Clamped so that provide_slice() does not read past the body. If sent covers the whole body,
    // the answer is complete and nothing is cut off.
    std::size_t limit = std::min(sent, shared->size());
    set_route(path, [shared, limit](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_content_provider(
            shared->size(), "application/octet-stream",
            [shared, limit](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return provide_slice(*shared, limit, offset, sink);
            });
    });
}

void LoopbackServer::stall(const std::string& path, std::string body, std::size_t sent)
{
    auto shared = std::make_shared<const std::string>(std::move(body));
    std::size_t limit = std::min(sent, shared->size());
    set_route(path, [this, shared, limit](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_content_provider(
            shared->size(), "application/octet-stream",
            [this, shared, limit](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // With sent 0 the first call already waits, so the client gets headers and no
                // body. After the release, false closes the connection short of the announced
                // length.
                if (offset < limit)
                    return provide_slice(*shared, limit, offset, sink);
                wait_for_release();
                return false;
            });
    });
}

void LoopbackServer::redirect(const std::string& path, std::string target_url, int status)
{
    set_route(path, [target_url, status](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(target_url, status);
    });
}

void LoopbackServer::handle(const std::string& path, Handler handler)
{
    set_route(path, std::move(handler));
}

std::size_t LoopbackServer::hits(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    // find() rather than operator[], so that asking about an unknown path adds no entry to the
    // table.
    auto it = m_routes.find(normalise(path));
    return it == m_routes.end() ? 0 : it->second.hits;
}

void LoopbackServer::release_stalls()
{
    {
        std::lock_guard lock(m_mutex);
        // A counter rather than a flag, so there is nothing to reset and later stalls are
        // unaffected.
        ++m_release_generation;
    }
    m_released_cv.notify_all();
}

void LoopbackServer::wait_for_release()
{
    std::unique_lock lock(m_mutex);
    // An answer that stalls at generation 3 wakes when the count becomes 4; one that stalls after
    // that remembers 4 and waits for the next release. Spurious wake-ups find the number unchanged
    // and go back to sleep.
    std::size_t generation = m_release_generation;
    m_released_cv.wait(lock, [&] { return m_stopping || m_release_generation != generation; });
}

void LoopbackServer::dispatch(const httplib::Request& request, httplib::Response& response)
{
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(m_mutex);
        // Creates an entry for a path without a route, so requests answered with 404 are counted
        // by hits() too and a route set later continues that count.
        auto& route = m_routes[request.path];
        ++route.hits;
        // Copied so that the handler can run without the lock. A custom handler may then call
        // hits() or set a route without deadlocking on m_mutex, and a slow one does not hold up
        // other requests.
        handler = route.handler;
    }
    if (!handler) {
        response.status = 404;
        response.set_content("no route for " + request.path, "text/plain");
        return;
    }
    (*handler)(request, response);
}

std::string LoopbackServer::refused_url()
{
    // Bound but never listening: the kernel answers connections with a reset, and the port stays
    // ours for the life of the process. The descriptor is deliberately never closed.
    static const int port = [] {
        // Runs once per process, on the first call; concurrent first callers wait for the result.
        // If it throws, the port stays uninitialised and the next call tries again.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw std::runtime_error("LoopbackServer: socket() failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = 0;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            throw std::runtime_error("LoopbackServer: could not reserve a refused port");
        }
        return static_cast<int>(ntohs(address.sin_port));
    }();
    return "http://127.0.0.1:" + std::to_string(port) + "/refused";
}

} // namespace orv::test
