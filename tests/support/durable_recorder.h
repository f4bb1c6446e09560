#pragma once

// For the suites that link platform_files: watches the system calls of every durable commit.

#include "platform/files/durable_calls.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace orv::test {

// While it lives, every commit's fsync() and rename() are recorded in order, each with the path
// it acted on (the file or folder an fsync'd descriptor is open on), and still performed, unless
// the recorder was told to make it fail. One at a time.
class DurableRecorder {
public:
    struct Call {
        std::string what; // "fsync" or "rename"
        std::filesystem::path path; // what was synced, or what was renamed
        std::filesystem::path to;   // the new name of a rename
    };

    DurableRecorder() : m_scope(platform::DurableCalls{&fsync_call, &rename_call})
    {
        std::lock_guard lock(state().mutex);
        state().calls.clear();
        state().failing.clear();
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(state().mutex);
        return state().calls;
    }
    // The index of the first call of `what` on `path`, or -1.
    long index_of(const std::string& what, const std::filesystem::path& path) const
    {
        const auto made = calls();
        for (std::size_t i = 0; i < made.size(); ++i)
            if (made[i].what == what && made[i].path == path)
                return static_cast<long>(i);
        return -1;
    }
    // From now on, an fsync() of `path` (or a rename of it) fails with `error`.
    void fail(const std::string& what, const std::filesystem::path& path, int error)
    {
        std::lock_guard lock(state().mutex);
        state().failing.push_back({what, path, error});
    }

private:
    struct Failure {
        std::string what;
        std::filesystem::path path;
        int error;
    };
    struct State {
        std::mutex mutex;
        std::vector<Call> calls;
        std::vector<Failure> failing;
    };
    static State& state()
    {
        static State shared;
        return shared;
    }
    // Records the call; answers the error it must fail with, or 0.
    static int record(Call call)
    {
        std::lock_guard lock(state().mutex);
        int error = 0;
        for (const auto& f : state().failing)
            if (f.what == call.what && f.path == call.path)
                error = f.error;
        state().calls.push_back(std::move(call));
        return error;
    }
    static int fsync_call(int fd)
    {
        std::error_code ec;
        const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        if (int error = record({"fsync", path, {}})) {
            errno = error;
            return -1;
        }
        return ::fsync(fd);
    }
    static int rename_call(const char* from, const char* to)
    {
        if (int error = record({"rename", from, to})) {
            errno = error;
            return -1;
        }
        return std::rename(from, to);
    }

    platform::ScopedDurableCalls m_scope;
};

} // namespace orv::test
