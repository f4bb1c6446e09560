#pragma once

#include "support/temp_dir.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orv::test {

struct ChildRun {
    int status = -1; // the exit status, or 128 + the signal that ended it, as a shell reports it
    std::string out;
    std::string err;
};

struct ChildOptions {
    // What the child's stdin reads; nothing when empty.
    std::filesystem::path stdin_file;
    // Entries ("NAME=value") added to the child's environment.
    std::vector<std::string> env;
    // Its output goes to NAME.stdout.txt and NAME.stderr.txt, so several children at once keep
    // apart.
    std::string name = "child";
};

// A child process that has been started and not yet waited for.
struct StartedChild {
    pid_t pid = -1;
    std::filesystem::path out_file;
    std::filesystem::path err_file;
};

// Starts `program` with `args` as a real child process, without a shell, and returns at once.
// Its stdout and stderr are captured in files of `dir`. XDG_DATA_HOME is left out of its
// environment, so that a run never touches the data folder of whoever runs the tests.
StartedChild start_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const TempDir& dir, const ChildOptions& options = {});

// Waits for a started child to end and collects what it printed.
ChildRun finish_child(const StartedChild& started);

// start_child, then finish_child.
ChildRun run_child(const std::filesystem::path& program, const std::vector<std::string>& args, const TempDir& dir,
                   const std::filesystem::path& stdin_file = {});

} // namespace orv::test
