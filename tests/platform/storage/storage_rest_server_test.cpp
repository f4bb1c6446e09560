#include "platform/files/partial_file.h"
#include "platform/storage/local_bucket.h"
#include "platform/storage/object_ref.h"
#include "platform/storage/storage_rest_server.h"

#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace orv;
using namespace orv::platform;
using testing::HasSubstr;

namespace {

struct ServerFixture : testing::Test {
    test::TempDir temp{"orvessa-server"};
    std::filesystem::path root = temp / "public";
    std::unique_ptr<StorageRestServer> server;
    std::unique_ptr<httplib::Client> client;

    void SetUp() override
    {
        test::write_file(root / "orvessa/capas/livro1.jpg", "\xff\xd8 jpeg bytes");
        test::write_file(temp / "secret.txt", "outside the root");
        auto source = temp / "lesson.pdf";
        test::write_file(source, "%PDF-1.4 lesson");
        ASSERT_TRUE(test::succeeded(LocalBucket(root).put("orvessa/livro1/licao_pdf/licao1.pdf", source, 1711767600123)));
        auto started = StorageRestServer::start({root, "127.0.0.1", 0, ""});
        ASSERT_TRUE(started.ok()) << started.error();
        server = std::move(*started);
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    }

    httplib::Result get(const std::string& target) { return client->Get(target.c_str()); }
};

} // namespace

TEST_F(ServerFixture, ServesMetadataMediaAndPlainFiles)
{
    EXPECT_GT(server->port(), 0);
    EXPECT_EQ(server->base_url(), "http://127.0.0.1:" + std::to_string(server->port()));

    auto meta = get("/v0/b/any-bucket/o/orvessa%2Flivro1%2Flicao_pdf%2Flicao1.pdf");
    ASSERT_TRUE(meta);
    ASSERT_EQ(meta->status, 200);
    auto doc = nlohmann::json::parse(meta->body);
    EXPECT_EQ(doc["name"], "orvessa/livro1/licao_pdf/licao1.pdf");
    EXPECT_EQ(doc["bucket"], "any-bucket");
    EXPECT_EQ(doc["size"], "15");
    EXPECT_EQ(doc["updated"], "2024-03-30T03:00:00.123Z");
    EXPECT_EQ(doc["contentType"], "application/pdf");

    auto media = get("/v0/b/any-bucket/o/orvessa%2Flivro1%2Flicao_pdf%2Flicao1.pdf?alt=media&token=abc");
    ASSERT_TRUE(media);
    EXPECT_EQ(media->status, 200);
    EXPECT_EQ(media->body, "%PDF-1.4 lesson");

    auto cover = get("/orvessa/capas/livro1.jpg");
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->status, 200);
    EXPECT_EQ(cover->body, "\xff\xd8 jpeg bytes");
    EXPECT_EQ(cover->get_header_value("Content-Type"), "image/jpeg");
}

TEST_F(ServerFixture, NeverAnswersWithAnythingOutsideTheRootOrHidden)
{
    std::filesystem::create_symlink(temp / "secret.txt", root / "link.txt");
    struct Case {
        const char* target;
        int status;
    };
    const Case cases[] = {
        {"/v0/b/b/o/orvessa%2Fmissing.pdf", 404},
        {"/v0/b/b/o/orvessa%2Fmissing.pdf?alt=media", 404},
        {"/v0/b/b/o/..%2Fsecret.txt?alt=media", 400},
        {"/v0/b/b/o/orvessa%2F..%2F..%2Fsecret.txt", 400},
        {"/v0/b/b/o/orvessa%5C..%5Csecret.txt", 400},
        {"/v0/b/b/o/.meta%2Forvessa%2Flivro1%2Flicao_pdf%2Flicao1.pdf.json", 404},
        {"/v0/b/b/o/orvessa", 404},
        {"/v0/b/b/o/link.txt?alt=media", 404},
        {"/v0/b/b/orvessa", 400},
        {"/v0/b/b/o/bad%zzescape", 400},
        {"/%2e%2e/secret.txt", 400},
        {"/.meta/orvessa/livro1/licao_pdf/licao1.pdf.json", 404},
        {"/link.txt", 404},
        {"/orvessa/capas/", 400},
        {"/", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto res = get(c.target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_THAT(res->body, testing::Not(HasSubstr("outside the root")));
        EXPECT_THAT(res->body, testing::Not(HasSubstr("updated")));
    }
}

TEST(StorageRestServer, ServesOnlyItsBucketWhenNamedAndReportsBadRoots)
{
    test::TempDir temp;
    test::write_file(temp / "x.pdf", "x");
    auto started = StorageRestServer::start({temp.path(), "127.0.0.1", 0, "mine"});
    ASSERT_TRUE(started.ok()) << started.error();
    httplib::Client client("127.0.0.1", (*started)->port());
    EXPECT_EQ(client.Get("/v0/b/mine/o/x.pdf?alt=media")->status, 200);
    EXPECT_EQ(client.Get("/v0/b/theirs/o/x.pdf?alt=media")->status, 404);

    auto busy = StorageRestServer::start({temp.path(), "127.0.0.1", (*started)->port(), ""});
    ASSERT_FALSE(busy.ok());
    EXPECT_THAT(busy.error(), HasSubstr(std::to_string((*started)->port())));
    auto no_root = StorageRestServer::start({temp / "missing", "127.0.0.1", 0, ""});
    ASSERT_FALSE(no_root.ok());
    EXPECT_THAT(no_root.error(), HasSubstr("missing"));
}

TEST_F(ServerFixture, NeverHandsOutATemporaryFileBeingWrittenOrAbandoned)
{
    auto live = PartialFile::create(root / "orvessa/capas/livro2.jpg");
    ASSERT_TRUE(live.ok()) << live.error();
    ASSERT_TRUE(test::succeeded(live->write("half a cover", 12)));
    const std::string live_name = live->temp_path().filename().string();
    const std::string stale_name = ".licao2.pdf.4242.7.part";
    test::write_file(root / "orvessa/livro1/licao_pdf" / stale_name, "half a lesson");
    std::filesystem::create_symlink(live->temp_path(), root / "orvessa/capas/alias.jpg");

    const std::string targets[] = {
        "/orvessa/capas/" + live_name,
        "/v0/b/b/o/" + encode_object_path("orvessa/capas/" + live_name) + "?alt=media",
        "/v0/b/b/o/" + encode_object_path("orvessa/capas/" + live_name),
        "/orvessa/livro1/licao_pdf/" + stale_name,
        "/v0/b/b/o/" + encode_object_path("orvessa/livro1/licao_pdf/" + stale_name) + "?alt=media",
        "/orvessa/capas/alias.jpg",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        auto res = get(target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_THAT(res->body, testing::Not(HasSubstr("half a")));
    }
}

namespace {

// A TCP connection to the server on 127.0.0.1 from `source`, another address of the loopback
// network, so that one test can play clients on several machines. -1 on failure.
int connect_from(const std::string& source, int port, int receive_buffer = 0)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed its end of the connection (or reset it). What it answered
// before closing (an error page for a request cut off) is read and dropped.
bool closed_by_server(int fd)
{
    char buffer[512];
    while (true) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
}

// A whole GET from `source`, with the answer up to the server's close; empty when none came
// within ten seconds.
std::string get_from(const std::string& source, int port, const std::string& target)
{
    int fd = connect_from(source, port);
    if (fd < 0)
        return {};
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::string answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// Connections that open and then say nothing, the way a stalled or idle client holds one; each
// comes from an address of its own (127.0.1.1, 127.0.1.2, …), as from many machines.
class SilentClients {
public:
    SilentClients(int port, int count)
    {
        for (int i = 0; i < count; ++i) {
            int fd = connect_from("127.0.1." + std::to_string(1 + i % 250), port);
            if (fd < 0) {
                ADD_FAILURE() << "cannot connect silent client " << i << ": " << std::strerror(errno);
                return;
            }
            // Half a request line, so the server is left waiting in the middle of a request.
            EXPECT_EQ(::send(fd, "GET /orv", 8, MSG_NOSIGNAL), 8);
            m_fds.push_back(fd);
        }
    }
    ~SilentClients()
    {
        for (int fd : m_fds)
            ::close(fd);
    }
    SilentClients(const SilentClients&) = delete;
    SilentClients& operator=(const SilentClients&) = delete;

    // How many of the connections the server has closed so far.
    int closed_by_server() const
    {
        int closed = 0;
        for (int fd : m_fds)
            closed += ::closed_by_server(fd) ? 1 : 0;
        return closed;
    }

    // Blocks until the server closes the first connection, at most `limit`.
    bool first_closed_within(std::chrono::seconds limit) const
    {
        if (m_fds.empty())
            return false;
        timeval wait{static_cast<time_t>(limit.count()), 0};
        ::setsockopt(m_fds.front(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte = 0;
        ssize_t n = 0;
        // The server answers a cut-off request with an error page before closing, or just closes.
        while ((n = ::recv(m_fds.front(), &byte, 1, 0)) > 0) {
        }
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    std::vector<int> m_fds;
};

} // namespace

TEST(StorageRestServer, SixtyFourSilentClientsDoNotHoldUpACover)
{
    test::TempDir temp;
    test::write_file(temp / "capas/livro1.jpg", "\xff\xd8 cover");
    StorageRestServer::Options options{temp.path(), "127.0.0.1", 0, ""};
    // Far longer than the client below waits, so only enough threads can explain a prompt answer,
    // not the server giving up on the silent connections.
    options.read_timeout = std::chrono::seconds(60);
    auto started = StorageRestServer::start(options);
    ASSERT_TRUE(started.ok()) << started.error();

    SilentClients silent((*started)->port(), 64);
    httplib::Client client("127.0.0.1", (*started)->port());
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(std::chrono::seconds(10));
    auto cover = client.Get("/capas/livro1.jpg");
    ASSERT_TRUE(cover) << "no answer while 64 clients stay silent";
    EXPECT_EQ(cover->status, 200);
    EXPECT_EQ(cover->body, "\xff\xd8 cover");
    EXPECT_EQ(silent.closed_by_server(), 0);
}

TEST(StorageRestServer, DropsAConnectionThatFallsSilentMidRequest)
{
    test::TempDir temp;
    StorageRestServer::Options options{temp.path(), "127.0.0.1", 0, ""};
    options.read_timeout = std::chrono::seconds(1);
    auto started = StorageRestServer::start(options);
    ASSERT_TRUE(started.ok()) << started.error();
    SilentClients silent((*started)->port(), 1);
    // Waits for the server to close its end, which without a read timeout it never would.
    EXPECT_TRUE(silent.first_closed_within(std::chrono::seconds(20)));
}

namespace {

// Clients of one address that each start a request and then send one more header line a second,
// never ending it, for at most thirty seconds. The server should neither wait for them nor keep
// many of them.
class TricklingClients {
public:
    TricklingClients(const std::string& source, int port, int count)
    {
        for (int i = 0; i < count; ++i) {
            int fd = connect_from(source, port);
            if (fd < 0) {
                ADD_FAILURE() << "cannot connect trickling client " << i << ": " << std::strerror(errno);
                break;
            }
            ::send(fd, "GET /capas/livro1.jpg HTTP/1.1\r\n", 32, MSG_NOSIGNAL | MSG_DONTWAIT);
            m_fds.push_back(fd);
        }
        m_thread = std::thread([this] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::unique_lock lock(m_mutex);
            for (int line = 0; std::chrono::steady_clock::now() < end; ++line) {
                if (m_stop.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping; }))
                    return;
                const std::string header = "X-Line-" + std::to_string(line) + ": still coming\r\n";
                for (int fd : m_fds)
                    if (!::closed_by_server(fd))
                        ::send(fd, header.data(), header.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        });
    }
    ~TricklingClients()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_stop.notify_all();
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
    }
    TricklingClients(const TricklingClients&) = delete;
    TricklingClients& operator=(const TricklingClients&) = delete;

    int still_open()
    {
        std::lock_guard lock(m_mutex);
        int open = 0;
        for (int fd : m_fds)
            open += ::closed_by_server(fd) ? 0 : 1;
        return open;
    }

    // Waits, at most `limit`, until no more than `count` connections are open.
    bool at_most_open_within(int count, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (still_open() > count) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    std::vector<int> m_fds;
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::thread m_thread;
};

struct CoverServer {
    test::TempDir temp;
    std::unique_ptr<StorageRestServer> server;

    explicit CoverServer(StorageRestServer::Options options)
    {
        test::write_file(temp / "capas/livro1.jpg", "\xff\xd8 cover");
        options.root = temp.path();
        auto started = StorageRestServer::start(options);
        if (!started)
            throw std::runtime_error(started.error());
        server = std::move(*started);
    }
    int port() const { return server->port(); }
};

} // namespace

TEST(StorageRestServer, TwoHundredTricklingClientsDoNotHoldUpACoverAndAreCutOffAtTheirDeadline)
{
    StorageRestServer::Options options;
    // Each header line comes well within the time allowed for one read; only a deadline for the
    // whole request can end these connections.
    options.read_timeout = std::chrono::seconds(60);
    options.request_timeout = std::chrono::seconds(3);
    options.connections_per_address = 8;
    CoverServer cover(options);
    TricklingClients trickling("127.0.0.2", cover.port(), 200);

    // A client elsewhere is answered at once, and so is a fresh connection from the trickling
    // address itself, which takes the place of one of its stalled connections.
    httplib::Client client("127.0.0.1", cover.port());
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(std::chrono::seconds(10));
    auto answer = client.Get("/capas/livro1.jpg");
    ASSERT_TRUE(answer) << "no answer while 200 clients trickle their requests in";
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "\xff\xd8 cover");
    const std::string same_address = get_from("127.0.0.2", cover.port(), "/capas/livro1.jpg");
    EXPECT_THAT(same_address, testing::StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(same_address, HasSubstr("\xff\xd8 cover"));

    EXPECT_TRUE(trickling.at_most_open_within(8, std::chrono::seconds(10)))
        << trickling.still_open() << " connections of one address kept";
    EXPECT_TRUE(trickling.at_most_open_within(0, std::chrono::seconds(20)))
        << trickling.still_open() << " trickling connections outlived their deadline";
}

TEST(StorageRestServer, AnAddressWhoseConnectionsAreAllBeingAnsweredIsRefusedAnother)
{
    StorageRestServer::Options options;
    options.connections_per_address = 2;
    CoverServer cover(options);
    // Far more than the socket buffers hold, so its answer stays in progress while nobody reads.
    test::write_file(cover.temp / "grande.pdf", std::string(32 * 1024 * 1024, 'p'));

    std::vector<int> readers;
    for (int i = 0; i < 2; ++i) {
        int fd = connect_from("127.0.0.3", cover.port(), 4096);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        readers.push_back(fd);
        const std::string request = "GET /grande.pdf HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        // Once the answer has begun the connection is being answered.
        char head[12];
        timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ASSERT_EQ(::recv(fd, head, sizeof head, MSG_WAITALL), static_cast<ssize_t>(sizeof head));
        EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");
    }
    EXPECT_THAT(get_from("127.0.0.3", cover.port(), "/capas/livro1.jpg"), testing::StartsWith("HTTP/1.1 503"));
    EXPECT_THAT(get_from("127.0.0.4", cover.port(), "/capas/livro1.jpg"), testing::StartsWith("HTTP/1.1 200"));
    // Closing them ends the answers in progress, so the server stops without waiting on them.
    for (int fd : readers)
        ::close(fd);
}
