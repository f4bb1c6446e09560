// Kills a writer with SIGKILL at random moments, many times over the same data folder, and checks
// after each kill what a user would find on the next start: a document store that passes its
// integrity check and holds every acknowledged write, and no file torn under its final name.
//
// The moments come from a seeded generator; the seed is printed and ORVESSA_KILL_SEED replays it.
// ORVESSA_KILL_ROUNDS changes the number of kills per writer.
#include "kill/kill_moments.h"
#include "kill/kill_objects.h"
#include "support/succeeded.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include "engine/main_thread.h"
#include "engine/workers.h"
#include "platform/files/partial_file.h"
#include "platform/docstore/document_store.h"
#include "platform/notifications/desktop_notification_kit.h"
#include "platform/storage/local_bucket_storage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace orv::test::kill {
namespace {

namespace fs = std::filesystem;
namespace docs = platform::docs;

std::optional<std::string> read_if_present(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Temporary files of a download or upload in progress: ".NAME.PID.N.part" beside the target.
bool is_temporary(const fs::path& path)
{
    const std::string name = path.filename().string();
    return name.starts_with(".") && name.ends_with(".part");
}

// The writer is dead, so every temporary it left is abandoned: a sweep must take them all, and
// nothing it takes may be a file under its final name.
void expect_swept_clean(const fs::path& folder, int round)
{
    if (!fs::exists(folder))
        return;
    auto swept = platform::remove_stale_partials(folder);
    ASSERT_TRUE(test::succeeded(swept)) << "round " << round;
    EXPECT_TRUE(swept->failures.empty()) << "round " << round << ": " << swept->failures.front();
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        EXPECT_FALSE(is_temporary(entry.path())) << "round " << round << ": the sweep left " << entry.path();
}

// One run of the writer program, its acknowledgements read from a pipe.
class Writer {
public:
    explicit Writer(std::vector<std::string> args)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        m_read = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        args.insert(args.begin(), ORVESSA_KILL_WRITER);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, ORVESSA_KILL_WRITER, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0)
            throw std::runtime_error("could not start the kill writer");
    }
    ~Writer()
    {
        if (m_pid > 0)
            kill_now();
        ::close(m_read);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Reads acknowledgements until `count` more arrived; false when the writer ended first.
    bool wait_for_acks(std::size_t count)
    {
        const std::size_t target = m_acks.size() + count;
        while (m_acks.size() < target)
            if (!read_some())
                return false;
        return true;
    }

    // SIGKILL, then every acknowledgement the writer printed before it died. Returns whether it
    // was the kill that ended it (and not an exit of its own, which means a failed write).
    bool kill_now()
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        while (read_some()) {
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    const std::vector<std::uint64_t>& acks() const { return m_acks; }

private:
    bool read_some()
    {
        char buffer[4096];
        const ssize_t got = ::read(m_read, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        m_pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos; m_pending.erase(0, end + 1)) {
            const std::string line = m_pending.substr(0, end);
            if (!line.starts_with("ack "))
                throw std::runtime_error("unexpected writer output: " + line);
            m_acks.push_back(std::stoull(line.substr(4)));
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_read = -1;
    std::string m_pending;
    std::vector<std::uint64_t> m_acks;
};

// Runs the writer from write `first`, lets it acknowledge a random number of writes (none, at
// times, so that start-up is killed too), lets it run on for a random spell, and kills it.
// Returns the acknowledged writes.
std::vector<std::uint64_t> run_and_kill(std::vector<std::string> args)
{
    Writer writer(std::move(args));
    EXPECT_TRUE(writer.wait_for_acks(random_below(6))) << "the writer stopped on its own";
    for (auto spins = random_below(3000); spins > 0; --spins)
        std::this_thread::yield();
    EXPECT_TRUE(writer.kill_now()) << "the writer stopped on its own before the kill";
    return writer.acks();
}

// The next write number after the acknowledged ones: a write that was not acknowledged may or may
// not have happened, so it is done again, as an app would redo what it never saw confirmed.
std::uint64_t next_after(const std::vector<std::uint64_t>& acks, std::uint64_t first)
{
    return acks.empty() ? first : acks.back() + 1;
}

// A store's file as it is after a crash must pass SQLite's own check.
void expect_integrity(const fs::path& file)
{
    if (!fs::exists(file))
        return;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::string answer;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "NULL";
            return 0;
        },
        &answer, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(answer, "ok") << file;
}

TEST(KillTest, KilledDocumentStoreWritersLoseNoAcknowledgedWrite)
{
    TempDir dir{"orvessa-kill-docstore"};
    const fs::path file = dir / "data/docstore.sqlite";
    const std::string location = "sqlite:" + file.string();
    std::set<std::uint64_t> acknowledged;
    std::uint64_t next = 0;
    for (int round = 0; round < rounds() && !testing::Test::HasFailure(); ++round) {
        const auto acks = run_and_kill({"docstore", location, std::to_string(next)});
        acknowledged.insert(acks.begin(), acks.end());
        next = next_after(acks, next);

        expect_integrity(file);
        engine::MainThreadQueue queue;
        auto store = docs::open_document_store(location, queue);
        ASSERT_TRUE(store.ok()) << "round " << round << ": " << store.error();
        for (std::uint64_t n : acknowledged) {
            auto doc = (*store)->get_now(docs::DocumentPath::parse(document_path(n)).value());
            ASSERT_TRUE(doc.ok()) << doc.error();
            ASSERT_TRUE(doc->exists) << "round " << round << ": acknowledged " << document_path(n) << " is gone";
            EXPECT_EQ(doc->fields.at("n"), docs::Value(static_cast<std::int64_t>(n)));
            EXPECT_EQ(docs::to_text(doc->fields.at("body")).size(), 64 + n % 512);
        }
        if (!acknowledged.empty()) {
            auto latest = (*store)->get_now(docs::DocumentPath::parse("kill/latest").value());
            ASSERT_TRUE(latest.ok() && latest->exists);
            // kill/latest is written with or after each document, before its acknowledgement.
            EXPECT_GE(*latest->fields.at("n").as_integer(), static_cast<std::int64_t>(*acknowledged.rbegin()));
        }
    }
    EXPECT_FALSE(acknowledged.empty()) << "no write was ever acknowledged";
}

TEST(KillTest, KilledBucketUploadsLeaveOnlyWholeObjects)
{
    TempDir dir{"orvessa-kill-bucket"};
    const fs::path root = dir / "bucket";
    fs::create_directories(dir / "scratch");
    std::uint64_t next = 0, acknowledged_count = 0;
    std::optional<std::uint64_t> last_acknowledged;
    for (int round = 0; round < rounds() && !testing::Test::HasFailure(); ++round) {
        const std::uint64_t first = next;
        const auto acks = run_and_kill({"bucket", root.string(), (dir / "scratch").string(), std::to_string(first)});
        acknowledged_count += acks.size();
        if (!acks.empty())
            last_acknowledged = acks.back();
        next = next_after(acks, next);

        // This round's objects in full, the earlier ones by size: each object is written once.
        for (std::uint64_t n = 0; n <= next; ++n) {
            const auto bytes = n >= first ? read_if_present(root / ("kill/obj" + std::to_string(n))) : std::nullopt;
            const fs::path object = root / ("kill/obj" + std::to_string(n));
            if (!fs::exists(object)) {
                EXPECT_GE(n, next) << "round " << round << ": acknowledged " << object << " is missing";
                continue;
            }
            if (bytes) {
                EXPECT_TRUE(*bytes == object_bytes(n)) << "round " << round << ": " << object << " is torn";
            } else {
                EXPECT_EQ(fs::file_size(object), object_bytes(n).size()) << object << " is torn";
            }
        }
        // kill/same is replaced by every write: it holds the last acknowledged one or the next.
        if (last_acknowledged) {
            const auto same = read_if_present(root / "kill/same");
            ASSERT_TRUE(same.has_value()) << "the acknowledged kill/same is missing";
            EXPECT_TRUE(*same == object_bytes(*last_acknowledged) || *same == object_bytes(*last_acknowledged + 1))
                << "round " << round << ": kill/same is torn";
        }
        if (!fs::exists(root))
            continue; // killed before its first put
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || is_temporary(entry.path()))
                continue;
            const std::string name = entry.path().filename().string();
            if (entry.path().parent_path().string().find("/.meta") != std::string::npos) {
                const auto sidecar = read_if_present(entry.path());
                EXPECT_TRUE(sidecar && nlohmann::json::accept(*sidecar)) << entry.path() << " is torn";
            } else {
                EXPECT_TRUE(name == "same" || name.starts_with("obj")) << "unexpected " << entry.path();
            }
        }
        expect_swept_clean(root, round);
    }
    EXPECT_GT(acknowledged_count, 0u) << "no write was ever acknowledged";
}

// The cache writers replace one file again and again with one of two known objects; after a kill
// that file is absent only if nothing was ever acknowledged, and otherwise whole.
void expect_whole_cache_file(const fs::path& folder, const std::string& name, bool acknowledged, int round)
{
    const auto bytes = read_if_present(folder / name);
    if (acknowledged) {
        ASSERT_TRUE(bytes.has_value()) << "round " << round << ": the acknowledged " << name << " is missing";
    }
    if (bytes) {
        EXPECT_TRUE(*bytes == cache_object(0) || *bytes == cache_object(1))
            << "round " << round << ": " << name << " is torn (" << bytes->size() << " bytes)";
    }
    if (!fs::exists(folder))
        return;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (is_temporary(entry.path()))
            continue;
        EXPECT_EQ(entry.path().filename(), name) << "unexpected " << entry.path();
    }
}

TEST(KillTest, KilledHttpDownloadsLeaveTheCachedPdfWhole)
{
    LoopbackServer server;
    for (std::uint64_t k = 0; k < cache_objects; ++k)
        server.serve("/obj" + std::to_string(k), cache_object(k), "application/pdf");
    const std::string base = server.url("/");
    TempDir dir{"orvessa-kill-http"};
    const fs::path folder = dir / "data/pdf";
    std::uint64_t next = 0;
    bool acknowledged = false;
    for (int round = 0; round < rounds() && !testing::Test::HasFailure(); ++round) {
        const auto acks = run_and_kill({"http", base.substr(0, base.size() - 1), folder.string(), std::to_string(next)});
        acknowledged = acknowledged || !acks.empty();
        next = next_after(acks, next);
        expect_whole_cache_file(folder, "licao.pdf", acknowledged, round);
        expect_swept_clean(folder, round);
    }
    EXPECT_TRUE(acknowledged) << "no download was ever acknowledged";
}

TEST(KillTest, KilledBucketDownloadsLeaveTheCachedCoverWhole)
{
    TempDir dir{"orvessa-kill-cover"};
    const fs::path root = dir / "bucket";
    {
        engine::MainThreadQueue queue;
        engine::WorkerPool workers(queue, 1);
        platform::LocalBucketStorage storage(root, "orvessa-kill", workers);
        for (std::uint64_t k = 0; k < cache_objects; ++k) {
            write_file(dir / "source.bin", cache_object(k));
            ASSERT_TRUE(test::succeeded(storage.put("kill/cover" + std::to_string(k), dir / "source.bin")));
        }
    }
    const fs::path folder = dir / "data/covers";
    std::uint64_t next = 0;
    bool acknowledged = false;
    for (int round = 0; round < rounds() && !testing::Test::HasFailure(); ++round) {
        const auto acks = run_and_kill({"bucket-download", root.string(), folder.string(), std::to_string(next)});
        acknowledged = acknowledged || !acks.empty();
        next = next_after(acks, next);
        expect_whole_cache_file(folder, "capa.jpg", acknowledged, round);
        expect_swept_clean(folder, round);
    }
    EXPECT_TRUE(acknowledged) << "no download was ever acknowledged";
}

TEST(KillTest, KilledNotificationKitsKeepEveryAcknowledgedReminder)
{
    TempDir dir{"orvessa-kill-notifications"};
    const fs::path data = dir / "data";
    const fs::path file = platform::DesktopNotificationKit::file_in(data);
    std::uint64_t next = 0;
    std::vector<std::uint64_t> acknowledged;
    for (int round = 0; round < rounds() && !testing::Test::HasFailure(); ++round) {
        const auto acks = run_and_kill({"notifications", data.string(), std::to_string(next)});
        acknowledged.insert(acknowledged.end(), acks.begin(), acks.end());
        next = next_after(acks, next);
        if (acknowledged.empty())
            continue;
        // The file is whole: it parses, and holds the last reminder and every acknowledged one-off.
        nlohmann::json doc;
        ASSERT_NO_THROW(doc = nlohmann::json::parse(std::ifstream(file))) << "round " << round;
        std::set<std::string> ids;
        std::optional<std::uint64_t> reminder;
        for (const auto& entry : doc.at("scheduled")) {
            ids.insert(entry.at("id").get<std::string>());
            if (entry.at("id") == "reminder") {
                EXPECT_FALSE(reminder.has_value()) << "round " << round << ": one reminder under its id";
                reminder = std::stoull(entry.at("title").get<std::string>());
            }
        }
        ASSERT_TRUE(reminder.has_value()) << "round " << round;
        EXPECT_GE(*reminder, acknowledged.back()) << "round " << round;
        for (auto n : acknowledged)
            EXPECT_TRUE(ids.count("kill/" + std::to_string(n))) << "round " << round << ": write " << n << " lost";
        EXPECT_FALSE(fs::exists(file.string() + ".broken")) << "round " << round;
        expect_swept_clean(data, round);
    }
    EXPECT_FALSE(acknowledged.empty()) << "no reminder was ever acknowledged";
}

} // namespace
} // namespace orv::test::kill
