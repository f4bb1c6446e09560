// `orvessa-cloud put-object` and `stat-object`, run as real child processes against a bucket
// folder in a temporary folder.
#include "platform/files/partial_file.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"
#include "tools/tool_run.h"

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
