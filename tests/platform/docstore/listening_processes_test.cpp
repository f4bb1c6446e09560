// Several processes listening to one store while another process writes to it, each a real
// process (tests/programs/docstore_listener.cpp).
#include "engine/main_thread.h"
#include "platform/docstore/document_store.h"
#include "support/store_backends.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace orv::platform::docs {
namespace {

// A listener process whose standard output comes back through a pipe.
struct Listener {
    pid_t pid = -1;
    int out = -1;
    std::string printed;

    // Reads what the listener printed until it has printed `line`, or `timeout` passes.
    bool read_until_line(const std::string& line, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (printed.find(line + "\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count())))
                return false;
        }
        return true;
    }

    bool read_some(int timeout_ms)
    {
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        printed.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // Waits for the process (which bounds its own run time) and reads the rest of its output.
    int finish()
    {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        while (read_some(0)) {
        }
        close(out);
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
};

Listener start_listener(const std::string& location, const std::string& collection, int count, int seconds)
{
    const std::string binary = std::string(ORVESSA_BINARY_DIR) + "/docstore_listener";
    std::vector<std::string> args{binary, location, collection, std::to_string(count), std::to_string(seconds)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    Listener listener;
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return listener;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const int rc = posix_spawn(&listener.pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    listener.out = fds[0];
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << binary << ": " << std::strerror(rc);
        listener.pid = -1;
    }
    return listener;
}

std::string document_id(int n)
{
    std::string digits = std::to_string(n);
    return "w" + std::string(5 - digits.size(), '0') + digits;
}

class ListeningProcesses : public ::testing::TestWithParam<test::StoreBackend> {};

INSTANTIATE_TEST_SUITE_P(Backends, ListeningProcesses, test::every_store_backend, test::backend_name);

TEST_P(ListeningProcesses, EveryListeningProcessSeesEveryWriteOfAnotherProcessInOrder)
{
    constexpr int listeners = 9;
    constexpr int writes = 40;
    // Each listener gives up on its own after this long, so a lost write fails the test instead
    // of hanging it.
    constexpr int listener_seconds = 60;

    const test::FreshStore fresh(GetParam());
    const std::string location = fresh.location();
    engine::MainThreadQueue queue;
    auto writer = open_document_store(location, queue);
    ASSERT_TRUE(writer.ok()) << writer.error();

    std::vector<Listener> running;
    for (int i = 0; i < listeners; ++i)
        running.push_back(start_listener(location, "notes", writes, listener_seconds));
    // Every listener has heard its first, empty snapshot: from here on it is listening.
    for (auto& listener : running)
        ASSERT_TRUE(listener.read_until_line("0", std::chrono::seconds(listener_seconds))) << listener.printed;

    const auto notes = collection("notes");
    for (int n = 1; n <= writes; ++n)
        ASSERT_TRUE(test::succeeded((*writer)->set_now(notes.doc(document_id(n)), {{"n", std::int64_t{n}}}, SetMode::Overwrite)));

    for (auto& listener : running) {
        EXPECT_EQ(listener.finish(), 0) << "printed:\n" << listener.printed;
        EXPECT_TRUE(listener.printed.ends_with("\n" + std::to_string(writes) + "\n")) << listener.printed;
    }
}

} // namespace
} // namespace orv::platform::docs
