#pragma once

// Runs the editors' tool as a real child process, the way an editor runs it from a shell (but
// without one), with its output captured in files of a temporary folder.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace orv::tools {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A tool process that has been started and not yet waited for.
struct StartedTool {
    pid_t pid = -1;
    std::filesystem::path out_file;
    std::filesystem::path err_file;
};

// Starts the tool without waiting for it; its output goes to `name`.stdout.txt and
// `name`.stderr.txt in `dir`, so that several runs at once keep apart. `env` entries
// ("NAME=value") are added to this process's environment, from which XDG_DATA_HOME is left out
// so that a run never touches the data folder of whoever runs the tests.
inline StartedTool start_tool(const test::TempDir& dir, std::vector<std::string> args, std::vector<std::string> env = {},
                              const std::string& name = "tool")
{
    const std::string binary = std::string(ORVESSA_BINARY_DIR) + "/orvessa-cloud";
    args.insert(args.begin(), binary);
    StartedTool started{-1, dir / (name + ".stdout.txt"), dir / (name + ".stderr.txt")};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, started.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, started.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = std::move(env);
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).starts_with("XDG_DATA_HOME="))
            continue;
        environment.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const int rc = posix_spawn(&started.pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << binary << ": " << std::strerror(rc);
        started.pid = -1;
    }
    return started;
}

// Waits for a started tool to end and collects what it printed.
inline ToolRun finish_tool(const StartedTool& started)
{
    ToolRun run;
    if (started.pid < 0)
        return run;
    int wstatus = 0;
    waitpid(started.pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = test::read_file(started.out_file);
    run.err = test::read_file(started.err_file);
    return run;
}

inline ToolRun run_tool(const test::TempDir& dir, std::vector<std::string> args, std::vector<std::string> env = {})
{
    return finish_tool(start_tool(dir, std::move(args), std::move(env)));
}

} // namespace orv::tools
