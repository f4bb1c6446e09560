#include "platform/storage/local_bucket.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::platform;
using testing::HasSubstr;

// Callers answer an absent object differently from a broken request (the server with 404 against
// 400, the PDF cache by keeping its copy), so the two must never be confused.
TEST(LocalBucket, TellsAnAbsentObjectFromAPathItRefuses)
{
    test::TempDir temp;
    LocalBucket bucket(temp / "bucket");
    test::write_file(temp / "bucket/orvessa/livro1/licao_pdf/licao1.pdf", "%PDF");
    test::write_file(temp / "source.pdf", "%PDF new");

    struct Case {
        const char* path;
        bool not_found; // otherwise refused
        const char* named;
    };
    const Case cases[] = {
        {"orvessa/livro1/licao_pdf/licao2.pdf", true, "licao2.pdf"},
        {"orvessa/livro9/licao_pdf/licao1.pdf", true, "livro9"},
        {"orvessa/livro1", true, "livro1"}, // a folder is no object
        {"orvessa/livro1/licao_pdf/licao1.pdf/x", true, "licao1.pdf/x"},
        {".meta/orvessa/livro1/licao_pdf/licao1.pdf.json", false, "reserved"},
        {"orvessa/livro1/licao_pdf/.licao1.pdf.77.1.part", false, "temporary"},
        {"orvessa/../secret", false, ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto meta = bucket.stat(c.path);
        ASSERT_FALSE(meta.ok());
        EXPECT_EQ(meta.is_not_found(), c.not_found);
        EXPECT_THAT(meta.error(), HasSubstr(c.named));

        auto copied = bucket.copy_to(c.path, temp / "device/copy.pdf", {});
        ASSERT_FALSE(copied.ok());
        EXPECT_EQ(copied.is_not_found(), c.not_found);
        EXPECT_FALSE(std::filesystem::exists(temp / "device/copy.pdf"));

        if (!c.not_found) {
            EXPECT_FALSE(bucket.put(c.path, temp / "source.pdf", 0).ok());
        }
    }
    auto no_source = bucket.put("orvessa/livro1/licao_pdf/licao3.pdf", temp / "missing.pdf", 0);
    EXPECT_TRUE(no_source.is_not_found());
    EXPECT_THAT(no_source.error(), HasSubstr("missing.pdf"));
}
