#pragma once

#include "engine/main_thread.h"

#include <algorithm>
#include <chrono>

namespace orv::test {

// How long a test waits for a completion before calling it lost: far above any real wait on this
// machine, so that a slow run under the sanitizers is never mistaken for a lost callback.
inline constexpr std::chrono::milliseconds drain_limit{20000};

// Runs the main-thread queue's closures on the calling (main) thread until `done()` holds,
// blocking on posted work in between rather than sleeping. Returns false when `limit` passes
// with `done()` still false, so that a lost callback fails the test instead of hanging it.
// Tests and benchmarks that pump a queue without an engine use this one loop.
template <class Done>
bool drain_until(engine::MainThreadQueue& queue, Done&& done, std::chrono::milliseconds limit = drain_limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        queue.wait_for_work(std::min(left, std::chrono::milliseconds(100)));
        queue.drain();
    }
    return true;
}

} // namespace orv::test
