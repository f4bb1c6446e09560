#pragma once

#include "engine/main_thread.h"

#include <chrono>

namespace orv::test {

// Drains the main-thread queue until `done()` holds, waiting for posted work rather than
// sleeping; gives up after `limit` without any progress so a lost callback fails the test.
template <class Done>
bool pump_until(engine::MainThreadQueue& queue, Done done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        queue.wait_for_work(std::chrono::milliseconds(100));
        queue.drain();
    }
    return true;
}

} // namespace orv::test
