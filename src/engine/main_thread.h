#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orv::engine {

// Closures posted from any thread and run on the main thread when the engine drains the queue
// (step 2 of every frame). Worker threads never touch widgets or app state; they post here.
class MainThreadQueue {
public:
    MainThreadQueue() : m_main(std::this_thread::get_id()) {}

    // Thread-safe. The closure runs on the main thread during a later drain; closures posted
    // from one thread run in the order they were posted.
    void post(std::function<void()> fn);

    // Main thread only. Runs every closure queued before the call; closures posted while
    // draining wait for the next drain. Returns how many ran.
    std::size_t drain();

    // Blocks the calling thread until something is posted or the timeout passes. Used by tools
    // and tests that pump the queue without an engine.
    bool wait_for_work(std::chrono::milliseconds timeout);

    std::size_t pending() const;

    // Marks asynchronous work (a read, a download) that will post a completion. Hold the token in
    // the job and let it go after posting: a virtual-clock engine then waits for such work before
    // it lets engine time run on, so a `--fast` run sees the same order of events as a real one.
    // Long-lived work (listeners) takes no token.
    class WorkToken {
    public:
        WorkToken() = default;
        explicit WorkToken(MainThreadQueue* queue) : m_queue(queue) {}
        WorkToken(WorkToken&& other) noexcept : m_queue(std::exchange(other.m_queue, nullptr)) {}
        WorkToken& operator=(WorkToken&& other) noexcept
        {
            if (this != &other) {
                release();
                m_queue = std::exchange(other.m_queue, nullptr);
            }
            return *this;
        }
        WorkToken(const WorkToken&) = delete;
        WorkToken& operator=(const WorkToken&) = delete;
        ~WorkToken() { release(); }
        void release()
        {
            if (auto* q = std::exchange(m_queue, nullptr))
                q->end_work();
        }

    private:
        friend class MainThreadQueue;
        MainThreadQueue* m_queue = nullptr;
    };
    // Thread-safe.
    [[nodiscard]] WorkToken track();
    // Posts the completion of tracked work and lets its token go in one step, so the main thread
    // never sees the completion while the work still counts as outstanding.
    void post(std::function<void()> fn, WorkToken token);
    std::size_t outstanding() const;

    // Blocks until something is posted or no tracked work is left, at most `timeout`.
    void wait_for_tracked_work(std::chrono::milliseconds timeout);

    // The main thread is the one that created the queue unless rebound.
    bool on_main_thread() const { return std::this_thread::get_id() == m_main; }
    void rebind_main_thread() { m_main = std::this_thread::get_id(); }

private:
    void end_work();
    mutable std::mutex m_mutex;
    std::size_t m_outstanding = 0;
    std::condition_variable m_cv;
    std::vector<std::function<void()>> m_items;
    std::thread::id m_main;
};

} // namespace orv::engine
