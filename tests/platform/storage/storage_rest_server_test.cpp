#include "platform/storage/local_bucket.h"
#include "platform/storage/storage_rest_server.h"

#include "support/temp_dir.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
        ASSERT_TRUE(LocalBucket(root).put("orvessa/livro1/licao_pdf/licao1.pdf", source, 1711767600123).ok());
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

TEST_F(ServerFixture, NeverAnswersWithAnythingOutsideTheRootOrTheSidecars)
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
        {"/v0/b/b/o/.meta%2Forvessa%2Flivro1%2Flicao_pdf%2Flicao1.pdf.json", 400},
        {"/v0/b/b/o/orvessa", 404},
        {"/v0/b/b/o/link.txt?alt=media", 404},
        {"/v0/b/b/orvessa", 400},
        {"/v0/b/b/o/bad%zzescape", 400},
        {"/%2e%2e/secret.txt", 400},
        {"/.meta/orvessa/livro1/licao_pdf/licao1.pdf.json", 400},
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
