#pragma once

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <string>

namespace orv::test {

// A D-Bus session bus of the test's own: a dbus-daemon started for it, stopped with it.
struct PrivateSessionBus {
    // `address` stays empty when dbus-daemon is not installed or did not start.
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    TempDir dir{"orvessa-bus"};
    StartedChild daemon;
    std::string address;
};

// Whether the test machine has dbus-daemon (scripts/deps.sh installs it).
bool have_dbus_daemon();

// The program's path as PATH finds it; empty when it finds none.
std::filesystem::path which(const std::string& program);

// Waits until `file` holds `text`, at most `seconds`.
bool file_holds(const std::filesystem::path& file, const std::string& text, int seconds = 20);

} // namespace orv::test
