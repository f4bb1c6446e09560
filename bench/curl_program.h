#pragma once

// The curl program, the baseline the download benchmarks measure against: found on PATH and
// started without a shell.

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace orv::bench {

// Starts `curl ARGS…` and returns its process id, or -1 when it cannot be started.
inline pid_t spawn_curl(std::vector<std::string> args)
{
    args.insert(args.begin(), "curl");
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Runs `curl ARGS…` and waits for it: whether it ended with status 0.
inline bool run_curl(std::vector<std::string> args)
{
    const pid_t pid = spawn_curl(std::move(args));
    if (pid < 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace orv::bench
