#pragma once

#include "support/temp_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace orv::test {

struct ChildRun {
    int status = -1; // the exit status, or 128 + the signal that ended it, as a shell reports it
    std::string out;
    std::string err;
};

// Runs `program` with `args` as a real child process, without a shell, and waits for it. Its
// stdin reads `stdin_file` (nothing when empty); stdout and stderr are captured in files of
// `dir`. XDG_DATA_HOME is left out of its environment, so that a run never touches the data
// folder of whoever runs the tests.
ChildRun run_child(const std::filesystem::path& program, const std::vector<std::string>& args, const TempDir& dir,
                   const std::filesystem::path& stdin_file = {});

} // namespace orv::test
