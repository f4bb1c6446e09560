#pragma once

#include "engine/result.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// Transient timers of the desktop's systemd user manager, which keep a reminder after the app
// has ended: each one runs the notification program at its due time (and again after every
// interval when it repeats), then systemd forgets it. Programs are started with posix_spawnp and
// an argument list, never through a shell, so no title or body can change what runs.
//
// start(), stop() and active() block while their program runs, so they are called on a worker.
// Each waits for its program at most Programs::patience; one that takes longer is killed, and every
// program started is waited for, so none is left behind as a zombie.
class UserTimers {
public:
    struct Programs {
        std::string run = "systemd-run";   // creates a transient timer
        std::string control = "systemctl"; // stops one
        std::string show = "notify-send";  // what the timer runs
        // How long each of them may take before it is killed.
        std::chrono::milliseconds patience{5000};
    };

    UserTimers(Programs programs, std::filesystem::path runtime_dir);

    // True when the user manager answers in the runtime folder and the timer program is on PATH.
    bool available() const;

    // Hands a reminder to a timer named `unit` (without ".timer"), due at the wall-clock instant
    // `due` (so a suspended machine does not push it later), repeating every `interval` after each
    // showing when it is not zero.
    Status start(const std::string& unit, std::chrono::sys_seconds due, std::chrono::seconds interval,
                 const std::string& title, const std::string& body) const;

    // "2024-04-03 12:00:00 UTC", the calendar form systemd reads.
    static std::string calendar_text(std::chrono::sys_seconds instant);

    // Stops the timer `unit`; one that no longer exists is not an error.
    Status stop(const std::string& unit) const;

    // Whether the timer `unit` is still loaded in the user manager: waiting for its time, or
    // elapsed and kept (systemd keeps an elapsed timer until it is stopped). A timer the manager
    // no longer knows was lost with it, as when the user logged out.
    Result<bool> active(const std::string& unit) const;

    // Whether `name` has the form unit_name() gives.
    static bool is_unit_name(std::string_view name);

    // The unit name for a reminder of this id in this data folder: only characters systemd takes,
    // the same for the same pair in every run.
    static std::string unit_name(const std::filesystem::path& data_folder, const std::string& id);

    // Whether `program` (a name, or a path with a slash) names an executable file.
    static bool on_path(const std::string& program);

private:
    // Runs the program and waits for it, at most the patience; the answer is its exit status.
    Result<int> run(std::vector<std::string> argv) const;
    // As run(); exit status 0, or `also_fine` when not zero, is success.
    Status run_checked(std::vector<std::string> argv, int also_fine = 0) const;

    Programs m_programs;
    std::filesystem::path m_runtime_dir;
};

} // namespace orv::platform
