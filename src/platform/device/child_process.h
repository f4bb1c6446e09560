#pragma once

#include "engine/result.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

// A program the app starts: looked up on PATH and started with posix_spawnp, without a shell, so
// its arguments reach it as they are. Every child is waited for exactly once, so none is left
// behind as a zombie: by wait(), or else by the destructor, which kills a child nobody waited for
// and reaps it.
//
// Blocking; meant for a worker (or a thread of its own), never for the main thread. One thread
// owns a ChildProcess.
class ChildProcess {
public:
    // Starts args.front() with `args` as its argument list (the program's name first). The error
    // names the program and the system's reason.
    static Result<ChildProcess> start(std::vector<std::string> args);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Waits for the child to end and answers its exit status. With a patience, a child still
    // running when it runs out is killed, reaped and reported as an error that says so; a child
    // ended by a signal is an error too.
    Result<int> wait(std::optional<std::chrono::milliseconds> patience = std::nullopt);

    const std::string& program() const { return m_program; }

private:
    ChildProcess(std::string program, pid_t pid) : m_program(std::move(program)), m_pid(pid) {}

    std::string m_program;
    pid_t m_pid = -1; // -1 once waited for
};

} // namespace orv::platform
