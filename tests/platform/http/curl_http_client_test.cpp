#include "platform/http/curl_http_client.h"
#include "platform/http/sha256.h"

#include "engine/unique_fd.h"
#include "support/drain.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace orv::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Generous bound for anything on the loopback interface; reaching it means the client hangs.
constexpr auto give_up_after = std::chrono::seconds(20);

std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

struct Outcome {
    std::optional<Status> status;
    std::vector<DownloadProgress> progress;
    // Progress seen by the time `done` ran.
    std::size_t progress_before_done = 0;
};

class CurlHttpClientTest : public ::testing::Test {
protected:
    // Runs queued callbacks on this (the main) thread until `finished` holds.
    void pump_until(const std::function<bool()>& finished)
    {
        // Callbacks can only run inside the drains of drain_until, so the flag marks them all.
        m_draining = true;
        const bool arrived = test::drain_until(queue, finished, give_up_after);
        m_draining = false;
        ASSERT_TRUE(arrived) << "callbacks never arrived";
    }

    // Starts a download whose callbacks record into `outcome` and check that they run on the
    // main thread, inside a drain.
    void start_download(HttpRequest request, const std::filesystem::path& target, Outcome& outcome)
    {
        client.get_to_file(
            std::move(request), target,
            [this, &outcome](const DownloadProgress& progress) {
                expect_main_thread();
                outcome.progress.push_back(progress);
            },
            [this, &outcome](Status status) {
                expect_main_thread();
                outcome.progress_before_done = outcome.progress.size();
                outcome.status = std::move(status);
            });
    }

    Outcome download(HttpRequest request, const std::filesystem::path& target)
    {
        Outcome outcome;
        start_download(std::move(request), target, outcome);
        pump_until([&] { return outcome.status.has_value(); });
        return outcome;
    }

    Result<std::string> fetch_text(HttpRequest request)
    {
        std::optional<Result<std::string>> result;
        client.get_text(std::move(request), [&](Result<std::string> text) {
            expect_main_thread();
            result.emplace(std::move(text));
        });
        pump_until([&] { return result.has_value(); });
        return std::move(*result);
    }

    void expect_main_thread() const
    {
        EXPECT_EQ(std::this_thread::get_id(), m_main);
        EXPECT_TRUE(m_draining) << "a callback ran outside the main-thread queue";
    }

    engine::MainThreadQueue queue;
    engine::WorkerPool workers{queue, 4};
    test::TempDir dir{"orvessa-http"};
    test::LoopbackServer server;
    CurlHttpClient client{workers};

private:
    std::thread::id m_main = std::this_thread::get_id();
    bool m_draining = false;
};

TEST_F(CurlHttpClientTest, DownloadsTheWholeBodyIntoANewFolderWithProgressReachingTheTotal)
{
    struct Case {
        const char* name;
        std::size_t size;
    };
    for (Case c : {Case{"empty", 0}, Case{"small", 5}, Case{"large", 3 * 1024 * 1024 + 17}}) {
        SCOPED_TRACE(c.name);
        std::string body = random_bytes(c.size, 1);
        server.serve(c.name, body);
        auto folder = dir / (std::string("new/") + c.name);
        auto target = folder / "cover.jpg";

        Outcome outcome = download({server.url(c.name)}, target);

        ASSERT_TRUE(outcome.status->ok()) << outcome.status->error();
        EXPECT_EQ(test::read_file(target), body);
        EXPECT_THAT(names_in(folder), ElementsAre("cover.jpg"));
        ASSERT_FALSE(outcome.progress.empty());
        EXPECT_EQ(outcome.progress_before_done, outcome.progress.size());
        for (std::size_t i = 1; i < outcome.progress.size(); ++i)
            EXPECT_LE(outcome.progress[i - 1].received, outcome.progress[i].received);
        EXPECT_EQ(outcome.progress.back().received, c.size);
        EXPECT_EQ(outcome.progress.back().total, c.size);
    }
}

TEST_F(CurlHttpClientTest, FailedDownloadsLeaveTheExistingTargetAndNoTemporaryFiles)
{
    auto local_file = dir / "local-secret.txt";
    test::write_file(local_file, "not for the network");
    std::string body = random_bytes(1024 * 1024, 2);

    server.fail("missing", 404);
    server.fail("broken", 500);
    server.truncate("truncated", body, 100 * 1024);
    server.stall("stalled", body, 64 * 1024);
    server.redirect("to-missing", server.url("missing"));
    server.redirect("to-ftp", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x");
    server.redirect("to-file", "file://" + local_file.string());

    struct Case {
        const char* name;
        std::string url;
        std::string expected_error;
        std::chrono::milliseconds stall_timeout{30000};
    };
    std::vector<Case> cases = {
        {"not found", server.url("missing"), "HTTP 404 for URL " + server.url("missing")},
        {"server error", server.url("broken"), "HTTP 500 for URL " + server.url("broken")},
        {"truncated body", server.url("truncated"), "transfer closed"},
        {"stalled body", server.url("stalled"), "timed out: no data for 300 ms", std::chrono::milliseconds(300)},
        {"refused", test::LoopbackServer::refused_url(), "Couldn't connect to server"},
        {"redirect to an error", server.url("to-missing"), "HTTP 404"},
        {"redirect to ftp", server.url("to-ftp"), "Protocol \"ftp\" not supported"},
        {"redirect to a local file", server.url("to-file"), "Protocol \"file\" not supported"},
        {"ftp scheme", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x",
         "unsupported scheme 'ftp'"},
        {"file scheme", "file://" + local_file.string(), "unsupported scheme 'file'"},
        {"no scheme", "127.0.0.1/cover.jpg", "malformed URL"},
        {"empty address", "", "empty URL"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = dir / ("case" + std::to_string(index++));
        auto target = folder / "cover.jpg";
        test::write_file(target, "previous picture");

        HttpRequest request{c.url};
        request.stall_timeout = c.stall_timeout;
        Outcome outcome = download(request, target);

        ASSERT_FALSE(outcome.status->ok());
        EXPECT_THAT(outcome.status->error(), HasSubstr(c.expected_error));
        EXPECT_EQ(test::read_file(target), "previous picture");
        EXPECT_THAT(names_in(folder), ElementsAre("cover.jpg"));
    }
    server.release_stalls();
}

TEST_F(CurlHttpClientTest, FollowsRedirectsAndSendsTheRequestHeaders)
{
    std::string body = random_bytes(200 * 1024, 3);
    std::vector<std::string> authorisations;
    std::mutex seen_mutex;
    server.redirect("old", server.url("middle"), 301);
    server.redirect("middle", server.url("new"), 307);
    server.handle("new", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(seen_mutex);
        authorisations.push_back(request.get_header_value("Authorization"));
        response.set_content(body, "image/jpeg");
    });
    auto target = dir / "cover.jpg";

    HttpRequest request{server.url("old")};
    request.headers["Authorization"] = "Bearer abc";
    Outcome outcome = download(request, target);

    ASSERT_TRUE(outcome.status->ok()) << outcome.status->error();
    EXPECT_EQ(test::read_file(target), body);
    EXPECT_EQ(server.hits("old"), 1u);
    EXPECT_EQ(server.hits("middle"), 1u);
    EXPECT_THAT(authorisations, ElementsAre("Bearer abc"));
}

TEST_F(CurlHttpClientTest, ConcurrentDownloadsToOneTargetLeaveOneCompleteFile)
{
    std::vector<std::string> bodies;
    std::vector<Outcome> outcomes(6);
    auto target = dir / "shared" / "capa_livro1.jpg";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        bodies.push_back(random_bytes(2 * 1024 * 1024, static_cast<unsigned>(10 + i)));
        server.serve("body" + std::to_string(i), bodies.back());
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        start_download({server.url("body" + std::to_string(i))}, target, outcomes[i]);

    pump_until([&] {
        for (const auto& outcome : outcomes)
            if (!outcome.status)
                return false;
        return true;
    });

    for (const auto& outcome : outcomes)
        EXPECT_TRUE(outcome.status->ok()) << outcome.status->error();
    EXPECT_THAT(bodies, ::testing::Contains(test::read_file(target)));
    EXPECT_THAT(names_in(dir / "shared"), ElementsAre("capa_livro1.jpg"));
}

TEST_F(CurlHttpClientTest, GetTextReturnsSmallBodiesAndRefusesOversizedOrFailedOnes)
{
    server.serve("settings.json", R"({"app_Version": "2.1.7"})", "application/json");
    server.serve("huge", std::string(CurlHttpClient::text_limit + 1, 'x'));
    server.serve("at-limit", std::string(CurlHttpClient::text_limit, 'y'));
    server.fail("gone", 404);

    Result<std::string> settings = fetch_text({server.url("settings.json")});
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_EQ(*settings, R"({"app_Version": "2.1.7"})");

    Result<std::string> at_limit = fetch_text({server.url("at-limit")});
    ASSERT_TRUE(at_limit.ok()) << at_limit.error();
    EXPECT_EQ(at_limit->size(), CurlHttpClient::text_limit);

    struct Case {
        std::string url;
        std::string expected_error;
    };
    for (const Case& c : {Case{server.url("huge"), "exceeds"}, Case{server.url("gone"), "HTTP 404"},
                          Case{"file:///etc/hostname", "unsupported scheme 'file'"}}) {
        SCOPED_TRACE(c.url);
        Result<std::string> text = fetch_text({c.url});
        ASSERT_FALSE(text.ok());
        EXPECT_THAT(text.error(), HasSubstr(c.expected_error));
        // Only the missing resource is "not found"; a refusal or an oversized body is a failure.
        EXPECT_EQ(text.is_not_found(), c.expected_error == "HTTP 404");
    }
}

TEST_F(CurlHttpClientTest, ACancelledDownloadStopsAtOnceAndLeavesTheTargetAsItWas)
{
    server.stall("stalled", random_bytes(1024 * 1024, 5), 64 * 1024);
    auto target = dir / "lesson" / "licao1.pdf";
    test::write_file(target, "previous edition");

    std::stop_source cancel;
    HttpRequest request{server.url("stalled")};
    request.cancel = cancel.get_token();
    Outcome outcome;
    start_download(request, target, outcome);
    // Cancelled once bytes are flowing, while the transfer waits on the stalled server.
    pump_until([&] { return !outcome.progress.empty(); });
    cancel.request_stop();
    pump_until([&] { return outcome.status.has_value(); });

    ASSERT_FALSE(outcome.status->ok());
    EXPECT_THAT(outcome.status->error(), HasSubstr("cancelled"));
    EXPECT_EQ(test::read_file(target), "previous edition");
    EXPECT_THAT(names_in(dir / "lesson"), ElementsAre("licao1.pdf"));
    server.release_stalls();
}

TEST_F(CurlHttpClientTest, ErrorTextsLeaveOutQueryTokensAndCredentials)
{
    server.fail("licao1.pdf", 404);
    std::string url = "http://editor:hunter2@127.0.0.1:" + std::to_string(server.port()) +
                      "/licao1.pdf?alt=media&token=3f9c2a71-58e4-4d0b";

    Outcome outcome = download({url}, dir / "licao1.pdf");

    ASSERT_FALSE(outcome.status->ok());
    EXPECT_THAT(outcome.status->error(), HasSubstr("HTTP 404"));
    EXPECT_THAT(outcome.status->error(), HasSubstr("/licao1.pdf"));
    EXPECT_THAT(outcome.status->error(), Not(HasSubstr("3f9c2a71")));
    EXPECT_THAT(outcome.status->error(), Not(HasSubstr("hunter2")));
}

// The client is destroyed in the middle of a transfer that would otherwise wait 30 seconds for
// the stalled server: the transfer is aborted, its temporary file removed, its callback dropped.
TEST(CurlHttpClientShutdown, AbortsRunningTransfersAndDropsUndeliveredCallbacks)
{
    engine::MainThreadQueue queue;
    engine::WorkerPool workers{queue, 2};
    test::TempDir dir{"orvessa-http"};
    test::LoopbackServer server;
    server.stall("stalled", random_bytes(1024 * 1024, 4), 64 * 1024);
    server.serve("quick", "done");
    bool done_called = false;
    bool quick_done = false;
    bool progressed = false;
    {
        CurlHttpClient client(workers);
        client.get_to_file({server.url("stalled")}, dir / "stalled.bin",
                           [&](const DownloadProgress&) { progressed = true; },
                           [&](Status) { done_called = true; });
        client.get_to_file({server.url("quick")}, dir / "quick.bin", {},
                           [&](Status) { quick_done = true; });
        ASSERT_TRUE(test::drain_until(queue, [&] { return progressed && quick_done; }, give_up_after));
        // Something is still queued for the main thread when the client goes away.
        client.get_text({"ftp://127.0.0.1/"}, [&](Result<std::string>) { done_called = true; });
    }
    // The destructor waited for the aborted transfer: its temporary file is already gone.
    EXPECT_THAT(names_in(dir.path()), UnorderedElementsAre("quick.bin"));
    queue.drain();
    EXPECT_FALSE(done_called);
}

} // namespace
} // namespace orv::platform

namespace orv::platform {
namespace {

// One scripted answer of a server that may cut its body short.
struct Scripted {
    int status = 200;
    std::string etag;          // sent when not empty
    std::string content_range; // sent when not empty
    std::string body;          // announced whole in Content-Length
    std::size_t cut_at = std::string::npos; // bytes of the body sent before the connection closes
};

// A server on 127.0.0.1 that answers its connections, one at a time, with the scripted answers in
// order, byte for byte as written (a library server would rewrite a ranged answer its own way),
// and records the Range and If-Match of each request.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Scripted> answers) : m_answers(std::move(answers))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the scripted server cannot listen");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        m_stopping = true;
        m_thread.join();
        ::close(m_listener);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/object"; }
    std::vector<std::pair<std::string, std::string>> requests()
    {
        std::lock_guard held(m_mutex);
        return m_requests;
    }

private:
    static std::string header(const std::string& head, const std::string& name)
    {
        const auto at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return {};
        const auto start = at + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }

    void serve()
    {
        for (std::size_t index = 0; !m_stopping;) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const UniqueFd client(::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC));
            if (!client)
                continue;
            std::string head;
            char c = 0;
            while (head.find("\r\n\r\n") == std::string::npos && ::recv(client.get(), &c, 1, 0) == 1)
                head.push_back(c);
            {
                std::lock_guard held(m_mutex);
                m_requests.emplace_back(header(head, "Range"), header(head, "If-Match"));
            }
            const Scripted& answer = m_answers.at(std::min(index++, m_answers.size() - 1));
            std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\nContent-Length: " +
                              std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
            if (!answer.etag.empty())
                out += "ETag: " + answer.etag + "\r\n";
            if (!answer.content_range.empty())
                out += "Content-Range: " + answer.content_range + "\r\n";
            out += "\r\n" + answer.body.substr(0, answer.cut_at);
            for (std::size_t sent = 0; sent < out.size();) {
                const ssize_t n = ::send(client.get(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
        }
    }

    std::vector<Scripted> m_answers;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_requests;
    std::thread m_thread;
};

struct ResumeCase {
    const char* name;
    int resumes;
    std::vector<Scripted> answers;
    bool kept;                           // whether the download succeeds
    std::string expected;                // the target's bytes when it does
    std::vector<std::string> ranges;     // the Range header of each request ("" for none)
    std::vector<std::string> if_matches; // the If-Match header of each request
};

} // namespace

TEST_F(CurlHttpClientTest, ACutDownloadAsksForTheRestOnlyOfTheSameBytesAndStartsOverOtherwise)
{
    const std::string v1 = random_bytes(64 * 1024, 7);
    const std::string v2 = random_bytes(48 * 1024, 8);
    const std::string total = "/" + std::to_string(v1.size());
    const std::string last = std::to_string(v1.size() - 1);
    const std::vector<ResumeCase> cases{
        {"the rest of the same version is appended",
         2,
         {{200, "\"v1\"", "", v1, 1000}, {206, "\"v1\"", "bytes 1000-" + last + total, v1.substr(1000)}},
         true,
         v1,
         {"", "bytes=1000-"},
         {"", "\"v1\""}},
        {"a changed object starts again from zero",
         2,
         {{200, "\"v1\"", "", v1, 1000}, {412, "", "", "changed"}, {200, "\"v2\"", "", v2}},
         true,
         v2,
         {"", "bytes=1000-", ""},
         {"", "\"v1\"", ""}},
        {"a whole body in answer to a range replaces what was held",
         2,
         {{200, "\"v1\"", "", v1, 1000}, {200, "\"v2\"", "", v2}},
         true,
         v2,
         {"", "bytes=1000-"},
         {"", "\"v1\""}},
        {"without an ETag nothing vouches for the rest",
         2,
         {{200, "", "", v1, 1000}, {200, "", "", v1}},
         true,
         v1,
         {"", ""},
         {"", ""}},
        {"a weak ETag never matches",
         2,
         {{200, "W/\"v1\"", "", v1, 1000}, {200, "W/\"v1\"", "", v1}},
         true,
         v1,
         {"", ""},
         {"", ""}},
        {"a range that does not start where the bytes stopped fails",
         2,
         // As many bytes as were missing, so that only where they start gives them away.
         {{200, "\"v1\"", "", v1, 1000},
          {206, "\"v1\"", "bytes 500-" + std::to_string(v1.size() - 501) + total, v1.substr(500, v1.size() - 1000)}},
         false,
         "",
         {"", "bytes=1000-"},
         {"", "\"v1\""}},
        {"a range of another total fails",
         2,
         {{200, "\"v1\"", "", v1, 1000}, {206, "\"v1\"", "bytes 1000-" + last + "/99999", v1.substr(1000)}},
         false,
         "",
         {"", "bytes=1000-"},
         {"", "\"v1\""}},
        {"no resumes allowed: a cut fails",
         0,
         {{200, "\"v1\"", "", v1, 1000}},
         false,
         "",
         {""},
         {""}},
        {"a resume cut again with none left fails",
         1,
         {{200, "\"v1\"", "", v1, 1000}, {206, "\"v1\"", "bytes 1000-" + last + total, v1.substr(1000), 500}},
         false,
         "",
         {"", "bytes=1000-"},
         {"", "\"v1\""}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ResumeCase& c = cases[i];
        SCOPED_TRACE(c.name);
        ScriptedServer scripted(c.answers);
        const auto target = dir.path() / ("resumed" + std::to_string(i) + ".bin");
        HttpRequest request(scripted.url());
        request.resumes = c.resumes;
        const Outcome outcome = download(std::move(request), target);
        ASSERT_TRUE(outcome.status.has_value());
        EXPECT_EQ(outcome.status->ok(), c.kept) << (outcome.status->ok() ? "" : outcome.status->error());
        if (c.kept) {
            EXPECT_TRUE(test::read_file(target) == c.expected);
            ASSERT_FALSE(outcome.progress.empty());
            EXPECT_EQ(outcome.progress.back().received, c.expected.size());
            EXPECT_EQ(outcome.progress.back().total, c.expected.size());
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        const auto seen = scripted.requests();
        ASSERT_EQ(seen.size(), c.ranges.size());
        for (std::size_t r = 0; r < seen.size(); ++r) {
            EXPECT_EQ(seen[r].first, c.ranges[r]) << "request " << r;
            EXPECT_EQ(seen[r].second, c.if_matches[r]) << "request " << r;
        }
    }
    EXPECT_EQ(names_in(dir.path()).size(), 5u) << "only the kept targets stay";
}

TEST(Sha256, DigestsMatchTheStandardVectorsWhateverTheChunking)
{
    const std::pair<std::string, const char*> vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, digest] : vectors) {
        EXPECT_EQ(sha256_hex(input), digest) << input.size() << " bytes";
        // Fed in uneven pieces that straddle the 64-byte blocks.
        Sha256 pieces;
        for (std::size_t at = 0, step = 1; at < input.size(); at += step, step = step * 3 % 97 + 1)
            pieces.update(std::string_view(input).substr(at, step));
        EXPECT_EQ(pieces.hex_digest(), digest) << input.size() << " bytes in pieces";
    }
    test::TempDir dir{"orvessa-sha"};
    test::write_file(dir / "a.bin", std::string(1000000, 'a'));
    EXPECT_EQ(sha256_file_hex(dir / "a.bin").value(), vectors[3].second);
    EXPECT_FALSE(sha256_file_hex(dir / "missing.bin").ok());
}

} // namespace orv::platform
