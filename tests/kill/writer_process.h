#pragma once

// What every writer of the kill tests does as a process: it dies with the test that started it,
// and it says each acknowledgement in one write(2), so that nothing is buffered in it when the
// kill comes.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace orv::test::kill {

// A writer whose test died must not go on filling the disk.
inline void die_with_parent()
{
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        std::exit(4);
}

// After its bounded work a writer waits for its kill: ending on its own reads to the test as a
// failed write, when it only outran a test that a loaded machine slowed down. It still dies with
// the test (die_with_parent).
[[noreturn]] inline void wait_for_the_kill()
{
    for (;;)
        ::pause();
}

inline void say_line(std::string_view line)
{
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::exit(3);
}

// The line a writer says once a write is done for good: "ack N".
inline void acknowledge(std::uint64_t n) { say_line("ack " + std::to_string(n) + "\n"); }

} // namespace orv::test::kill
