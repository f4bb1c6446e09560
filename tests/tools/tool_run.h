#pragma once

// Runs the editors' tool as a real child process, the way an editor runs it from a shell (but
// without one), with its output captured in files of a temporary folder.
#include "support/child_process.h"

#include <string>
#include <vector>

namespace orv::tools {

using ToolRun = test::ChildRun;
using StartedTool = test::StartedChild;

inline std::string tool_binary() { return std::string(ORVESSA_BINARY_DIR) + "/orvessa-cloud"; }

// Starts the tool without waiting for it; its output goes to `name`.stdout.txt and
// `name`.stderr.txt in `dir`, and `env` entries ("NAME=value") are added to its environment.
inline StartedTool start_tool(const test::TempDir& dir, std::vector<std::string> args, std::vector<std::string> env = {},
                              const std::string& name = "tool")
{
    return test::start_child(tool_binary(), args, dir, test::ChildOptions{{}, std::move(env), name});
}

// Waits for a started tool to end and collects what it printed.
inline ToolRun finish_tool(const StartedTool& started) { return test::finish_child(started); }

inline ToolRun run_tool(const test::TempDir& dir, std::vector<std::string> args, std::vector<std::string> env = {})
{
    return finish_tool(start_tool(dir, std::move(args), std::move(env)));
}

} // namespace orv::tools
