#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::tools {

// Options that come before the command name: `orvessa-cloud [--docstore LOCATION]
// [--storage LOCATION] [--config FILE] COMMAND ARGS…`.
struct GlobalOptions {
    std::optional<std::string> docstore;
    std::optional<std::string> storage;
    std::optional<std::string> config;
};

// One sub-command of the editors' tool. `run` gets the arguments after the command name and
// returns the exit status; it prints results on stdout and errors (naming the path and the
// problem) on stderr.
struct Command {
    std::string name;
    std::string usage;
    std::function<int(const GlobalOptions&, const std::vector<std::string>&)> run;
};

// Each command file registers its commands at static-initialisation time:
//   static const bool registered = orv::tools::register_command({...});
bool register_command(Command command);
const std::vector<Command>& commands();

} // namespace orv::tools
