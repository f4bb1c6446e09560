/*
 * Tests the REST storage client through real HTTP: requests leave through libcurl on a worker
 * pool, reach a server on the loopback interface, and their answers come back on a main-thread
 * queue that the test drains. The fixture runs the storage server over a temporary bucket that is
 * filled directly on disk. The tests without the fixture mostly use a scripted server instead, to
 * send malformed, mistaken or late answers. Some cases also run the folder backend, to hold both
 * to the same rules or to check which one a location selects.
 */
#include "platform/files/partial_file.h"
#include "platform/http/curl_http_client.h"
#include "platform/storage/local_bucket.h"
#include "platform/storage/local_bucket_storage.h"
#include "platform/storage/rest_storage.h"
#include "platform/storage/storage_rest_server.h"
#include "platform/storage/storage_time.h"

#include "support/succeeded.h"
#include "support/drain.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <vector>

using namespace orv;
using namespace orv::platform;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char* bucket_name = "orvessa-licoes";
// The storage must put this into its public URLs yet keep it out of error messages.
constexpr const char* token = "3f9c2a71-58e4-4d0b-9a16-c2e7b05f4d83";
// The 123 ms part reveals any step that cuts the time to whole seconds.
constexpr std::int64_t updated_ms = 1711767600123; // 2024-03-30T03:00:00.123Z

// A REST backend talking through libcurl to a storage server on 127.0.0.1 over a temp bucket.
struct RestFixture : testing::Test {
    test::TempDir temp{"orvessa-rest"};
    std::filesystem::path root = temp / "bucket";
    std::filesystem::path device = temp / "device";
    // The pool is built on this queue, the HTTP client on the pool and the storage on the client.
    // Destruction runs in reverse, so each goes before the one it was given.
    engine::MainThreadQueue queue;
    engine::WorkerPool workers{queue, 2};
    CurlHttpClient http{workers};
    std::unique_ptr<StorageRestServer> server;
    // Optional because the server's address is known only once SetUp has started it.
    std::optional<RestStorage> storage;

    void SetUp() override
    {
        std::filesystem::create_directories(root);
        // Port 0 lets the system pick a free port, so parallel test runs do not collide;
        // base_url() then reports the one chosen. A failed assertion in SetUp keeps the test body
        // from running with no server.
        auto started = StorageRestServer::start({root, "127.0.0.1", 0, bucket_name});
        ASSERT_TRUE(started.ok()) << started.error();
        server = std::move(*started);
        // The added slash is deliberate: the public URL checked further down must still come out
        // without a doubled slash.
        storage.emplace(server->base_url() + "/", bucket_name, token, http);
    }

    // Writes straight into the bucket folder, because the REST backend does not support put, and
    // because this way the update time can be fixed.
    void put(const std::string& path, const std::string& bytes)
    {
        auto source = temp / "source.bin";
        test::write_file(source, bytes);
        ASSERT_TRUE(test::succeeded(LocalBucket(root).put(path, source, updated_ms)));
    }

    // Takes the interface type, so any backend can be asked. Drains the queue until the answer
    // arrives and turns silence into an error result.
    Result<ObjectMetadata> metadata_of(FileStorage& from, const std::string& path)
    {
        std::optional<Result<ObjectMetadata>> answer;
        from.metadata(*StorageObjectRef::parse(path, bucket_name), [&](Result<ObjectMetadata> r) { answer.emplace(std::move(r)); });
        EXPECT_TRUE(test::drain_until(queue, [&] { return answer.has_value(); }));
        return answer ? std::move(*answer) : Result<ObjectMetadata>(make_error("no answer"));
    }

    // Starts a download and blocks until it has finished. With no backend given it uses the
    // fixture's REST storage; reports and check may be left out too.
    Status download(const std::string& path, const std::filesystem::path& target,
                    std::vector<DownloadProgress>* reports = nullptr, FileStorage* from = nullptr,
                    DownloadCheck check = {})
    {
        std::optional<Status> done;
        (from ? *from : *storage).download(
            *StorageObjectRef::parse(path, bucket_name), target,
            [&](const DownloadProgress& p) {
                // Runs while this function drains the queue, so the caller's vector is still alive
                // and needs no lock.
                if (reports)
                    reports->push_back(p);
            },
            [&](Status s) { done.emplace(std::move(s)); }, std::move(check));
        EXPECT_TRUE(test::drain_until(queue, [&] { return done.has_value(); }));
        return done ? std::move(*done) : Status(make_error("no answer"));
    }
};

} // namespace

TEST_F(RestFixture, MetadataCarriesTheUpdateTimeToTheMillisecond)
{
    put("orvessa/livro3/licao_pdf/licao7.pdf", std::string(4321, 'p'));
    auto meta = metadata_of(*storage, "orvessa/livro3/licao_pdf/licao7.pdf");
    ASSERT_TRUE(meta.ok()) << meta.error();
    EXPECT_EQ(meta->path, "orvessa/livro3/licao_pdf/licao7.pdf");
    // The time passes from the sidecar through the server's JSON and back to a number, and must
    // arrive unchanged.
    EXPECT_EQ(meta->updated_ms, updated_ms);
    EXPECT_EQ(meta->size, 4321u);
}

TEST_F(RestFixture, DownloadFetchesTheMediaWithProgressAndTheToken)
{
    // 17 bytes over 3 MiB, so the body does not end on a round block size.
    const std::string bytes(3 * 1024 * 1024 + 17, 'q');
    put("orvessa/livro12/licao_pdf/licao3.pdf", bytes);
    auto target = device / "PDF lesson" / "livro12_licao3.pdf";
    std::vector<DownloadProgress> reports;
    auto status = download("orvessa/livro12/licao_pdf/licao3.pdf", target, &reports);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(test::read_file(target), bytes);
    // How many reports come depends on how the body arrives in pieces, so only the last one is
    // held to exact numbers.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().received, bytes.size());
    EXPECT_EQ(reports.back().total, bytes.size());

    // The slashes of the object path appear as %2F, which keeps the object a single segment after
    // /o/.
    EXPECT_EQ(storage->public_url(*StorageObjectRef::parse("orvessa/livro12/licao_pdf/licao12.pdf", bucket_name)),
              server->base_url() + "/v0/b/orvessa-licoes/o/orvessa%2Flivro12%2Flicao_pdf%2Flicao12.pdf?alt=media&token=" +
                  token);
}

// The caller's check sees the finished bytes in the temporary file, before anything replaces the
// target; a refusal is the download's error and leaves the target as it was.
TEST_F(RestFixture, EitherBackendKeepsADownloadOnlyWhenItsCheckPasses)
{
    const std::string bytes(200 * 1024 + 3, 'r');
    put("orvessa/livro4/licao_pdf/licao2.pdf", bytes);
    // Opened on the same root the server uses, so both backends read the very same object.
    LocalBucketStorage local(root, bucket_name, workers);
    // The casts give both pointers one common type, which the braced list needs.
    for (FileStorage* backend : {static_cast<FileStorage*>(&*storage), static_cast<FileStorage*>(&local)}) {
        SCOPED_TRACE(backend == &local ? "local bucket" : "REST");
        const auto target = device / "livro4_licao2.pdf";
        // Restored on each round, since the previous backend's accepted download has replaced it
        // with the new bytes.
        test::write_file(target, "the old copy");
        // Filled by the checks and read only after a download has reported its end, so it needs no
        // lock.
        std::vector<std::string> seen;
        auto check = [&](bool pass) -> DownloadCheck {
            // The flag is captured by value because the outer lambda has returned long before the
            // check runs; the list outlives both downloads and can be captured by reference.
            return [&seen, pass](const std::filesystem::path& finished) -> Status {
                // Notes the file's name and size at the moment of the check, with 204803 as the
                // size of a complete body.
                seen.push_back(finished.filename().string() + "=" + std::to_string(test::read_file(finished).size()));
                if (!pass)
                    return make_error("not the lesson we asked for");
                return {};
            };
        };
        auto refused = download("orvessa/livro4/licao_pdf/licao2.pdf", target, nullptr, backend, check(false));
        ASSERT_FALSE(refused.ok());
        EXPECT_THAT(refused.error(), HasSubstr("not the lesson we asked for"));
        EXPECT_EQ(test::read_file(target), "the old copy");
        // One entry is the old copy itself, so the refused temporary file has been removed.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(device), std::filesystem::directory_iterator()), 1);

        ASSERT_TRUE(test::succeeded(download("orvessa/livro4/licao_pdf/licao2.pdf", target, nullptr, backend, check(true))));
        EXPECT_EQ(test::read_file(target), bytes);
        // One entry from the refused download and one from the accepted one: the check runs once
        // per download.
        ASSERT_EQ(seen.size(), 2u);
        for (const auto& s : seen) {
            // The target's name contains no equals sign, so the first one found separates name
            // from size.
            const auto name = s.substr(0, s.find('='));
            EXPECT_TRUE(is_partial_file_name(name)) << s;
            EXPECT_EQ(s.substr(s.find('=') + 1), std::to_string(bytes.size())) << "the check saw a part";
        }
    }
}

TEST_F(RestFixture, MissingObjectIsAnErrorAndLeavesNoFile)
{
    auto meta = metadata_of(*storage, "orvessa/livro9/licao_pdf/licao1.pdf");
    ASSERT_FALSE(meta.ok());
    EXPECT_THAT(meta.error(), HasSubstr("gs://orvessa-licoes/orvessa/livro9/licao_pdf/licao1.pdf"));
    EXPECT_THAT(meta.error(), HasSubstr("404"));

    auto target = device / "livro9_licao1.pdf";
    auto status = download("orvessa/livro9/licao_pdf/licao1.pdf", target);
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error(), HasSubstr("404"));
    // The token is part of the media URL, so an error that quoted the URL in full would reveal it.
    EXPECT_THAT(status.error(), Not(HasSubstr(token)));
    EXPECT_FALSE(std::filesystem::exists(target));
    // Creating the folder is allowed, leaving something in it is not.
    EXPECT_TRUE(!std::filesystem::exists(device) || std::filesystem::is_empty(device));
}

TEST(RestStorageMetadata, MalformedAnswersAreClearErrors)
{
    struct Case {
        const char* body;
        const char* problem;
    };
    // Size and update time both travel as JSON text, not numbers. Each row spoils a single aspect
    // of an answer, and a missing field is told apart from one of the wrong type or with unusable
    // text.
    const Case cases[] = {
        {"<html>Service Unavailable</html>", "not a JSON object"},
        {"[1, 2]", "not a JSON object"},
        {R"({"name": "x.pdf", "size": "10"})", "no \"updated\""},
        {R"({"name": "x.pdf", "size": "10", "updated": 1711767600})", "\"updated\" is not a text"},
        {R"({"name": "x.pdf", "size": "10", "updated": "yesterday"})", "yesterday"},
        {R"({"name": "x.pdf", "updated": "2024-03-30T03:00:00Z"})", "no \"size\""},
        {R"({"name": "x.pdf", "size": "-3", "updated": "2024-03-30T03:00:00Z"})", "count of bytes"},
        {R"({"name": "x.pdf", "size": "", "updated": "2024-03-30T03:00:00Z"})", "count of bytes"},
        {R"({"size": "1", "updated": "2024-03-30T03:00:00Z"})", "no \"name\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The second argument serves as the label in errors, so a bad answer can be traced to the
        // object that was asked for.
        auto meta = parse_object_metadata(c.body, "gs://b/x.pdf");
        ASSERT_FALSE(meta.ok());
        EXPECT_THAT(meta.error(), HasSubstr("gs://b/x.pdf"));
        EXPECT_THAT(meta.error(), HasSubstr(c.problem));
    }
    // The size is 2^64 - 1, the largest unsigned 64-bit value; reading it as a signed integer or a
    // double would fail or lose digits. The additional "bucket" field must do no harm.
    auto good = parse_object_metadata(
        R"({"name": "x.pdf", "bucket": "b", "size": "18446744073709551615", "updated": "2024-03-30T03:00:00.123Z"})", "x");
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(good->size, 18446744073709551615u);
    EXPECT_EQ(good->updated_ms, updated_ms);
}

TEST(RestStorageMetadata, GarbageAndServerErrorsFromTheNetworkAreReported)
{
    test::LoopbackServer garbage;
    // Declared as JSON but with a first byte that cannot begin UTF-8 text, so the refusal has to
    // come from reading the body, not from its content type.
    garbage.serve("/v0/b/b/o/garbage.pdf", "\x89\x50not json at all", "application/json");
    garbage.fail("/v0/b/b/o/broken.pdf", 500);

    engine::MainThreadQueue queue;
    engine::WorkerPool workers{queue, 1};
    CurlHttpClient http{workers};
    RestStorage storage("http://127.0.0.1:" + std::to_string(garbage.port()), "b", "", http);
    // A good status with a useless body and a plain server failure take different routes, but both
    // must end as an error naming the object.
    for (auto [path, problem] : {std::pair{"garbage.pdf", "not a JSON object"}, std::pair{"broken.pdf", "500"}}) {
        SCOPED_TRACE(path);
        std::optional<Result<ObjectMetadata>> answer;
        storage.metadata(*StorageObjectRef::parse(path, "b"), [&](Result<ObjectMetadata> r) { answer.emplace(std::move(r)); });
        ASSERT_TRUE(test::drain_until(queue, [&] { return answer.has_value(); }));
        ASSERT_FALSE(answer->ok());
        EXPECT_THAT(answer->error(), HasSubstr(problem));
        EXPECT_THAT(answer->error(), HasSubstr("gs://b/" + std::string(path)));
    }
}

TEST(RestStorageMetadata, AnAnswerAboutAnotherObjectIsAskedForOnceMoreThenRefused)
{
    struct Case {
        std::vector<std::string> names; // the "name" of each successive answer
        bool accepted;
        std::size_t asks;
    };
    // The first row offers the right name only as a third answer and must still fail, which shows
    // that the client asks twice at most. A name that cannot be decoded, like "dir%zz.pdf", counts
    // as another object.
    const Case cases[] = {
        {{"dir/other.pdf", "dir/other.pdf", "dir/x.pdf"}, false, 2},
        {{"dir/other.pdf", "dir/x.pdf"}, true, 2},
        // Escaped, the name still names the object asked for.
        {{"dir%2Fx.pdf"}, true, 1},
        {{"dir%2Fother.pdf", "dir%zz.pdf", "dir/x.pdf"}, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front() + " then " + c.names.back());
        // Atomic because the handler runs on the server's side while the test reads the count.
        // Declared before the server, so it outlives the handler that refers to it.
        std::atomic<std::size_t> asked{0};
        test::LoopbackServer server;
        auto answer = [&](const httplib::Request&, httplib::Response& res) {
            const std::size_t n = asked++;
            // Past the end of the list the last name is repeated: with one name, a second request
            // (n = 1) is clamped back to index 0. An unexpected extra request thus shows up in the
            // count, not as a bad index.
            const std::string& name = c.names[std::min(n, c.names.size() - 1)];
            res.set_content(nlohmann::json{{"name", name}, {"size", "7"}, {"updated", "2024-03-30T03:00:00.123Z"}}.dump(),
                            "application/json");
        };
        // The server may hand the handler the path escaped or not.
        server.handle("/v0/b/b/o/dir%2Fx.pdf", answer);
        server.handle("/v0/b/b/o/dir/x.pdf", answer);

        engine::MainThreadQueue queue;
        engine::WorkerPool workers{queue, 1};
        CurlHttpClient http{workers};
        RestStorage storage(server.url(""), "b", "", http);
        std::optional<Result<ObjectMetadata>> meta;
        storage.metadata(*StorageObjectRef::parse("dir/x.pdf", "b"), [&](Result<ObjectMetadata> r) { meta.emplace(std::move(r)); });
        ASSERT_TRUE(test::drain_until(queue, [&] { return meta.has_value(); }));
        // Checked for accepted answers too, so a needless second request is also a failure.
        EXPECT_EQ(asked.load(), c.asks);
        if (c.accepted) {
            ASSERT_TRUE(meta->ok()) << meta->error();
            // Holds for the escaped name as well: the result carries the plain path, not
            // "dir%2Fx.pdf".
            EXPECT_EQ((*meta)->path, "dir/x.pdf");
            EXPECT_EQ((*meta)->updated_ms, updated_ms);
        } else {
            ASSERT_FALSE(meta->ok());
            EXPECT_THAT(meta->error(), HasSubstr("gs://b/dir/x.pdf"));
            EXPECT_THAT(meta->error(), HasSubstr("names another object"));
        }
    }
}

TEST(RestStorage, AnswersArrivingAfterDestructionAreDropped)
{
    // The server holds its answer until the storage is gone, so the answer surely comes late.
    std::promise<void> storage_gone;
    // A shared future can be copied, which lets the handler keep its own copy in its capture.
    std::shared_future<void> gate = storage_gone.get_future().share();
    test::LoopbackServer slow;
    slow.handle("/v0/b/b/o/slow.pdf", [gate](const httplib::Request&, httplib::Response& res) {
        // Blocks the request until the test opens the gate, which happens only after the storage's
        // scope has ended.
        gate.wait();
        res.set_content(R"({"name": "slow.pdf", "size": "1", "updated": "2024-03-30T03:00:00Z"})", "application/json");
    });
    engine::MainThreadQueue queue;
    // A single worker is what makes the order certain: the marker request below cannot start
    // before the held one is finished.
    engine::WorkerPool workers{queue, 1};
    CurlHttpClient http{workers};
    int calls = 0;
    {
        // The inner scope ends with the request still held. The destructor must therefore not wait
        // for the answer, as the gate is opened only after it returns.
        RestStorage storage(slow.url(""), "b", "", http);
        storage.metadata(*StorageObjectRef::parse("slow.pdf", "b"), [&](Result<ObjectMetadata>) { ++calls; });
    }
    storage_gone.set_value();
    std::optional<Result<std::string>> marker;
    // A later request on the pool's single worker finishes only after the held one was delivered.
    http.get_text({slow.url("/missing")}, [&](Result<std::string> r) { marker.emplace(std::move(r)); });
    // Only the arrival of the marker matters; its request may well fail, since no handler was set
    // up for that path.
    ASSERT_TRUE(test::drain_until(queue, [&] { return marker.has_value(); }));
    queue.drain();
    // Proves that the request did reach the server, so the zero calls below mean a dropped answer
    // and not a request that was never sent.
    EXPECT_EQ(slow.hits("/v0/b/b/o/slow.pdf"), 1u);
    EXPECT_EQ(calls, 0);
}

TEST(OpenFileStorage, ChoosesTheBackendFromTheLocation)
{
    test::TempDir temp;
    engine::MainThreadQueue queue;
    engine::WorkerPool workers{queue, 1};
    CurlHttpClient http{workers};
    // The "dir:" prefix selects the folder backend, and the rest of the text is its root.
    auto local = open_file_storage("dir:" + temp.path().string(), "orvessa-licoes", "", {}, http, workers);
    ASSERT_TRUE(local.ok()) << local.error();
    EXPECT_EQ((*local)->public_url({"orvessa-licoes", "a/b.pdf"}), "file://" + (temp.path() / "a/b.pdf").string());

    // Nothing is requested from this address; the checks below cover only the URL that is built
    // and a put refused outright.
    auto remote = open_file_storage("https://storage.example/", "orvessa-licoes", "", {}, http, workers);
    ASSERT_TRUE(remote.ok()) << remote.error();
    EXPECT_EQ((*remote)->public_url({"orvessa-licoes", "a/b.pdf"}),
              "https://storage.example/v0/b/orvessa-licoes/o/a%2Fb.pdf?alt=media");
    // The source file does not exist either, but the error must speak of the unsupported
    // operation.
    auto put = (*remote)->put("a/b.pdf", temp / "x");
    ASSERT_FALSE(put.ok());
    EXPECT_THAT(put.error(), HasSubstr("not supported"));

    // Includes a prefix with no folder after it, an unknown scheme and a bare path, which is not
    // taken as a folder without "dir:".
    for (const char* bad : {"dir:", "ftp://storage.example", "/var/bucket", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(open_file_storage(bad, "orvessa-licoes", "", {}, http, workers).ok());
    }
    // The location is fine here; the slash in the bucket name is what gets refused.
    EXPECT_FALSE(open_file_storage("dir:/tmp", "bad/bucket", "", {}, http, workers).ok());
}
