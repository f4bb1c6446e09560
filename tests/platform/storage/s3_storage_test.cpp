// The S3 backend against a real S3-compatible server: OpenStack Swift with its S3 layer, which
// checks every signature (the `swift` fixture, tests/support/swift_server.sh).
#include "platform/http/curl_http_client.h"
#include "platform/storage/file_storage.h"
#include "platform/storage/s3_storage.h"

#include "engine/log.h"
#include "support/cutting_proxy.h"
#include "support/drain.h"
#include "support/swift_server.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <vector>

using namespace orv;
using namespace orv::platform;
using testing::HasSubstr;
using testing::Not;

namespace {

// Runs the S3 storage end to end against a live server, and feeds its location, error and listing
// parsers literal text without one. The fixture opens a storage over one HTTP client, worker pool
// and main-thread queue. Metadata, download and list answer through callbacks, so the helpers park
// the answer in a local optional and drain the queue until it is filled, while put and
// stored_sha256 return their result directly. Refs carry the application's bucket name, whereas
// the objects lie in the server's own bucket, which is the one that error texts and public
// addresses show.
constexpr const char* app_bucket = "orvessa-licoes";

// Bytes that differ at every offset, so that a resumed download joined at the wrong place shows.
std::string pattern_bytes(std::size_t size, unsigned seed)
{
    // Sized once and then overwritten in place, so a size of zero gives an empty string. The same
    // seed gives the same bytes on each run, which keeps a failed comparison repeatable.
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (auto& c : bytes)
        c = static_cast<char>(random() & 0xff);
    return bytes;
}

// Each test works under a prefix of its own in the fixture's bucket, so that runs never meet.
std::string unique_prefix(const std::string& name)
{
    // The process id separates runs going on at once and the counter separates tests within one
    // process: in process 4242 the second call gives "t4242-1-Name/". The closing slash lets the
    // prefix be joined directly to a file name and listed as a folder.
    static std::atomic<int> counter{0};
    return "t" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name + "/";
}

struct S3Fixture : testing::Test {
    // The order of these members matters, since they are built from top to bottom and destroyed in
    // reverse. The storage at the end uses the server, the HTTP client and the queue, so it must
    // be declared after them and is gone before they are.
    const test::SwiftServer& server = test::shared_swift_server();
    test::TempDir temp{"orvessa-s3"};
    engine::MainThreadQueue queue;
    engine::WorkerPool workers{queue, 2};
    CurlHttpClient http{workers};
    std::string prefix = unique_prefix(testing::UnitTest::GetInstance()->current_test_info()->name());

    // Builds another storage on the same client and queue, changing just the secret or the
    // address. Tests use it to sign with a wrong key or to pass through a proxy while the bucket,
    // region and access key id stay the same.
    std::unique_ptr<S3Storage> open(const std::string& secret, std::string endpoint = {})
    {
        auto location = S3Location::parse(server.location());
        // A fatal ASSERT cannot be used here, because it returns without a value and this function
        // must return one. The same holds for the helpers below that return a result.
        EXPECT_TRUE(location.ok());
        if (!endpoint.empty())
            location->endpoint = endpoint;
        // Two bucket names go in: the location holds the bucket on the server, and app_bucket is
        // the name that refs must carry to be accepted by this storage.
        return std::make_unique<S3Storage>(*location, app_bucket, StorageCredentials{server.access_key_id, secret},
                                           http, queue);
    }
    std::unique_ptr<S3Storage> storage = open(server.secret_access_key);

    // The ASSERT at the end leaves only this helper, not the test that called it, so a failed put
    // is reported and the test then goes on to its next step.
    void put(const std::string& path, const std::string& bytes, S3Storage* into = nullptr)
    {
        // One source file is rewritten for each put. That works because put has finished with it
        // by the time it returns its status.
        const auto source = temp / "source.bin";
        test::write_file(source, bytes);
        const Status stored = (into ? *into : *storage).put(path, source);
        ASSERT_TRUE(stored.ok()) << stored.error();
    }

    // The parsed result is dereferenced unchecked, so the path must be a valid one. A path that
    // names no bucket of its own takes app_bucket.
    StorageObjectRef ref(const std::string& path) { return *StorageObjectRef::parse(path, app_bucket); }

    Result<ObjectMetadata> metadata_of(S3Storage& from, const std::string& path)
    {
        // Empty means that no answer has come yet, which is what the drain below tests for. If the
        // drain gives up, the caller gets a "no answer" error instead of a read of an empty
        // optional.
        std::optional<Result<ObjectMetadata>> answer;
        from.metadata(ref(path), [&](Result<ObjectMetadata> r) { answer.emplace(std::move(r)); });
        EXPECT_TRUE(test::drain_until(queue, [&] { return answer.has_value(); }));
        return answer ? std::move(*answer) : Result<ObjectMetadata>(make_error("no answer"));
    }

    Status download(S3Storage& from, const std::string& path, const std::filesystem::path& target,
                    std::vector<DownloadProgress>* reports = nullptr, std::stop_token cancel = {})
    {
        std::optional<Status> done;
        from.download(
            ref(path), target,
            [&](const DownloadProgress& p) {
                // Progress is dropped when the caller passes no list, but the storage is still
                // given a callback.
                if (reports)
                    reports->push_back(p);
            },
            [&](Status s) { done.emplace(std::move(s)); }, {}, cancel);
        EXPECT_TRUE(test::drain_until(queue, [&] { return done.has_value(); }));
        return done ? std::move(*done) : Status(make_error("no answer"));
    }

    // The page size is a parameter so that a test can force several pages out of a handful of
    // objects.
    Result<std::vector<S3Object>> list(S3Storage& from, const std::string& list_prefix, int page_size)
    {
        std::optional<Result<std::vector<S3Object>>> answer;
        from.list(list_prefix, [&](Result<std::vector<S3Object>> r) { answer.emplace(std::move(r)); }, page_size);
        EXPECT_TRUE(test::drain_until(queue, [&] { return answer.has_value(); }));
        return answer ? std::move(*answer) : Result<std::vector<S3Object>>(make_error("no answer"));
    }

    // What is left in the download folder: nothing but the targets that were kept.
    std::vector<std::string> files_in(const std::filesystem::path& folder)
    {
        std::vector<std::string> names;
        // With an error code the iterator does not throw on a missing folder and yields no
        // entries, so a folder that was never created counts as empty. Entries come in no fixed
        // order, so compare the result directly only when at most one name is expected.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

} // namespace

TEST(S3Location, ReadsTheStorageSettingAndRefusesMalformedOnes)
{
    struct Case {
        const char* setting;
        const char* bucket;
        const char* endpoint;
        const char* region;
    };
    // Without a region it is us-east-1, and without an endpoint the address is built from the
    // region. A given endpoint is unescaped and loses its closing slash, so paths can be appended
    // to it without doubling the slash.
    const Case good[] = {
        {"s3://licoes", "licoes", "https://s3.us-east-1.amazonaws.com", "us-east-1"},
        {"s3://licoes?region=sa-east-1", "licoes", "https://s3.sa-east-1.amazonaws.com", "sa-east-1"},
        {"s3://licoes?endpoint=http://127.0.0.1:9000/", "licoes", "http://127.0.0.1:9000", "us-east-1"},
        {"s3://licoes?region=eu-west-3&endpoint=http%3A%2F%2Fminio.local%3A9000", "licoes", "http://minio.local:9000",
         "eu-west-3"},
    };
    for (const auto& c : good) {
        auto parsed = S3Location::parse(c.setting);
        ASSERT_TRUE(parsed.ok()) << c.setting << ": " << parsed.error();
        EXPECT_EQ(parsed->bucket, c.bucket) << c.setting;
        EXPECT_EQ(parsed->endpoint, c.endpoint) << c.setting;
        EXPECT_EQ(parsed->region, c.region) << c.setting;
    }
    const char* bad[] = {
        "s3://",                                       // no bucket
        "s3://licoes/orvessa",                         // a path after the bucket
        "s3://lic oes",                                // not a bucket name
        "s3://licoes?endpoint=ftp://127.0.0.1:21",     // not http(s)
        "s3://licoes?endpoint=http://127.0.0.1/path",  // not only a host
        "s3://licoes?endpoint=http://user@127.0.0.1",  // credentials in the address
        "s3://licoes?region=US_EAST",                  // not a region
        "s3://licoes?region=a&region=b",               // given twice
        "s3://licoes?secret=x",                        // unknown parameter
        "s3://licoes?endpoint=%zz",                    // a malformed escape
        "s3://licoes?endpoint=http:/x%A2s3://h",       // a second address behind a lax one
    };
    for (const char* setting : bad)
        EXPECT_FALSE(S3Location::parse(setting).ok()) << setting;
}

TEST(S3Answers, ErrorCodesAndListingPagesAreReadWithoutTakingMoreThanTheyNeed)
{
    // The error body of a wrong signature quotes the access key id: only the code is taken.
    const std::string refused = "<?xml version='1.0' encoding='UTF-8'?><Error><Code>SignatureDoesNotMatch</Code>"
                                "<Message>The request signature…</Message><AWSAccessKeyId>test:tester</AWSAccessKeyId>"
                                "</Error>";
    EXPECT_EQ(s3_error_code(refused), "SignatureDoesNotMatch");
    // A code that holds markup is not a plain word, so it gives an empty string and not a fragment
    // of it.
    EXPECT_EQ(s3_error_code("<Error><Code>not a <b>word</b></Code></Error>"), "");
    EXPECT_EQ(s3_error_code("<html>Bad gateway</html>"), "");

    const std::string page = "<ListBucketResult><IsTruncated>true</IsTruncated>"
                             "<Contents><Key>a/R&amp;D &#233;&#x1F4D6;.pdf</Key><LastModified>2024-03-30T03:00:01.000Z"
                             "</LastModified><ETag>&quot;abc&quot;</ETag><Size>12</Size></Contents>"
                             "<NextContinuationToken>tok&amp;en</NextContinuationToken></ListBucketResult>";
    auto parsed = parse_s3_list_page(page, "s3://b/a/");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_EQ(parsed->objects.size(), 1u);
    // Named, decimal and hexadecimal entities are all decoded, the numeric ones to UTF-8: &#233;
    // becomes the two bytes c3 a9 and &#x1F4D6; the four bytes f0 9f 93 96.
    EXPECT_EQ(parsed->objects[0].key, "a/R&D \xc3\xa9\xf0\x9f\x93\x96.pdf");
    EXPECT_EQ(parsed->objects[0].size, 12u);
    EXPECT_EQ(parsed->objects[0].updated_ms, 1711767601000);
    // The quotation marks belong to the tag and are kept; only their entities are decoded.
    EXPECT_EQ(parsed->objects[0].etag, "\"abc\"");
    EXPECT_EQ(parsed->next_token, "tok&en");

    // A page that says it goes on but gives no way to, or an object missing a field, is refused
    // rather than ending the listing early.
    EXPECT_FALSE(parse_s3_list_page("<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>", "s3://b/").ok());
    EXPECT_FALSE(parse_s3_list_page("<ListBucketResult><Contents><Key>k</Key></Contents></ListBucketResult>", "s3://b/").ok());
    // An error document must not pass for a listing with no objects, or a missing bucket would
    // look like an empty one.
    EXPECT_FALSE(parse_s3_list_page("<Error><Code>NoSuchBucket</Code></Error>", "s3://b/").ok());
}

TEST_F(S3Fixture, PutThenMetadataAndDownloadWithProgress)
{
    // A key with a blank, accents and a plus sign, each of which the signature's path must escape
    // as the server does.
    const std::string path = prefix + "livro 1/lição+1.pdf";
    // This makes 3145745 bytes. The odd 17 keep the size off any round buffer size, so the last
    // piece is a short one.
    const std::string bytes = pattern_bytes(3 * 1024 * 1024 + 17, 1);
    const auto before = std::chrono::system_clock::now();
    put(path, bytes);
    const auto after = std::chrono::system_clock::now();

    auto meta = metadata_of(*storage, path);
    ASSERT_TRUE(meta.ok()) << meta.error();
    EXPECT_EQ(meta->path, path);
    EXPECT_EQ(meta->size, bytes.size());
    EXPECT_THAT(meta->etag, testing::StartsWith("\""));
    // Last-Modified is a whole second: the update time is that second, within the upload's.
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto ms = [](auto t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); };
    EXPECT_EQ(meta->updated_ms % 1000, 0);
    // The start is rounded down first, because a whole-second stamp can lie before the exact
    // moment the upload began. One more second is allowed below it: a start at 1711767601750 gives
    // the bound 1711767600000.
    EXPECT_GE(meta->updated_ms, ms(before) / 1000 * 1000 - 1000);
    EXPECT_LE(meta->updated_ms, ms(after) + 2000);
    // The freshness rule compares the copy's stamp with this time read again later: it must not move.
    auto again = metadata_of(*storage, path);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->updated_ms, meta->updated_ms);
    // The listing must give the same time as the metadata, or a copy stamped from one would look
    // out of date against the other.
    auto listed = list(*storage, prefix, 1000);
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().updated_ms, meta->updated_ms);

    std::vector<DownloadProgress> reports;
    // The test never creates the "device" folder, so the download has to make it.
    const auto target = temp / "device" / "licao1.pdf";
    const Status got = download(*storage, path, target, &reports);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(test::read_file(target), bytes);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().received, bytes.size());
    EXPECT_EQ(reports.back().total, bytes.size());
    EXPECT_EQ(files_in(temp / "device"), std::vector<std::string>{"licao1.pdf"});

    // A second put replaces the object in one step.
    put(path, "%PDF-1.4 replaced");
    // The target already holds the 3 MiB copy. The new content is far shorter, so anything left of
    // the old file would show in the comparison.
    ASSERT_TRUE(download(*storage, path, target).ok());
    EXPECT_EQ(test::read_file(target), "%PDF-1.4 replaced");
}

TEST_F(S3Fixture, ListingFollowsContinuationTokensAndKeepsToThePrefix)
{
    // The names are in byte order, the order in which S3 lists keys, because the results are
    // compared index by index. A name added here must keep that order.
    const std::vector<std::string> names{"a.pdf", "b.pdf", "c/d.pdf", "c/e & f.pdf", "g.pdf"};
    for (std::size_t i = 0; i < names.size(); ++i)
        put(prefix + "in/" + names[i], std::string(i + 1, 'x'));
    put(prefix + "out/z.pdf", "z");

    // Five objects at two to a page come as pages of two, two and one, so the listing has to
    // follow two continuation tokens. The sizes of 1 to 5 bytes show whether each key kept its own
    // data.
    auto listed = list(*storage, prefix + "in/", 2);
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ((*listed)[i].key, prefix + "in/" + names[i]);
        EXPECT_EQ((*listed)[i].size, i + 1);
    }
    // A prefix that matches nothing is a success with an empty list, not a not-found error.
    auto none = list(*storage, prefix + "nothing/", 2);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none->empty());
}

TEST_F(S3Fixture, AMissingObjectIsNotFoundAndNamed)
{
    const std::string path = prefix + "missing.pdf";
    auto meta = metadata_of(*storage, path);
    ASSERT_FALSE(meta.ok());
    EXPECT_TRUE(meta.is_not_found());
    EXPECT_THAT(meta.error(), HasSubstr("s3://" + server.bucket + "/" + path));
    EXPECT_THAT(meta.error(), HasSubstr("404"));

    const auto target = temp / "device" / "missing.pdf";
    const Status got = download(*storage, path, target);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.is_not_found());
    EXPECT_THAT(got.error(), HasSubstr("s3://" + server.bucket + "/" + path));
    EXPECT_THAT(got.error(), HasSubstr("HTTP 404 (NoSuchKey)"));
    EXPECT_TRUE(files_in(temp / "device").empty());

    // A ref of a bucket the storage does not hold is refused before any request, naming both.
    std::optional<Result<ObjectMetadata>> other;
    // The bucket written in the address is used here, not the default, which is how the ref comes
    // to name one the storage does not hold.
    storage->metadata(*StorageObjectRef::parse("gs://another/x.pdf", ""), [&](Result<ObjectMetadata> r) { other.emplace(r); });
    ASSERT_TRUE(test::drain_until(queue, [&] { return other.has_value(); }));
    ASSERT_FALSE(other->ok());
    EXPECT_THAT(other->error(), HasSubstr("another"));
    EXPECT_THAT(other->error(), HasSubstr(app_bucket));
}

TEST_F(S3Fixture, AWrongSecretIsRefusedByTheServerAndNoErrorOrLogLineHoldsEitherKey)
{
    const std::string path = prefix + "secret.pdf";
    // The object is stored with the right key first, so the refusals below are about the signature
    // and cannot be confused with a missing object.
    put(path, "%PDF-1.4 kept");
    const std::string wrong_secret = "wrong-" + server.secret_access_key.substr(0, 8) + "-secret";
    auto refused = open(wrong_secret);
    engine::MemorySink log;
    // The sink is declared before its attachment, so it is destroyed after it.
    const auto attached = engine::log().attach(log);

    std::vector<std::string> errors;
    auto meta = metadata_of(*refused, path);
    ASSERT_FALSE(meta.ok());
    errors.push_back(meta.error());
    const Status got = download(*refused, path, temp / "device" / "secret.pdf");
    ASSERT_FALSE(got.ok());
    errors.push_back(got.error());
    EXPECT_THAT(got.error(), HasSubstr("HTTP 403 (SignatureDoesNotMatch)"));
    test::write_file(temp / "upload.bin", "never stored");
    const Status stored = refused->put(path, temp / "upload.bin");
    ASSERT_FALSE(stored.ok());
    errors.push_back(stored.error());
    auto listed = list(*refused, prefix, 10);
    ASSERT_FALSE(listed.ok());
    errors.push_back(listed.error());
    // A refusal must be an error here. Reported as "no hash", it would be indistinguishable from
    // an object that does not exist.
    auto sha = refused->stored_sha256(path);
    ASSERT_FALSE(sha.ok());
    errors.push_back(sha.error());

    for (const auto& error : errors) {
        EXPECT_THAT(error, HasSubstr("403")) << error;
        EXPECT_THAT(error, HasSubstr("SignatureDoesNotMatch")) << error;
        // The check stops at the prefix because the listing error can name no more than that,
        // while the other four concern a path beneath it.
        EXPECT_THAT(error, HasSubstr("s3://" + server.bucket + "/" + prefix)) << error;
        EXPECT_THAT(error, Not(HasSubstr(wrong_secret))) << error;
        EXPECT_THAT(error, Not(HasSubstr(server.secret_access_key))) << error;
        EXPECT_THAT(error, Not(HasSubstr(server.access_key_id))) << error;
    }
    for (const auto& line : log.lines()) {
        EXPECT_THAT(line.text, Not(HasSubstr(wrong_secret)));
        EXPECT_THAT(line.text, Not(HasSubstr(server.access_key_id)));
    }
    // The object is as the right key put it.
    ASSERT_TRUE(download(*storage, path, temp / "device" / "secret.pdf").ok());
    EXPECT_EQ(test::read_file(temp / "device" / "secret.pdf"), "%PDF-1.4 kept");
}

TEST_F(S3Fixture, ACutDownloadIsResumedByRangeABoundedNumberOfTimes)
{
    const std::string path = prefix + "big.pdf";
    const std::string bytes = pattern_bytes(4 * 1024 * 1024, 2);
    put(path, bytes);
    const int port = std::stoi(server.endpoint.substr(server.endpoint.rfind(':') + 1));
    test::CuttingProxy proxy(port);
    auto through_proxy = open(server.secret_access_key, proxy.endpoint());

    // Two cuts: the rest is asked for twice, each time from where the bytes stopped.
    proxy.cut_after(1024 * 1024 + 333, 2);
    std::vector<DownloadProgress> reports;
    const auto target = temp / "device" / "big.pdf";
    const Status got = download(*through_proxy, path, target, &reports);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(proxy.cuts(), 2);
    EXPECT_EQ(proxy.connections(), 3);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(test::read_file(target) == bytes);
    ASSERT_FALSE(reports.empty());
    // A resumed answer carries just the remaining bytes, yet the total reported must stay the size
    // of the whole object, 4194304, or progress would jump.
    for (const auto& report : reports)
        EXPECT_EQ(report.total, bytes.size());
    EXPECT_EQ(reports.back().received, bytes.size());

    // More cuts than it may resume: the download fails and the copy kept before stays whole.
    proxy.cut_after(64 * 1024, S3Storage::download_resumes + 1);
    const Status failed = download(*through_proxy, path, target);
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error(), HasSubstr("s3://" + server.bucket + "/" + path));
    // The proxy's count runs on from the first half of the test, so its two cuts are added.
    EXPECT_EQ(proxy.cuts(), 2 + S3Storage::download_resumes + 1);
    EXPECT_TRUE(test::read_file(target) == bytes);
    EXPECT_EQ(files_in(temp / "device"), std::vector<std::string>{"big.pdf"});
}

TEST_F(S3Fixture, ACancelledDownloadEndsWithoutTouchingTheTarget)
{
    const std::string path = prefix + "cancelled.pdf";
    put(path, pattern_bytes(1024 * 1024, 3));
    const auto target = temp / "device" / "cancelled.pdf";
    test::write_file(target, "the copy kept before");

    std::stop_source stop;
    // Stopping before the download starts makes the outcome certain; a stop during the transfer
    // would race with its end.
    stop.request_stop();
    const Status got = download(*storage, path, target, nullptr, stop.get_token());
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error(), HasSubstr("cancelled"));
    EXPECT_EQ(test::read_file(target), "the copy kept before");
    EXPECT_EQ(files_in(temp / "device"), std::vector<std::string>{"cancelled.pdf"});
}

TEST_F(S3Fixture, TheStoredHashTellsAnObjectThatHoldsAFileFromOneThatDoesNot)
{
    const std::string path = prefix + "hashed.pdf";
    // There are three outcomes to tell apart: an error, a success without a value when no such
    // object exists, and a success holding the hash.
    auto absent = storage->stored_sha256(path);
    ASSERT_TRUE(absent.ok()) << absent.error();
    EXPECT_FALSE(absent->has_value());
    put(path, "abc");
    auto stored = storage->stored_sha256(path);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->value_or(""), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // An empty object has no first byte to read, and still answers.
    put(prefix + "empty.pdf", "");
    auto empty = storage->stored_sha256(prefix + "empty.pdf");
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->value_or(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(S3Fixture, OpenFileStorageTakesTheS3FormWithCredentialsFromTheSettingsOrTheEnvironment)
{
    auto opened = open_file_storage(server.location(), app_bucket, "",
                                    {server.access_key_id, server.secret_access_key}, http, workers);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ((*opened)->bucket(), app_bucket);
    // The address uses the server's bucket and not app_bucket. The blank is escaped as %20, while
    // the slash between folders stays as it is.
    EXPECT_EQ((*opened)->public_url(ref("a b/c.pdf")), server.endpoint + "/" + server.bucket + "/a%20b/c.pdf");

    // One key without the other is a setting mistake, named without its value.
    auto half = open_file_storage(server.location(), app_bucket, "", {server.access_key_id, ""}, http, workers);
    ASSERT_FALSE(half.ok());
    EXPECT_THAT(half.error(), HasSubstr("storage_secret_access_key"));
    EXPECT_THAT(half.error(), Not(HasSubstr(server.access_key_id)));

    auto resolved = resolve_storage_credentials({"id", "secret"});
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(resolved->access_key_id, "id");
}
