// `orvessa-cloud put-object` and `stat-object`, run as real child processes against a bucket
// folder in a temporary folder.
#include "platform/files/partial_file.h"
#include "support/succeeded.h"
#include "support/swift_server.h"
#include "support/temp_dir.h"
#include "tools/tool_run.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orv::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class StorageCommands : public ::testing::Test {
protected:
    ToolRun tool(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--storage", "dir:" + bucket.string()});
        return run_tool(dir, std::move(args));
    }

    test::TempDir dir{"orvessa-storage-tool"};
    fs::path bucket = dir / "bucket";
};

} // namespace

TEST_F(StorageCommands, PutObjectStoresTheFileAndStatObjectDescribesIt)
{
    test::write_file(dir / "lesson.pdf", "%PDF-1.4 lesson one");
    auto put = tool({"put-object", "orvessa/livro1/licao_pdf/licao1.pdf", (dir / "lesson.pdf").string()});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(test::read_file(bucket / "orvessa/livro1/licao_pdf/licao1.pdf"), "%PDF-1.4 lesson one");

    auto stat = tool({"stat-object", "orvessa/livro1/licao_pdf/licao1.pdf"});
    ASSERT_EQ(stat.status, 0) << stat.err;
    auto meta = nlohmann::json::parse(stat.out);
    EXPECT_EQ(meta["path"], "orvessa/livro1/licao_pdf/licao1.pdf");
    EXPECT_EQ(meta["size"], 19);
    EXPECT_EQ(meta["updated"], nlohmann::json::parse(put.out)["updated"]);

    auto missing = tool({"stat-object", "orvessa/livro1/licao_pdf/licao2.pdf"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("not found"));
    EXPECT_THAT(missing.err, HasSubstr("licao2.pdf"));
}

TEST_F(StorageCommands, OpeningTheBucketRemovesAbandonedTemporariesButNotOneStillBeingWritten)
{
    test::write_file(bucket / "orvessa/livro1/licao_pdf/licao1.pdf", "%PDF whole");
    // What a killed upload leaves: a temporary for the object and one for its sidecar.
    const fs::path abandoned[] = {bucket / "orvessa/livro1/licao_pdf/.licao2.pdf.4242.1.part",
                                  bucket / ".meta/orvessa/livro1/licao_pdf/.licao2.pdf.json.4242.2.part"};
    for (const auto& file : abandoned)
        test::write_file(file, "half an upload");
    // This process writes one while the tool runs.
    auto writing = platform::PartialFile::create(bucket / "orvessa/livro1/licao_pdf/licao3.pdf");
    ASSERT_TRUE(writing.ok()) << writing.error();
    ASSERT_TRUE(test::succeeded(writing->write("%PDF in", 7)));

    auto stat = tool({"stat-object", "orvessa/livro1/licao_pdf/licao1.pdf"});
    ASSERT_EQ(stat.status, 0) << stat.err;
    EXPECT_EQ(stat.err, "");
    for (const auto& file : abandoned)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(writing->temp_path()));
    EXPECT_EQ(test::read_file(bucket / "orvessa/livro1/licao_pdf/licao1.pdf"), "%PDF whole");
    ASSERT_TRUE(test::succeeded(writing->commit()));
}

} // namespace orv::tools

namespace orv::tools {

// copy-objects from a bucket folder into the S3-compatible bucket of the `swift` fixture, then the
// object commands on that bucket, with the keys in the environment.
TEST_F(StorageCommands, CopyObjectsCopiesTheFolderOnceAndTheObjectCommandsWorkOnS3)
{
    const auto& server = test::shared_swift_server();
    const std::string prefix = "tool-" + std::to_string(::getpid()) + "/";
    test::write_file(bucket / prefix / "livro1/licao1.pdf", "%PDF-1.4 one");
    test::write_file(bucket / prefix / "livro1/capa.jpg", "cover");
    // A temporary of a killed copy and a sidecar are not objects.
    test::write_file(bucket / prefix / "livro1/.licao2.pdf.4242.1.part", "half");
    test::write_file(bucket / ".meta" / prefix / "livro1/licao1.pdf.json", R"({"updated":"2024-03-30T03:00:00.000Z","size":12})");
    const std::vector<std::string> env{"AWS_ACCESS_KEY_ID=" + server.access_key_id,
                                       "AWS_SECRET_ACCESS_KEY=" + server.secret_access_key};
    auto s3_tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--storage", server.location()});
        return run_tool(dir, std::move(args), env);
    };
    // Objects of earlier runs in the shared bucket are not this folder's: only its own are counted.
    auto first = run_tool(dir, {"--storage", "dir:" + bucket.string(), "copy-objects", "--to", server.location()}, env);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(nlohmann::json::parse(first.out), nlohmann::json::parse(R"({"copied":2,"unchanged":0,"failed":0})"));

    auto stat = s3_tool({"stat-object", prefix + "livro1/licao1.pdf"});
    ASSERT_EQ(stat.status, 0) << stat.err;
    auto meta = nlohmann::json::parse(stat.out);
    EXPECT_EQ(meta["path"], prefix + "livro1/licao1.pdf");
    EXPECT_EQ(meta["size"], 12);
    EXPECT_EQ(meta["updated_ms"].get<std::int64_t>() % 1000, 0);

    // Again with one object changed: only that one goes.
    test::write_file(bucket / prefix / "livro1/capa.jpg", "a new cover");
    auto second = run_tool(dir, {"--storage", "dir:" + bucket.string(), "copy-objects", "--to", server.location()}, env);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(nlohmann::json::parse(second.out), nlohmann::json::parse(R"({"copied":1,"unchanged":1,"failed":0})"));

    test::write_file(dir / "lesson.pdf", "%PDF-1.4 put");
    auto put = s3_tool({"put-object", prefix + "livro1/licao3.pdf", (dir / "lesson.pdf").string()});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(nlohmann::json::parse(put.out)["size"], 12);

    // A wrong secret fails each command, and nothing it prints holds either key.
    const std::vector<std::string> wrong{"AWS_ACCESS_KEY_ID=" + server.access_key_id,
                                         "AWS_SECRET_ACCESS_KEY=not-" + server.secret_access_key};
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--storage", "dir:" + bucket.string(), "copy-objects", "--to", server.location()},
             {"--storage", server.location(), "stat-object", prefix + "livro1/licao1.pdf"},
             {"--storage", server.location(), "put-object", prefix + "livro1/licao4.pdf", (dir / "lesson.pdf").string()}}) {
        auto refused = run_tool(dir, args, wrong);
        EXPECT_EQ(refused.status, 1) << args[2];
        EXPECT_THAT(refused.err, HasSubstr("SignatureDoesNotMatch")) << args[2];
        for (const std::string* text : {&refused.out, &refused.err}) {
            EXPECT_THAT(*text, ::testing::Not(HasSubstr(server.secret_access_key))) << args[2];
            EXPECT_THAT(*text, ::testing::Not(HasSubstr(server.access_key_id))) << args[2];
        }
    }
}

} // namespace orv::tools
