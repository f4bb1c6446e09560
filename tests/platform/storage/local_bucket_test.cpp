#include "platform/storage/local_bucket.h"

#include "support/durable_recorder.h"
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

// A power cut may come between any two steps of a put; it must never leave a sidecar that vouches
// for bytes the disk does not hold, because a device would then keep a short copy as fresh.
TEST(LocalBucket, AnObjectReachesTheDiskBeforeTheSidecarThatDescribesItIsNamed)
{
    test::TempDir temp;
    const std::filesystem::path root = std::filesystem::canonical(temp.path()) / "bucket";
    const std::filesystem::path folder = root / "orvessa/livro1/licao_pdf";
    const std::filesystem::path sidecars = root / ".meta/orvessa/livro1/licao_pdf";
    LocalBucket bucket(root);
    test::write_file(temp / "source.pdf", "%PDF new");
    {
        test::DurableRecorder recorder;
        ASSERT_TRUE(bucket.put("orvessa/livro1/licao_pdf/licao1.pdf", temp / "source.pdf", 1711767600000).ok());
        const auto calls = recorder.calls();
        auto renamed_to = [&](const std::filesystem::path& target) {
            for (std::size_t i = 0; i < calls.size(); ++i)
                if (calls[i].what == "rename" && calls[i].to == target)
                    return static_cast<long>(i);
            return -1L;
        };
        const long object_renamed = renamed_to(folder / "licao1.pdf");
        const long sidecar_renamed = renamed_to(sidecars / "licao1.pdf.json");
        ASSERT_GE(object_renamed, 1);
        ASSERT_GE(sidecar_renamed, 0);
        EXPECT_EQ(calls[static_cast<std::size_t>(object_renamed) - 1].what, "fsync") << "the object's bytes";
        EXPECT_EQ(calls[static_cast<std::size_t>(object_renamed) - 1].path, calls[static_cast<std::size_t>(object_renamed)].path);
        long folder_synced = -1;
        for (long i = object_renamed; i < static_cast<long>(calls.size()); ++i)
            if (calls[static_cast<std::size_t>(i)].what == "fsync" && calls[static_cast<std::size_t>(i)].path == folder) {
                folder_synced = i;
                break;
            }
        EXPECT_GT(folder_synced, object_renamed);
        EXPECT_LT(folder_synced, sidecar_renamed) << "the object's name is on the disk before the sidecar's";
        EXPECT_EQ(recorder.index_of("fsync", sidecars), sidecar_renamed + 1);
    }
    {
        // When the object's name cannot be made durable, the put fails and writes no sidecar.
        test::DurableRecorder recorder;
        recorder.fail("fsync", folder, EIO);
        test::write_file(temp / "source.pdf", "%PDF newer");
        auto put = bucket.put("orvessa/livro1/licao_pdf/licao2.pdf", temp / "source.pdf", 1711767600000);
        ASSERT_FALSE(put.ok());
        EXPECT_THAT(put.error(), HasSubstr(folder.string()));
        EXPECT_FALSE(std::filesystem::exists(sidecars / "licao2.pdf.json"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sidecars), std::filesystem::directory_iterator()), 1)
            << "the sidecar's temporary file was left behind";
    }
}
