/*
 * Starts a program with posix_spawnp and follows it to its end through the pid in m_pid, where -1
 * means there is nothing left to wait for. Moving passes the pid on, and wait() or the destructor
 * reaps it. Both wait through wait_for(), so a signal that interrupts waitpid is not mistaken for
 * a lost child.
 */
#include "platform/device/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace orv::platform {

namespace {

// Waits for `pid` without giving up on a signal's interruption; answers waitpid's result.
pid_t wait_for(pid_t pid, int& status, int flags)
{
    while (true) {
        const pid_t done = ::waitpid(pid, &status, flags);
        if (done != -1 || errno != EINTR)
            return done;
    }
}

} // namespace

Result<ChildProcess> ChildProcess::start(std::vector<std::string> args)
{
    if (args.empty() || args.front().empty())
        return make_error("no program to start");
    // posix_spawn wants mutable argument strings; `args` lives until the call returns.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // posix_spawnp reads the list up to this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so the message is built from `rc` and not from
    // errno.
    const int rc = ::posix_spawnp(&pid, args.front().c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return make_error("could not start " + args.front() + ": " + std::strerror(rc));
    return ChildProcess(std::move(args.front()), pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_program(std::move(other.m_program)), m_pid(other.m_pid)
{
    // Otherwise the moved-from object's destructor would kill the child that the new owner is
    // still following.
    other.m_pid = -1;
}

ChildProcess::~ChildProcess()
{
    if (m_pid < 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    wait_for(m_pid, status, 0);
}

Result<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> patience)
{
    if (m_pid < 0)
        return make_error(m_program + " was already waited for");
    int status = 0;
    bool killed = false;
    if (!patience) {
        if (wait_for(m_pid, status, 0) == -1)
            return make_error("lost track of " + m_program + ": " + std::strerror(errno));
    } else {
        // A program that hangs must not hold its caller for ever: past the patience it is killed,
        // and then waited for like any other.
        const auto deadline = std::chrono::steady_clock::now() + *patience;
        while (true) {
            // WNOHANG answers 0 while the child runs, which leads on to the deadline check and the
            // short sleep. After the kill the flags are 0, so the call blocks until the child is
            // reaped.
            const pid_t done = wait_for(m_pid, status, killed ? 0 : WNOHANG);
            if (done == m_pid)
                break;
            if (done == -1)
                return make_error("lost track of " + m_program + ": " + std::strerror(errno));
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                killed = true;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Once reaped, the pid may be given to another process, so it is forgotten before the
    // destructor could send a kill to it.
    m_pid = -1;
    if (killed)
        return make_error(m_program + " did not finish within " + std::to_string(patience->count()) +
                          " ms and was stopped");
    if (!WIFEXITED(status))
        return make_error(m_program + " ended by signal " + std::to_string(WTERMSIG(status)));
    return WEXITSTATUS(status);
}

} // namespace orv::platform
