#pragma once

// The S3-compatible object store the tests and the benchmark run against: OpenStack Swift with
// its S3 layer, started by tests/support/swift_server.sh. The suites share the one CTest's `swift`
// fixture starts (its state folder is ORVESSA_SWIFT_STATE, build/swift); the benchmark starts one
// of its own. Header-only, so that the benchmark can use it without the test support library.
// Failures throw std::runtime_error, which fails the test or the benchmark that hit them.

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace orv::test {

// What swift_server.sh wrote into its state folder.
struct SwiftServer {
    std::string endpoint;          // http://127.0.0.1:PORT
    std::string access_key_id;     // ACCOUNT:USER
    std::string secret_access_key; // new at every start
    std::string bucket;            // made for the tests

    // "s3://BUCKET?endpoint=…": the `storage` setting of this server's bucket.
    std::string location() const { return "s3://" + bucket + "?endpoint=" + endpoint; }

    static SwiftServer read(const std::filesystem::path& state)
    {
        auto line = [&](const char* name) {
            std::ifstream in(state / name);
            std::string value;
            if (!std::getline(in, value) || value.empty())
                throw std::runtime_error("no Swift server: " + (state / name).string() +
                                         " is missing (run the tests through ctest, which starts one)");
            return value;
        };
        return SwiftServer{line("endpoint"), line("access_key_id"), line("secret_access_key"), line("bucket")};
    }
};

#ifdef ORVESSA_SWIFT_STATE
// The server of the `swift` fixture.
inline const SwiftServer& shared_swift_server()
{
    static const SwiftServer server = SwiftServer::read(ORVESSA_SWIFT_STATE);
    return server;
}
#endif

// Runs swift_server.sh with `args`; throws when it fails.
inline void run_swift_server_script(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> words{"/bin/bash", script};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot run " + script);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("swift_server.sh " + args.front() + " failed");
}

} // namespace orv::test
