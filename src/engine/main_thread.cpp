/*
 * Carries closures from any thread to the thread that drains them, and counts the tracked work
 * still due to post one. One mutex guards both the list and the count, and one condition variable
 * wakes waiters on either.
 */
#include "engine/main_thread.h"

#include "engine/catch_point.h"

#include <utility>

namespace orv::engine {

void MainThreadQueue::post(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(fn));
    }
    m_cv.notify_all();
}

std::size_t MainThreadQueue::drain()
{
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(m_mutex);
        // Swapping the list out lets the closures run without the lock, so they can post again
        // without deadlock; what they post lands in the emptied list.
        batch.swap(m_items);
    }
    // A failing continuation must not take the frame loop down with it, nor the ones after it.
    for (auto& fn : batch)
        (void)contain(Culprit{{}, {}, "main-thread continuation"}, fn);
    return batch.size();
}

bool MainThreadQueue::wait_for_work(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return !m_items.empty(); });
}

MainThreadQueue::WorkToken MainThreadQueue::track()
{
    std::lock_guard lock(m_mutex);
    ++m_outstanding;
    return WorkToken(this);
}

void MainThreadQueue::post(std::function<void()> fn, WorkToken token)
{
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(fn));
        if (token.m_queue == this) {
            // Clearing the token here keeps its release from counting the same work down twice.
            token.m_queue = nullptr;
            --m_outstanding;
        }
    }
    m_cv.notify_all();
    token.release(); // a token of another queue goes back to its own
}

void MainThreadQueue::end_work()
{
    {
        std::lock_guard lock(m_mutex);
        --m_outstanding;
    }
    // Work may end without posting, and a waiter then has to see the count reach zero.
    m_cv.notify_all();
}

std::size_t MainThreadQueue::outstanding() const
{
    std::lock_guard lock(m_mutex);
    return m_outstanding;
}

void MainThreadQueue::wait_for_tracked_work(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, timeout, [&] { return !m_items.empty() || m_outstanding == 0; });
}

std::size_t MainThreadQueue::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

} // namespace orv::engine
