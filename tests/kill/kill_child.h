#pragma once

// The one way the kill tests run a writer to its death: started as a child process, left to
// acknowledge a random number of writes (none, at times, so that its start is killed too), then
// a random spell more, then SIGKILL.
#include "kill/kill_moments.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orv::test::kill {

// Runs `program` with `args` and kills it; `acknowledged` counts the acknowledgements in the file
// the child writes its output to. A writer that ends on its own fails the test. Returns that
// output file, for the caller to read the acknowledgements it holds.
inline std::filesystem::path run_and_kill_child(const std::filesystem::path& program, const std::string& name,
                                                const std::vector<std::string>& args, const TempDir& dir,
                                                const std::function<std::size_t(const std::filesystem::path&)>& acknowledged)
{
    ChildOptions options;
    options.name = name;
    const auto child = start_child(program, args, dir, options);
    const std::size_t wanted = random_below(6);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (acknowledged(child.out_file) < wanted && std::chrono::steady_clock::now() < give_up) {
        int status = 0;
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            ADD_FAILURE() << "the writer stopped on its own: " << read_file(child.err_file);
            return child.out_file;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto spins = random_below(20000); spins > 0; --spins)
        std::this_thread::yield();
    ::kill(child.pid, SIGKILL);
    const ChildRun run = finish_child(child);
    EXPECT_EQ(run.status, 128 + SIGKILL) << "the writer ended before the kill: " << run.err;
    return child.out_file;
}

// The writes a writer acknowledged ("ack N" lines, writer_process.h) in its output so far; a line
// still being written does not count yet.
inline std::vector<std::uint64_t> acknowledged_numbers(const std::filesystem::path& out)
{
    std::istringstream lines(read_file(out));
    std::vector<std::uint64_t> acks;
    for (std::string line; std::getline(lines, line);) {
        if (lines.eof())
            break; // no line break after it
        if (line.starts_with("ack "))
            acks.push_back(std::stoull(line.substr(4)));
    }
    return acks;
}

// run_and_kill_child for a writer that acknowledges numbered writes; returns the numbers.
inline std::vector<std::uint64_t> run_and_kill_numbered(const std::filesystem::path& program, const std::string& name,
                                                        const std::vector<std::string>& args, const TempDir& dir)
{
    return acknowledged_numbers(run_and_kill_child(
        program, name, args, dir, [](const std::filesystem::path& out) { return acknowledged_numbers(out).size(); }));
}

} // namespace orv::test::kill
