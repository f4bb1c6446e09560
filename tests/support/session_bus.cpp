/*
 * Finds dbus-daemon on PATH, starts it as a child that prints its address, and waits for that line
 * in the child's output file; the destructor ends the child again.
 */
#include "support/session_bus.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace orv::test {

std::filesystem::path which(const std::string& program)
{
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    // Empty PATH entries, which a shell takes as the current folder, are skipped.
    for (std::string folder; std::getline(path, folder, ':');)
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return folder + "/" + program;
    return {};
}

bool have_dbus_daemon() { return !which("dbus-daemon").empty(); }

bool file_holds(const std::filesystem::path& file, const std::string& text, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(file) && read_file(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

PrivateSessionBus::PrivateSessionBus()
{
    const auto program = which("dbus-daemon");
    if (program.empty())
        return;
    daemon = start_child(program, {"--session", "--nofork", "--print-address"}, dir, ChildOptions{{}, {}, "daemon"});
    // The newline shows that the address is written in full. On a timeout the address stays empty,
    // and the destructor still stops the child.
    if (!file_holds(daemon.out_file, "\n"))
        return;
    address = read_file(daemon.out_file);
    address.erase(address.find('\n'));
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (daemon.pid > 0) {
        ::kill(daemon.pid, SIGTERM);
        (void)finish_child(daemon);
    }
}

} // namespace orv::test
