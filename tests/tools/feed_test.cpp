// The change feed as a process on 127.0.0.1 in front of a throwaway PostgreSQL database, read by
// apps' stores (feed:http://…) and by plain HTTP clients.
#include "engine/main_thread.h"
#include "platform/docstore/document_store.h"
#include "support/drain.h"
#include "support/feed_process.h"
#include "support/pg_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <memory>
#include <string>
#include <vector>

namespace orv::tools {
namespace {

namespace docs = platform::docs;
using ::testing::HasSubstr;

std::string encoded(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The sessions open on the database, whoever holds them.
int sessions_on(const test::PgDatabase& database)
{
    PGconn* conn = PQconnectdb(database.admin_location().c_str());
    const std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database.name() + "'";
    PGresult* result = PQexec(conn, sql.c_str());
    const int count = PQresultStatus(result) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(result, 0, 0)) : -1;
    PQclear(result);
    PQfinish(conn);
    return count;
}

TEST(Feed, MalformedRequestsGetAClearRefusalAndTheFeedStaysUp)
{
    test::PgDatabase database;
    test::FeedProcess feed(database.location());
    httplib::Client client(feed.url());
    client.set_read_timeout(10, 0);

    const std::string long_query = R"({"collection":"orvessa","order_by":{"field":")" + std::string(9000, 'x') + R"("}})";
    struct Case {
        const char* method;
        std::string target;
        int status;
        const char* says; // in the body; empty: any
    };
    const Case cases[] = {
        {"GET", "/v1/query?q=" + encoded("{not json"), 400, "malformed JSON"},
        {"GET", "/v1/query?q=" + encoded(R"({"collection":"orvessa","limit":-1})"), 400, "limit"},
        {"GET", "/v1/query?q=" + encoded(R"({"collection":"orvessa","drop":1})"), 400, "unknown key"},
        {"GET", "/v1/query?q=" + encoded(R"({"collection":"a/b"})"), 400, "query"},
        {"GET", "/v1/query?q=" + encoded(long_query), 400, "longer than"},
        // Beyond what a request's header may hold at all.
        {"GET", "/v1/query?q=" + encoded(std::string(20000, 'x')), 0, ""},
        {"GET", "/v1/document?path=orvessa", 400, "segment"},
        {"GET", "/v1/document?path=%zz", 400, "escape"},
        {"GET", "/v1/document", 400, "either a document"},
        {"GET", "/v2/anything", 404, "no such resource"},
        {"PUT", "/v1/document?path=orvessa/livro1", 405, "editors' tool"},
        {"DELETE", "/v1/document?path=orvessa/livro1", 405, "editors' tool"},
        {"POST", "/v1/document?path=orvessa/livro1", 405, "editors' tool"},
    };
    for (const auto& c : cases) {
        httplib::Result answer = std::string(c.method) == "GET"      ? client.Get(c.target)
                                 : std::string(c.method) == "PUT"    ? client.Put(c.target, "{}", "application/json")
                                 : std::string(c.method) == "DELETE" ? client.Delete(c.target)
                                                                     : client.Post(c.target, "{}", "application/json");
        ASSERT_TRUE(answer) << c.target.substr(0, 80);
        if (c.status)
            EXPECT_EQ(answer->status, c.status) << c.target.substr(0, 80);
        else
            EXPECT_TRUE(answer->status >= 400 && answer->status < 500) << answer->status;
        EXPECT_THAT(answer->body, HasSubstr(c.says)) << c.target.substr(0, 80);
    }

    // A listen on a bad query is an event stream that says why once and ends.
    auto listen = client.Get("/v1/listen?q=" + encoded("[1]"));
    ASSERT_TRUE(listen);
    EXPECT_EQ(listen->get_header_value("Content-Type"), "text/event-stream");
    EXPECT_THAT(listen->body, HasSubstr("event: error\ndata: {\"error\":\"query: not a JSON object\"}"));

    // A query as a POST body is answered as in the address.
    auto posted = client.Post("/v1/query", R"({"collection":"orvessa"})", "application/json");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 200);
    EXPECT_EQ(posted->body, R"({"documents":[]})");

    auto health = client.Get("/v1/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_THAT(health->body, HasSubstr("available"));
}

// Twenty apps listen through one feed; the feed is killed, writes are made meanwhile, and it comes
// back on the same port: every app ends with every acknowledged write, and a feed that comes back
// with nothing changed sends nobody the snapshot they already have.
TEST(Feed, AppsCatchUpAfterTheFeedIsKilledAndResumeWithoutADuplicate)
{
    test::PgDatabase database;
    test::FeedProcess feed(database.location());
    engine::MainThreadQueue queue;
    auto writer = docs::open_document_store(database.location(), queue);
    ASSERT_TRUE(writer.ok()) << writer.error();
    auto write = [&](const std::string& path, docs::Map fields) {
        ASSERT_TRUE((*writer)->set_now(docs::DocumentPath::parse(path).value(), std::move(fields), docs::SetMode::Overwrite).ok());
    };

    struct App {
        std::unique_ptr<docs::DocumentStore> store;
        docs::ListenerRegistration books;
        docs::ListenerRegistration mark;
        std::vector<docs::QuerySnapshot> seen;
        std::int64_t mark_seen = 0;
    };
    std::vector<std::unique_ptr<App>> apps;
    for (int i = 0; i < 20; ++i) {
        auto app = std::make_unique<App>();
        auto opened = docs::open_document_store(feed.location(), queue);
        ASSERT_TRUE(opened.ok()) << opened.error();
        app->store = std::move(*opened);
        App* a = app.get();
        a->books = a->store->listen(docs::Query(docs::collection("orvessa")), [a](Result<docs::QuerySnapshot> r) {
            ASSERT_TRUE(r.ok()) << r.error();
            a->seen.push_back(std::move(*r));
        });
        a->mark = a->store->listen(docs::DocumentPath::parse("marks/mark").value(), [a](Result<docs::DocumentSnapshot> r) {
            ASSERT_TRUE(r.ok()) << r.error();
            if (r->exists)
                a->mark_seen = r->fields.at("n").integer();
        });
        apps.push_back(std::move(app));
    }
    auto every_app_has = [&](std::size_t documents) {
        for (const auto& a : apps)
            if (a->seen.empty() || a->seen.back().size() != documents)
                return false;
        return true;
    };
    write("orvessa/livro1", {{"id_livro", 1}});
    ASSERT_TRUE(test::drain_until(queue, [&] { return every_app_has(1); }));
    // However many apps listen, the feed holds its few sessions, and the writer its own.
    EXPECT_LE(sessions_on(database), 4);

    feed.stop(SIGKILL);
    for (int n = 2; n <= 6; ++n)
        write("orvessa/livro" + std::to_string(n), {{"id_livro", n}});
    feed.restart();
    ASSERT_TRUE(test::drain_until(queue, [&] { return every_app_has(6); }));
    for (const auto& a : apps)
        EXPECT_EQ(a->seen.back(), apps.front()->seen.back());

    std::vector<std::size_t> heard;
    for (const auto& a : apps)
        heard.push_back(a->seen.size());
    feed.stop(SIGKILL);
    feed.restart();
    // A change elsewhere, once every app hears it, shows each has its stream open again.
    write("marks/mark", {{"n", 1}});
    ASSERT_TRUE(test::drain_until(queue, [&] {
        for (const auto& a : apps)
            if (a->mark_seen != 1)
                return false;
        return true;
    }));
    queue.drain();
    for (std::size_t i = 0; i < apps.size(); ++i)
        EXPECT_EQ(apps[i]->seen.size(), heard[i]) << "app " << i << " heard the snapshot it had again";
}

// A reader that stops reading (its socket full) holds up nobody: the others go on hearing every
// change while the feed keeps, for it, only the newest snapshot it could not send.
TEST(Feed, AReaderThatStopsReadingHoldsUpNoOtherReader)
{
    test::PgDatabase database;
    test::FeedProcess feed(database.location());
    const int stuck = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(feed.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /v1/listen?path=big/doc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(stuck, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

    engine::MainThreadQueue queue;
    auto writer = docs::open_document_store(database.location(), queue);
    auto reader = docs::open_document_store(feed.location(), queue);
    ASSERT_TRUE(writer.ok() && reader.ok());
    std::int64_t seen = -1;
    auto registration = (*reader)->listen(docs::DocumentPath::parse("big/doc").value(), [&](Result<docs::DocumentSnapshot> r) {
        if (r.ok() && r->exists)
            seen = r->fields.at("n").integer();
    });
    // Far more than the stuck reader's socket and the kernel's buffers hold.
    const std::string bulk(200 * 1024, 'x');
    for (std::int64_t n = 1; n <= 40; ++n)
        ASSERT_TRUE((*writer)->set_now(docs::DocumentPath::parse("big/doc").value(), {{"n", n}, {"bulk", bulk}},
                                       docs::SetMode::Overwrite).ok());
    EXPECT_TRUE(test::drain_until(queue, [&] { return seen == 40; }));
    close(stuck);
}

// An app that listens through the feed to the books collection and keeps every snapshot it hears.
struct BooksHeard {
    BooksHeard(const test::FeedProcess& feed, engine::MainThreadQueue& queue)
    {
        auto opened = docs::open_document_store(feed.location(), queue);
        EXPECT_TRUE(opened.ok()) << opened.error();
        if (!opened)
            return;
        store = std::move(*opened);
        books = store->listen(docs::Query(docs::collection("orvessa")), [this](Result<docs::QuerySnapshot> r) {
            ASSERT_TRUE(r.ok()) << r.error();
            seen.push_back(std::move(*r));
        });
    }
    std::unique_ptr<docs::DocumentStore> store;
    docs::ListenerRegistration books;
    std::vector<docs::QuerySnapshot> seen;
};

// A feed that reads from a streaming standby and listens on the primary: an app hears a write made
// on the primary, read from the standby once it has replayed it, and neither location's password
// shows in what the feed prints.
TEST(Feed, ReadsFromAStandbyWhileListeningOnThePrimary)
{
    test::PgDatabase database;
    const auto standby = test::with_database(test::read_location(ORVESSA_PG_STATE, "standby_location"), database.name());
    test::wait_for_database(standby);
    test::FeedProcess feed(database.location(), 0, {"--read-from", standby});
    engine::MainThreadQueue queue;
    auto writer = docs::open_document_store(database.location(), queue);
    ASSERT_TRUE(writer.ok()) << writer.error();
    BooksHeard app(feed, queue);
    ASSERT_TRUE(test::drain_until(queue, [&] { return !app.seen.empty(); }));
    const auto& seen = app.seen;
    EXPECT_TRUE(seen.back().empty());
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE((*writer)
                        ->set_now(docs::DocumentPath::parse("orvessa/livro" + std::to_string(n)).value(),
                                  {{"id_livro", n}}, docs::SetMode::Overwrite)
                        .ok());
    ASSERT_TRUE(test::drain_until(queue, [&] { return seen.back().size() == 3; }));

    const std::string printed = feed.stop(SIGTERM);
    EXPECT_EQ(feed.last_status(), 0) << printed;
    for (const auto& location : {database.location(), standby}) {
        const auto colon = location.find(':', std::string("postgresql://").size());
        const auto password = location.substr(colon + 1, location.find('@') - colon - 1);
        ASSERT_FALSE(password.empty());
        EXPECT_THAT(printed, ::testing::Not(HasSubstr(password)));
    }
}

// Behind PgBouncer in transaction mode: the tool writes and reads through the pooler, and a feed
// that runs its queries through the pooler and listens straight on the server passes the write on
// to an app.
TEST(Feed, ThroughAPoolerInTransactionModeAsTheToolIs)
{
    test::PgDatabase database;
    test::TempDir dir{"orvessa-feed-pooled"};
    const auto pooled = test::with_database(test::read_location(ORVESSA_PG_STATE, "pooler_location"), database.name());
    test::FeedProcess feed(pooled, 0, {"--listen-from", database.location()});
    engine::MainThreadQueue queue;
    BooksHeard app(feed, queue);
    ASSERT_TRUE(test::drain_until(queue, [&] { return !app.seen.empty(); }));
    const auto& seen = app.seen;

    const std::string tool = std::string(ORVESSA_BINARY_DIR) + "/orvessa-cloud";
    for (int n = 1; n <= 3; ++n) {
        const auto set = test::run_child(tool, {"--docstore", pooled, "set", "orvessa/livro" + std::to_string(n),
                                                R"({"id_livro": )" + std::to_string(n) + "}"},
                                         dir);
        ASSERT_EQ(set.status, 0) << set.err;
    }
    const auto listed = test::run_child(tool, {"--docstore", pooled, "list", "orvessa"}, dir);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("livro3"));
    ASSERT_TRUE(test::drain_until(queue, [&] { return seen.back().size() == 3; }));
}

} // namespace
} // namespace orv::tools
