#include "platform/storage/storage_rest_server.h"

#include "platform/storage/storage_time.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace orv::platform {

namespace {

constexpr std::string_view object_prefix = "/v0/b/";
constexpr int listen_backlog = 256;

// A file handed to the server's content provider; closed when the answer is done.
struct OpenFile {
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd;
    std::vector<char> buffer;
};

void answer_error(httplib::Response& res, int status, const std::string& message)
{
    res.status = status;
    nlohmann::json body = {{"error", {{"code", status}, {"message", message}}}};
    res.set_content(body.dump(), "application/json");
}

std::string content_type_for(const std::filesystem::path& file)
{
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".pdf")
        return "application/pdf";
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".png")
        return "image/png";
    if (ext == ".json")
        return "application/json";
    if (ext == ".html" || ext == ".htm")
        return "text/html; charset=utf-8";
    if (ext == ".txt")
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Streams a regular file as the body of the answer.
void answer_file(httplib::Response& res, const std::filesystem::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        answer_error(res, 404, "Not Found.");
        return;
    }
    auto open_file = std::make_shared<OpenFile>(fd);
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) {
        answer_error(res, 500, "could not read the file");
        return;
    }
    res.set_content_provider(
        static_cast<std::size_t>(size), content_type_for(file),
        [open_file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            constexpr std::size_t chunk = 1024 * 1024;
            open_file->buffer.resize(chunk);
            ssize_t n = ::pread(open_file->fd, open_file->buffer.data(), std::min(length, chunk),
                                static_cast<off_t>(offset));
            // A file that shrank under the answer ends the connection short rather than padding it.
            if (n <= 0)
                return false;
            return sink.write(open_file->buffer.data(), static_cast<std::size_t>(n));
        });
}

using Clock = std::chrono::steady_clock;

// One client connection, from its acceptance to its close, as the connection table sees it.
struct Connection {
    int fd = -1;
    std::string address;
    // Waiting for a request or reading one (not being answered): the connection may be closed to
    // make room for another of the same address without cutting an answer short.
    bool reading = true;
    Clock::time_point reading_since = Clock::now();
    // Set by the thread of another connection, read by this one's.
    std::atomic<bool> evicted{false};
};

// The connections of the server by client address. A thread-per-connection server is stalled by
// whoever opens as many connections as it has threads and trickles requests into them; keeping a
// few per address leaves the threads to the other clients, and closing the one of that address
// that has waited longest for its request, rather than refusing the newcomer, lets a client that
// holds idle connections (or one that trickles) still get a prompt answer on a fresh one.
class ConnectionTable {
public:
    explicit ConnectionTable(std::size_t per_address) : m_per_address(std::max<std::size_t>(per_address, 1)) {}

    // False when the address already holds its share and all of it is being answered.
    bool admit(Connection& connection)
    {
        std::lock_guard lock(m_mutex);
        auto& held = m_by_address[connection.address];
        if (held.size() >= m_per_address) {
            auto oldest = held.end();
            for (auto it = held.begin(); it != held.end(); ++it)
                if ((*it)->reading && (oldest == held.end() || (*it)->reading_since < (*oldest)->reading_since))
                    oldest = it;
            if (oldest == held.end())
                return false;
            // The socket stays open until its own thread has left the table, so this cannot
            // reach a descriptor that was closed and handed out again.
            (*oldest)->evicted = true;
            ::shutdown((*oldest)->fd, SHUT_RDWR);
            held.erase(oldest);
        }
        held.push_back(&connection);
        return true;
    }

    void set_reading(Connection& connection, bool reading)
    {
        std::lock_guard lock(m_mutex);
        connection.reading = reading;
        connection.reading_since = Clock::now();
    }

    void leave(Connection& connection)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_by_address.find(connection.address);
        if (found == m_by_address.end())
            return;
        found->second.remove(&connection);
        if (found->second.empty())
            m_by_address.erase(found);
    }

private:
    std::size_t m_per_address;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::list<Connection*>> m_by_address;
};

// The connection the calling server thread is serving, so that the route can say that its
// request has been read whole.
thread_local Connection* t_connection = nullptr;
thread_local ConnectionTable* t_table = nullptr;

void note_request_read()
{
    if (t_connection && t_table)
        t_table->set_reading(*t_connection, false);
}

// Waits for `events` on the socket for at most `timeout`; false on a timeout or an error.
bool wait_for(int fd, short events, Clock::duration timeout)
{
    const auto end = Clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd watched{fd, events, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 1000 * 60)));
        if (ready > 0)
            return (watched.revents & (events | POLLHUP | POLLERR)) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// The library's stream over a client socket, with one addition: every read of a request must be
// done by the request's deadline. The library's own timeout applies to each read, so a client
// sending a byte now and then could keep one request (and its thread) going for ever.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int fd, std::string peer, int peer_port, Clock::duration read_timeout, Clock::duration write_timeout)
        : m_fd(fd), m_peer(std::move(peer)), m_peer_port(peer_port), m_read_timeout(read_timeout),
          m_write_timeout(write_timeout)
    {
    }

    void set_deadline(Clock::time_point deadline)
    {
        m_deadline = deadline;
        m_overdue = false;
    }
    // Whether a read gave up because the client let the deadline pass in the middle of its request.
    bool overdue() const { return m_overdue; }
    bool has_buffered() const { return m_offset < m_size; }

    bool is_readable() const override
    {
        if (has_buffered() || wait_for(m_fd, POLLIN, read_wait()))
            return true;
        m_overdue = Clock::now() >= m_deadline;
        return false;
    }
    bool is_writable() const override { return wait_for(m_fd, POLLOUT, m_write_timeout); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (!has_buffered()) {
            if (!is_readable())
                return -1;
            ssize_t n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
            if (n <= 0)
                return n;
            m_offset = 0;
            m_size = static_cast<std::size_t>(n);
        }
        const std::size_t taken = std::min(size, m_size - m_offset);
        std::memcpy(ptr, m_buffer + m_offset, taken);
        m_offset += taken;
        return static_cast<ssize_t>(taken);
    }

    // Writes what the socket takes now, so that a client that stops reading holds the thread
    // for one write timeout at most; the library writes the rest in further calls.
    ssize_t write(const char* ptr, size_t size) override
    {
        while (true) {
            if (!is_writable())
                return -1;
            ssize_t n = ::send(m_fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_peer;
        port = m_peer_port;
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        ip.clear();
        port = -1;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            describe(local, ip, port);
    }

    socket_t socket() const override { return m_fd; }

    static void describe(const sockaddr_storage& address, std::string& ip, int& port)
    {
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
            ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            port = ntohs(v4.sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            port = ntohs(v6.sin6_port);
        }
        ip = text;
    }

private:
    Clock::duration read_wait() const
    {
        return std::min<Clock::duration>(m_read_timeout, m_deadline - Clock::now());
    }

    int m_fd;
    std::string m_peer;
    int m_peer_port;
    Clock::duration m_read_timeout;
    Clock::duration m_write_timeout;
    Clock::time_point m_deadline = Clock::time_point::max();
    mutable bool m_overdue = false;
    char m_buffer[4096];
    std::size_t m_offset = 0;
    std::size_t m_size = 0;
};

// The library's server with its connection loop replaced: the same requests and answers, plus a
// deadline for each whole request and the per-address share of connections.
class GuardedServer final : public httplib::Server {
public:
    struct Limits {
        Clock::duration read_timeout;
        Clock::duration write_timeout;
        Clock::duration keep_alive_timeout;
        Clock::duration request_timeout;
        std::size_t per_address;
    };

    explicit GuardedServer(Limits limits) : m_limits(limits), m_table(limits.per_address) {}

private:
    bool process_and_close_socket(socket_t sock) override
    {
        sockaddr_storage peer_address{};
        socklen_t length = sizeof peer_address;
        std::string peer;
        int peer_port = -1;
        if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer_address), &length) == 0)
            DeadlineStream::describe(peer_address, peer, peer_port);

        Connection connection;
        connection.fd = sock;
        connection.address = peer;
        bool served = false;
        if (!m_table.admit(connection)) {
            refuse(sock);
        } else {
            t_connection = &connection;
            t_table = &m_table;
            served = serve(sock, connection, std::move(peer), peer_port);
            t_connection = nullptr;
            t_table = nullptr;
            m_table.leave(connection);
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return served;
    }

    bool serve(int sock, Connection& connection, std::string peer, int peer_port)
    {
        DeadlineStream stream(sock, std::move(peer), peer_port, m_limits.read_timeout, m_limits.write_timeout);
        bool ok = false;
        for (std::size_t left = keep_alive_max_count_; left > 0 && running(); --left) {
            if (!stream.has_buffered() && !next_request_arrives(sock))
                break;
            stream.set_deadline(Clock::now() + m_limits.request_timeout);
            bool closed = false;
            ok = process_request(stream, left == 1 || !running(), closed, nullptr);
            m_table.set_reading(connection, true);
            // A client that ran out of time has been told so; it gets no second request.
            if (!ok || closed || connection.evicted || stream.overdue())
                break;
        }
        return ok;
    }

    bool running() const { return svr_sock_ != INVALID_SOCKET; }

    // Waits for the first byte of the next request, watching for the server's stop meanwhile.
    bool next_request_arrives(int sock) const
    {
        constexpr auto step = std::chrono::milliseconds(100);
        const auto end = Clock::now() + m_limits.keep_alive_timeout;
        while (running()) {
            const auto left = end - Clock::now();
            if (left <= Clock::duration::zero())
                return false;
            if (wait_for(sock, POLLIN, std::min<Clock::duration>(left, step)))
                return true;
        }
        return false;
    }

    // A client of an address whose every connection is busy gets a short answer, not silence.
    static void refuse(int sock)
    {
        static const std::string busy = [] {
            const std::string text = "too many connections from this address";
            return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: " +
                   std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
        }();
        [[maybe_unused]] ssize_t sent = ::send(sock, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    Limits m_limits;
    ConnectionTable m_table;
};

} // namespace

StorageRestServer::StorageRestServer(Options options)
    : m_options(std::move(options)), m_bucket(m_options.root),
      m_server(std::make_unique<GuardedServer>(GuardedServer::Limits{
          m_options.read_timeout, m_options.read_timeout, m_options.keep_alive_timeout, m_options.request_timeout,
          m_options.connections_per_address}))
{
}

Result<std::unique_ptr<StorageRestServer>> StorageRestServer::start(Options options)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(options.root, ec))
        return make_error("server root " + options.root.string() + " is not a folder");
    if (options.port < 0 || options.port > 65535)
        return make_error("port " + std::to_string(options.port) + " is not a port number");
    std::unique_ptr<StorageRestServer> server(new StorageRestServer(std::move(options)));
    server->m_canonical_root = std::filesystem::canonical(server->m_options.root, ec);
    if (ec)
        return make_error("server root " + server->m_options.root.string() + ": " + ec.message());
    server->install_routes();
    const StorageRestServer::Options& opts = server->m_options;
    const std::size_t threads = std::max<std::size_t>(opts.threads, 1);
    server->m_server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server->m_server->set_read_timeout(opts.read_timeout);
    server->m_server->set_write_timeout(opts.read_timeout);
    server->m_server->set_keep_alive_timeout(opts.keep_alive_timeout.count());
    // The library's default also sets SO_REUSEPORT, which would let a second server share a port
    // that is in use instead of failing; only quick rebinding after a restart is wanted. The
    // socket is remembered so that its backlog can be enlarged once it listens.
    auto listening = std::make_shared<int>(-1);
    server->m_server->set_socket_options([listening](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        *listening = socket;
    });

    auto& http = *server->m_server;
    const std::string& host = server->m_options.host;
    if (server->m_options.port == 0) {
        server->m_port = http.bind_to_any_port(host);
        if (server->m_port <= 0)
            return make_error("could not listen on " + host + ": no free port");
    } else {
        if (!http.bind_to_port(host, server->m_options.port))
            return make_error("could not listen on " + host + ":" + std::to_string(server->m_options.port) +
                              " (in use, or not an address of this machine)");
        server->m_port = server->m_options.port;
    }
    // The library listens with a backlog of five connections: a burst of more (an app fetching a
    // screenful of covers) overflows it, and the kernel then drops the extra connection attempts,
    // which clients repeat only a second or more later. Listening again on the bound socket
    // enlarges the backlog in place.
    if (*listening >= 0)
        ::listen(*listening, listen_backlog);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    server->m_thread = std::thread([&http, finished] {
        http.listen_after_bind();
        finished->store(true);
    });
    // stop() only takes effect once the accept loop runs, so start() returns after that; the
    // loop starts at once after a successful bind, or ends at once when it cannot.
    while (!http.is_running() && !finished->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (finished->load())
        return make_error("could not listen on " + host + ":" + std::to_string(server->m_port));
    return server;
}

StorageRestServer::~StorageRestServer()
{
    stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string StorageRestServer::base_url() const
{
    return "http://" + m_options.host + ":" + std::to_string(m_port);
}

void StorageRestServer::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

void StorageRestServer::stop() { m_server->stop(); }

namespace {

// Whether any '/'-separated segment of `path` starts with a dot.
bool has_hidden_segment(std::string_view path)
{
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start && path[start] == '.')
            return true;
        start = end + 1;
    }
    return false;
}

void answer_failure(httplib::Response& res, const Error& error)
{
    if (error.kind == ErrorKind::NotFound)
        answer_error(res, 404, "Not Found.");
    else
        answer_error(res, 400, error.text);
}

} // namespace

void StorageRestServer::install_routes()
{
    // Resolves a validated path below the root, following links, and refuses what lands outside;
    // what is absent, hidden or outside the root is not found, an invalid path is a failure.
    auto resolve = [this](std::string_view path) -> Result<std::filesystem::path> {
        TRY(validate_object_path(path));
        if (has_hidden_segment(path))
            return not_found(std::string(path));
        TRY_ASSIGN(file, m_bucket.object_file(path));
        std::error_code ec;
        std::filesystem::path real = std::filesystem::canonical(file, ec);
        if (ec || !std::filesystem::is_regular_file(real, ec))
            return not_found(std::string(path));
        auto [root_end, real_it] = std::mismatch(m_canonical_root.begin(), m_canonical_root.end(), real.begin(), real.end());
        if (root_end != m_canonical_root.end())
            return not_found(std::string(path));
        // A link inside the root may still lead to a hidden file.
        auto inside = real.lexically_relative(m_canonical_root).generic_string();
        if (has_hidden_segment(inside))
            return not_found(std::string(path));
        return real;
    };

    m_server->Get(".*", [this, resolve](const httplib::Request& req, httplib::Response& res) {
        note_request_read();
        std::string_view target = req.target;
        target = target.substr(0, target.find('?'));

        if (target.substr(0, object_prefix.size()) == object_prefix) {
            std::string_view rest = target.substr(object_prefix.size());
            std::size_t slash = rest.find("/o/");
            if (slash == std::string_view::npos) {
                answer_error(res, 400, "expected /v0/b/BUCKET/o/OBJECT");
                return;
            }
            auto bucket = decode_percent(rest.substr(0, slash));
            auto path = decode_percent(rest.substr(slash + 3));
            if (!bucket || !path) {
                answer_error(res, 400, !bucket ? bucket.error() : path.error());
                return;
            }
            if (auto ok = validate_object_path(*path); !ok) {
                answer_error(res, 400, ok.error());
                return;
            }
            if (!m_options.bucket.empty() && *bucket != m_options.bucket) {
                answer_error(res, 404, "Not Found.");
                return;
            }
            auto file = resolve(*path);
            if (!file) {
                answer_failure(res, std::move(file).take_error());
                return;
            }
            if (req.has_param("alt") && req.get_param_value("alt") == "media") {
                answer_file(res, *file);
                return;
            }
            auto meta = m_bucket.stat(*path);
            if (!meta) {
                // Removed between the two looks: as absent as if it had never been there.
                if (meta.is_not_found())
                    answer_error(res, 404, "Not Found.");
                else
                    answer_error(res, 500, meta.error());
                return;
            }
            auto updated = format_rfc3339_ms(meta->updated_ms);
            if (!updated) {
                answer_error(res, 500, updated.error());
                return;
            }
            nlohmann::json body = {{"name", meta->path},
                                   {"bucket", *bucket},
                                   {"size", std::to_string(meta->size)},
                                   {"updated", *updated},
                                   {"timeCreated", *updated},
                                   {"contentType", content_type_for(*file)}};
            res.set_content(body.dump(), "application/json");
            return;
        }

        auto path = decode_percent(target);
        if (path && *path == "/") {
            answer_error(res, 404, "Not Found.");
            return;
        }
        if (!path || path->empty() || path->front() != '/') {
            answer_error(res, 400, path ? "malformed address" : path.error());
            return;
        }
        auto file = resolve(std::string_view(*path).substr(1));
        if (!file) {
            answer_failure(res, std::move(file).take_error());
            return;
        }
        answer_file(res, *file);
    });
}

} // namespace orv::platform
