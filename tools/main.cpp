// orvessa-cloud: the editors' tool. It writes and reads the document store and the file storage
// the app reads, and serves them to the app over HTTP on this machine.
#include "app/state/edition.h"
#include "tools/command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace orv::tools {

namespace {
// The vector is a local static so that it is built on first use. Commands register while
// namespace-scope constants such as `registered` in tools/storage_commands.cpp are initialised,
// and the order of that across source files is not fixed; a namespace-scope vector here might not
// exist yet.
std::vector<Command>& registry()
{
    static std::vector<Command> all;
    return all;
}
} // namespace

// The result is always true, so a call can initialise a constant and be chained with &&: a false
// would skip the registrations after it. Names are not compared; of two equal ones, main() runs
// the one registered first.
bool register_command(Command command)
{
    registry().push_back(std::move(command));
    return true;
}

const std::vector<Command>& commands() { return registry(); }

} // namespace orv::tools

namespace {

void print_usage(std::FILE* out)
{
    std::fprintf(out, "usage: orvessa-cloud [--docstore LOCATION] [--storage LOCATION] [--config FILE] COMMAND ...\n"
                      "The editors' tool of the Orvessa catalogue: its document store and its file storage.\n"
                      "\n"
                      "  --docstore LOCATION  sqlite:PATH or postgresql://… (default: the data folder's store)\n"
                      "  --storage LOCATION   dir:PATH, http(s)://… or s3://… (default: the data folder's bucket)\n"
                      "  --config FILE        the app's config file, for the storage's bucket and token\n"
                      "  --version            print the version and exit\n"
                      "  -h, --help           print this help and exit\n"
                      "\n"
                      "An s3://BUCKET?endpoint=http://HOST:PORT&region=REGION storage is signed with the config's\n"
                      "storage_access_key_id and storage_secret_access_key, or AWS_ACCESS_KEY_ID and\n"
                      "AWS_SECRET_ACCESS_KEY.\n"
                      "\n"
                      "commands:\n");
    // Sorted in a copy, since the registry is handed out const and its order depends on which
    // source file was initialised first.
    auto all = orv::tools::commands();
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& c : all)
        std::fprintf(out, "  %s\n", c.usage.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    orv::tools::GlobalOptions options;
    int i = 1;
    // Global options count only before the command. The first other word ends the loop, so in
    // "serve --root DIR" the --root reaches serve instead of being refused here.
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it. The next word is
        // taken whatever it looks like, and a repeated option keeps its last value.
        auto take_value = [&](std::optional<std::string>& slot) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "error: %s needs a value\n", arg.c_str());
                return false;
            }
            slot = argv[++i];
            return true;
        };
        if (arg == "--docstore") {
            if (!take_value(options.docstore))
                return 2;
        } else if (arg == "--storage") {
            if (!take_value(options.storage))
                return 2;
        } else if (arg == "--config") {
            if (!take_value(options.config))
                return 2;
        } else if (arg == "--help" || arg == "-h") {
            print_usage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("orvessa-cloud %s\n", orv::app::running_version);
            return 0;
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "error: unknown option %s\n", arg.c_str());
            return 2;
        } else {
            break;
        }
    }
    if (i >= argc) {
        print_usage(stderr);
        return 2;
    }
    // With "--storage dir:a stat-object p", i is 3 here: name is "stat-object" and args holds just
    // "p", without the command's name.
    std::string name = argv[i++];
    std::vector<std::string> args(argv + i, argv + argc);
    for (const auto& command : orv::tools::commands()) {
        if (command.name == name)
            return command.run(options, args);
    }
    std::fprintf(stderr, "error: unknown command '%s'\n", name.c_str());
    print_usage(stderr);
    return 2;
}
