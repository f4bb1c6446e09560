/*
 * Runs a folder-backed bucket through its asynchronous storage interface and checks the outcome on
 * disk. Objects go in through a synchronous put, which writes the bytes under the root and a
 * sidecar under .meta. Metadata and download requests then run on a worker pool, and their
 * callbacks arrive when the test drains the main-thread queue. The tests wait by draining until a
 * callback has filled an optional, so nothing arrives unless the test thread keeps draining. Many
 * checks list a whole folder, which catches leftover temporary files as well as wrong contents.
 */
#include "platform/storage/local_bucket_storage.h"
#include "platform/storage/storage_time.h"

#include "support/succeeded.h"
#include "support/drain.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <optional>
#include <vector>

using namespace orv;
using namespace orv::platform;
using testing::HasSubstr;

namespace {

constexpr const char* bucket_name = "orvessa-licoes";

// Bytes that depend on their position, so a lost, repeated or swapped piece of a copy shows up as
// a mismatch. The i / 7 term stretches the repeat from 256 to 896 bytes; index 7, for example,
// gives 917 + 1 = 918, which masks to 150.
std::string pattern_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

// Whole milliseconds since the epoch, the unit of updated_ms, so two readings taken around a put
// can bracket the time it records.
std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Sets both the access and the modification time. The value must not be negative: the remainder
// would give a negative nanosecond field, which utimensat rejects. A failed assertion leaves only
// this helper, and the calling test goes on.
void set_mtime_ms(const std::filesystem::path& file, std::int64_t ms)
{
    timespec times[2];
    // 1711767600123 splits into 1711767600 seconds and, on the next line, 123 * 1000000 =
    // 123000000 nanoseconds.
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Files in a folder other than the ones named: leftovers of a failed or abandoned copy.
std::vector<std::string> entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    // Not recursive, and the order is unspecified, so callers compare against a list of one name
    // or look at the names one by one.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Dereferences the parse result without checking it, so pass only paths that parse. Tests of bad
// refs build or parse them directly instead.
StorageObjectRef ref(const std::string& path) { return *StorageObjectRef::parse(path, bucket_name); }

// Members are built top to bottom and destroyed in reverse: the storage goes before the pool and
// queue it was given, and the temporary folder goes last. Keep that order when adding members.
struct LocalBucketFixture : testing::Test {
    test::TempDir temp{"orvessa-bucket"};
    std::filesystem::path root = temp / "bucket";
    std::filesystem::path device = temp / "device";
    engine::MainThreadQueue queue;
    engine::WorkerPool workers{queue, 4};
    // Optional so that a test can destroy the storage early while the queue and the pool live on.
    std::optional<LocalBucketStorage> storage{std::in_place, root, bucket_name, workers};

    Result<ObjectMetadata> metadata_of(const std::string& path)
    {
        std::optional<Result<ObjectMetadata>> answer;
        storage->metadata(ref(path), [&](Result<ObjectMetadata> r) { answer.emplace(std::move(r)); });
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
        // If no answer came in time, the line below returns an error, so the caller fails instead
        // of reading an empty optional.
        EXPECT_TRUE(test::drain_until(queue, [&] { return answer.has_value(); }));
        return answer ? std::move(*answer) : Result<ObjectMetadata>(make_error("no answer"));
    }

    Status put_bytes(const std::string& path, const std::string& bytes)
    {
        // One scratch file serves every call and is overwritten each time, which works because put
        // returns its result directly, before the next call starts. It is written before the path
        // is judged, so a refused put cannot be blamed on a missing source.
        auto source = temp / "source.bin";
        test::write_file(source, bytes);
        return storage->put(path, source);
    }
};

} // namespace

TEST_F(LocalBucketFixture, PutRecordsTheUploadTimeAndSizeAndCopiesTheBytes)
{
    const std::string bytes = pattern_bytes(12345);
    // The recorded time must fall between this reading and the one after the put; both bounds are
    // inclusive because all of it may happen within one millisecond.
    std::int64_t before = now_ms();
    ASSERT_TRUE(test::succeeded(put_bytes("orvessa/livro3/licao_pdf/licao7.pdf", bytes)));
    std::int64_t after = now_ms();

    EXPECT_EQ(test::read_file(root / "orvessa/livro3/licao_pdf/licao7.pdf"), bytes);
    auto meta = metadata_of("orvessa/livro3/licao_pdf/licao7.pdf");
    ASSERT_TRUE(meta.ok()) << meta.error();
    EXPECT_EQ(meta->path, "orvessa/livro3/licao_pdf/licao7.pdf");
    EXPECT_EQ(meta->size, bytes.size());
    EXPECT_GE(meta->updated_ms, before);
    EXPECT_LE(meta->updated_ms, after);

    // The sidecar, not the file's own time, is what the update time comes from.
    set_mtime_ms(root / "orvessa/livro3/licao_pdf/licao7.pdf", 1000);
    EXPECT_EQ(metadata_of("orvessa/livro3/licao_pdf/licao7.pdf")->updated_ms, meta->updated_ms);
    // The sidecar lives in the separate .meta tree, so the object's own folder holds just the
    // object, with no temporary file beside it.
    EXPECT_EQ(entries(root / "orvessa/livro3/licao_pdf"), std::vector<std::string>{"licao7.pdf"});
}

TEST_F(LocalBucketFixture, PutRefusesAnUpdateTimeNoTextCanNameAndKeepsTheStoredObject)
{
    ASSERT_TRUE(test::succeeded(put_bytes("orvessa/kept.pdf", "kept")));
    // Kept as raw text so the check at the end catches a rewrite of the sidecar, even one that
    // still parses.
    const std::string sidecar = test::read_file(root / ".meta/orvessa/kept.pdf.json");
    const auto source = temp / "newer.bin";
    test::write_file(source, "newer bytes");
    // The two ends of the 64-bit range lie about 292 million years either side of 1970, far
    // outside what a four-digit year can express.
    for (std::int64_t ms : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        // Goes to LocalBucket directly because its put takes the update time as an argument, while
        // the storage's put takes none.
        auto put = LocalBucket(root).put("orvessa/kept.pdf", source, ms);
        ASSERT_FALSE(put.ok()) << ms;
        EXPECT_THAT(put.error(), HasSubstr("outside the years 0001 to 9999"));
    }
    // The refusal has to come before anything visible changes: old bytes, old sidecar and no extra
    // file in the folder.
    EXPECT_EQ(test::read_file(root / "orvessa/kept.pdf"), "kept");
    EXPECT_EQ(test::read_file(root / ".meta/orvessa/kept.pdf.json"), sidecar);
    EXPECT_EQ(entries(root / "orvessa"), std::vector<std::string>{"kept.pdf"});
}

TEST_F(LocalBucketFixture, WithoutAValidSidecarTheFileTimeIsTheUpdateTime)
{
    // An object copied in by hand has no sidecar.
    test::write_file(root / "orvessa/manual.pdf", "abc");
    // The odd 123 milliseconds would be lost if the file time were read in whole seconds.
    set_mtime_ms(root / "orvessa/manual.pdf", 1711767600123);
    auto meta = metadata_of("orvessa/manual.pdf");
    ASSERT_TRUE(meta.ok()) << meta.error();
    EXPECT_EQ(meta->updated_ms, 1711767600123);
    EXPECT_EQ(meta->size, 3u);

    // An object replaced by hand after a put no longer matches its sidecar's size.
    ASSERT_TRUE(test::succeeded(put_bytes("orvessa/replaced.pdf", "old")));
    // The sidecar was written for 3 bytes and the file now has 11, so the sidecar is disregarded
    // and the file time set below is used.
    test::write_file(root / "orvessa/replaced.pdf", "newer bytes");
    set_mtime_ms(root / "orvessa/replaced.pdf", 1711767600456);
    EXPECT_EQ(metadata_of("orvessa/replaced.pdf")->updated_ms, 1711767600456);

    // A damaged sidecar is reported, naming it, rather than silently ignored.
    ASSERT_TRUE(test::succeeded(put_bytes("orvessa/broken.pdf", "x")));
    // JSON cut off in the middle. The object itself is intact, yet the request fails rather than
    // falling back to the file time.
    test::write_file(root / ".meta/orvessa/broken.pdf.json", "{\"updated\": 12");
    auto broken = metadata_of("orvessa/broken.pdf");
    ASSERT_FALSE(broken.ok());
    EXPECT_THAT(broken.error(), HasSubstr(".meta/orvessa/broken.pdf.json"));
}

TEST_F(LocalBucketFixture, DownloadReportsEveryChunkOnTheMainThreadThenRenamesIntoPlace)
{
    // Three full chunks and a short one of 1000 bytes, which gives the four progress reports
    // expected below.
    const std::string bytes = pattern_bytes(3 * LocalBucket::chunk_size + 1000);
    ASSERT_TRUE(test::succeeded(put_bytes("orvessa/livro1/licao_pdf/licao1.pdf", bytes)));

    // Neither folder exists yet, so the download has to create both.
    auto target = device / "PDF lesson" / "livro1_licao1.pdf";
    std::vector<DownloadProgress> reports;
    bool progress_off_main = false;
    std::optional<Status> done;
    storage->download(
        ref("orvessa/livro1/licao_pdf/licao1.pdf"), target,
        [&](const DownloadProgress& p) {
            // Accumulates with |= so that one report on the wrong thread is remembered even if
            // later ones are right.
            progress_off_main |= !queue.on_main_thread();
            reports.push_back(p);
        },
        [&](Status s) { done.emplace(std::move(s)); });
    ASSERT_TRUE(test::drain_until(queue, [&] { return done.has_value(); }));

    ASSERT_TRUE(done->ok()) << done->error();
    EXPECT_FALSE(progress_off_main);
    EXPECT_EQ(test::read_file(target), bytes);
    ASSERT_EQ(reports.size(), 4u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].total, bytes.size());
        if (i > 0) {
            EXPECT_GT(reports[i].received, reports[i - 1].received);
        }
    }
    EXPECT_EQ(reports.back().received, bytes.size());
    EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"livro1_licao1.pdf"});
}

TEST_F(LocalBucketFixture, MissingObjectFailsAndLeavesTheExistingCopyAlone)
{
    auto missing = metadata_of("orvessa/livro9/licao_pdf/licao1.pdf");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error(), HasSubstr("orvessa/livro9/licao_pdf/licao1.pdf"));
    EXPECT_THAT(missing.error(), HasSubstr("not found"));

    auto target = device / "livro9_licao1.pdf";
    // An older copy stands at the target, so a download that emptied or removed it before finding
    // the object missing would be caught.
    test::write_file(target, "the copy from last week");
    std::optional<Status> done;
    int progress_calls = 0;
    storage->download(
        ref("orvessa/livro9/licao_pdf/licao1.pdf"), target, [&](const DownloadProgress&) { ++progress_calls; },
        [&](Status s) { done.emplace(std::move(s)); });
    ASSERT_TRUE(test::drain_until(queue, [&] { return done.has_value(); }));
    ASSERT_FALSE(done->ok());
    EXPECT_THAT(done->error(), HasSubstr("not found"));
    EXPECT_EQ(progress_calls, 0);
    EXPECT_EQ(test::read_file(target), "the copy from last week");
    EXPECT_EQ(entries(device), std::vector<std::string>{"livro9_licao1.pdf"});

    // A folder where the object should be is not an object either.
    std::filesystem::create_directories(root / "orvessa/livro9");
    EXPECT_FALSE(metadata_of("orvessa/livro9").ok());
}

TEST_F(LocalBucketFixture, RefusesForeignBucketsReservedAndInvalidPaths)
{
    ASSERT_TRUE(test::succeeded(put_bytes("orvessa/x.pdf", "x")));
    std::optional<Result<ObjectMetadata>> answer;
    // The address names its own bucket and parses well; the refusal comes from the storage,
    // through the callback like any other answer.
    storage->metadata(*StorageObjectRef::parse("gs://another-bucket/orvessa/x.pdf", ""),
                      [&](Result<ObjectMetadata> r) { answer.emplace(std::move(r)); });
    ASSERT_TRUE(test::drain_until(queue, [&] { return answer.has_value(); }));
    ASSERT_FALSE(answer->ok());
    EXPECT_THAT(answer->error(), HasSubstr("another-bucket"));

    // Refs are normally validated on parsing; a hand-built one must not escape the folder.
    std::optional<Status> done;
    storage->download(StorageObjectRef{bucket_name, "../outside.pdf"}, device / "out.pdf", {},
                      [&](Status s) { done.emplace(std::move(s)); });
    ASSERT_TRUE(test::drain_until(queue, [&] { return done.has_value(); }));
    EXPECT_FALSE(done->ok());

    // Covers the reserved sidecar folder, a step out of the root and an empty segment.
    for (const char* bad : {".meta/orvessa/x.pdf.json", "../escape.pdf", "a//b", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(put_bytes(bad, "y").ok());
    }
    // Joined to the root without a check, "../escape.pdf" would land here, next to the bucket
    // folder.
    EXPECT_FALSE(std::filesystem::exists(temp / "escape.pdf"));
    auto no_source = storage->put("orvessa/y.pdf", temp / "no-such-file");
    ASSERT_FALSE(no_source.ok());
    EXPECT_THAT(no_source.error(), HasSubstr("no-such-file"));
    EXPECT_FALSE(std::filesystem::exists(root / "orvessa/y.pdf"));
}

TEST_F(LocalBucketFixture, DestroyingTheStorageDropsUndeliveredCallbacks)
{
    ASSERT_TRUE(test::succeeded(put_bytes("orvessa/big.pdf", pattern_bytes(8 * LocalBucket::chunk_size))));
    int calls = 0;
    // As many downloads as the pool has workers, each of eight chunks, so the reset below can find
    // several copies under way.
    for (int i = 0; i < 4; ++i)
        storage->download(
            ref("orvessa/big.pdf"), device / ("copy" + std::to_string(i) + ".pdf"), [&](const DownloadProgress&) { ++calls; },
            [&](Status) { ++calls; });
    // Destroyed before the first drain, so no callback has run yet; whatever is already queued
    // must be dropped by the drain that follows.
    storage.reset();
    queue.drain();
    EXPECT_EQ(calls, 0);
    // Whatever was cancelled midway left no temporary file behind, already when the storage's
    // destructor returned.
    if (std::filesystem::exists(device)) {
        // Temporary copies have names starting with a dot, while finished ones are called
        // copy0.pdf and so on. The folder may not exist at all if the copies were cancelled early.
        for (const auto& name : entries(device))
            EXPECT_NE(name.front(), '.') << name;
    }
}

TEST_F(LocalBucketFixture, ACancelledCopyLeavesTheTargetAsItWas)
{
    ASSERT_TRUE(test::succeeded(put_bytes("orvessa/big.pdf", pattern_bytes(8 * LocalBucket::chunk_size))));
    auto under_way = device / "under_way.pdf";
    auto queued = device / "queued.pdf";
    test::write_file(under_way, "the copy from last week");
    std::stop_source first;
    std::stop_source second;
    std::optional<Status> first_done;
    std::optional<Status> second_done;
    // Cancelled on the worker once the bytes are all in, the last moment before the rename.
    storage->download(
        ref("orvessa/big.pdf"), under_way, {}, [&](Status s) { first_done.emplace(std::move(s)); },
        [&](const std::filesystem::path&) {
            first.request_stop();
            return Status{};
        },
        first.get_token());
    storage->download(ref("orvessa/big.pdf"), queued, {}, [&](Status s) { second_done.emplace(std::move(s)); }, {},
                      second.get_token());
    second.request_stop();
    ASSERT_TRUE(test::drain_until(queue, [&] { return first_done && second_done; }));
    for (const auto* done : {&*first_done, &*second_done}) {
        ASSERT_FALSE(done->ok());
        EXPECT_THAT(done->error(), HasSubstr("cancelled"));
    }
    EXPECT_EQ(test::read_file(under_way), "the copy from last week");
    // The old copy is the only file left: no queued.pdf was created and neither download left a
    // temporary file.
    EXPECT_EQ(entries(device), std::vector<std::string>{"under_way.pdf"});
}
