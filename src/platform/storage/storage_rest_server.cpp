#include "platform/storage/storage_rest_server.h"

#include "platform/storage/storage_time.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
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

} // namespace

StorageRestServer::StorageRestServer(Options options)
    : m_options(std::move(options)), m_bucket(m_options.root), m_server(std::make_unique<httplib::Server>())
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
