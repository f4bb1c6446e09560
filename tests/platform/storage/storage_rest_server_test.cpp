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
#include <cstring>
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

// Connections that open and then say nothing, the way a stalled or idle client holds one.
class SilentClients {
public:
    SilentClients(int port, int count)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ADD_FAILURE() << "cannot connect silent client " << i << ": " << std::strerror(errno);
                if (fd >= 0)
                    ::close(fd);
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
        for (int fd : m_fds) {
            char byte = 0;
            ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
                ++closed;
        }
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

TEST(StorageRestServer, SixtyFourSilentConnectionsDoNotHoldUpACover)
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
