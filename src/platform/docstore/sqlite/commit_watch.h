#pragma once

#include "engine/unique_fd.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

namespace orv::platform::docs {

// Tells when a SQLite file may have taken a commit from another connection: it watches the
// file's folder (inotify) for writes to the file, its write-ahead log or its rollback journal, and
// calls `on_change` from its own thread for each burst of them. A commit shows in the log before
// SQLite publishes it in the shared index, so a caller that looks right away can still see the old
// state and must look again shortly after.
// Whether an entry of the folder is `file` itself or one of its journals.
bool names_the_database(std::string_view entry, std::string_view file);

class CommitWatch {
public:
    // Null when the system gives no watch (no inotify, or the folder cannot be watched); the
    // caller then falls back to looking at a fixed pace.
    static std::unique_ptr<CommitWatch> start(const std::filesystem::path& file, std::function<void()> on_change);

    ~CommitWatch();
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;

private:
    CommitWatch(UniqueFd inotify, UniqueFd stop, std::filesystem::path file, std::function<void()> on_change);
    void run();

    UniqueFd m_inotify;
    UniqueFd m_stop; // an eventfd that ends the watching thread
    std::filesystem::path m_name;
    std::function<void()> m_on_change;
    std::thread m_thread;
};

} // namespace orv::platform::docs
