#pragma once

#include "engine/main_thread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace orv::engine {

// The app's one pool of worker threads, for every blocking read, decode, render and download.
// Work runs on a worker; its answer is posted to the main-thread queue. Each job counts as
// tracked work of the queue from submission until its answer is posted (the pool posts and lets
// the token go in one step), so a virtual-clock engine waits for it and sees the same order of
// events as a real run.
//
// Destroying the pool (on the main thread) drops the jobs not yet started, asks running ones to
// stop (see Job::stopping) and joins the workers; answers not yet delivered are dropped.
class WorkerPool {
public:
    // What a job sees while it runs on a worker.
    class Job {
    public:
        // True once the pool is shutting down: a long job (a copy, a download) gives up early.
        bool stopping() const { return m_pool.m_stopping.load(); }
        // Posts an intermediate report (progress) to the main thread; dropped once the pool is gone.
        void post(std::function<void()> fn) { m_pool.deliver(std::move(fn)); }

    private:
        friend class WorkerPool;
        explicit Job(WorkerPool& pool) : m_pool(pool) {}
        WorkerPool& m_pool;
    };

    // Starts `threads` workers (at least one). The queue must outlive the pool.
    explicit WorkerPool(MainThreadQueue& queue, std::size_t threads = default_threads());
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    static std::size_t default_threads();

    // Any thread. Runs `work(job)` on a worker and then `done(result)` on the main thread, where
    // `result` is what `work` returned. Jobs start in submission order; several run side by side.
    template <class Work, class Done>
    void run(Work work, Done done)
    {
        submit([work = std::move(work), done = std::move(done)](Job& job) mutable -> std::function<void()> {
            auto result = work(job);
            return [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); };
        });
    }

    // Any thread. As run(), for work whose answer needs no value.
    void run_void(std::function<void(Job&)> work, std::function<void()> done)
    {
        submit([work = std::move(work), done = std::move(done)](Job& job) mutable -> std::function<void()> {
            work(job);
            return std::move(done);
        });
    }

    MainThreadQueue& queue() { return m_queue; }

private:
    // A job returns the closure that answers it on the main thread (or an empty one).
    using Task = std::function<std::function<void()>(Job&)>;
    void submit(Task task);
    void worker_loop();
    void deliver(std::function<void()> fn);

    MainThreadQueue& m_queue;
    // Shared with every posted answer; cleared by the destructor so that answers of a destroyed
    // pool do nothing.
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::pair<Task, MainThreadQueue::WorkToken>> m_jobs;
    std::vector<std::thread> m_threads;
};

} // namespace orv::engine
