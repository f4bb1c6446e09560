#pragma once

#include "engine/lifetime.h"
#include "engine/main_thread.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace orv::engine {

class JobGroup;

// The app's one pool of worker threads, for every blocking read, decode, render and download.
// Work runs on a worker; its answer is posted to the main-thread queue. Each job counts as
// tracked work of the queue from submission until its answer is posted (the pool posts and lets
// the token go in one step), so a virtual-clock engine waits for it and sees the same order of
// events as a real run.
//
// Destroying the pool (on the main thread) drops the jobs not yet started, asks running ones to
// stop (see Job::stopping and Job::on_stop) and joins the workers; answers not yet delivered are
// dropped. Services hold their jobs in a JobGroup, which the pool must outlive.
class WorkerPool {
    struct GroupState;

public:
    class Job;

    // Keeps a wake-up call registered while a job blocks in a wait of its own; see Job::on_stop.
    class StopWaker {
    public:
        StopWaker(const StopWaker&) = delete;
        StopWaker& operator=(const StopWaker&) = delete;

    private:
        friend class Job;
        using Callback = std::stop_callback<std::function<void()>>;
        StopWaker(const Lifetime::Token& pool, const Lifetime::Token& group, const std::function<void()>& wake)
        {
            m_pool.emplace(pool.stop_token(), wake);
            // A job of no group carries the pool's own lifetime as its group's.
            if (group.stop_token() != pool.stop_token())
                m_group.emplace(group.stop_token(), wake);
        }
        std::optional<Callback> m_pool;
        std::optional<Callback> m_group;
    };

    // What a job sees while it runs on a worker.
    class Job {
    public:
        // True once the pool is shutting down or the job's group was stopped: a long job (a copy,
        // a download) gives up early. Its answer will be dropped anyway.
        bool stopping() const { return !m_pool.m_lifetime.alive() || !m_group.alive(); }
        // Posts an intermediate report (progress) to the main thread. The report is dropped when
        // the pool or the job's group is gone by the time it would run, and it always runs before
        // the job's answer.
        void post(std::function<void()> fn) { m_pool.deliver(m_group, std::move(fn)); }
        // For a job that blocks in a wait of its own (a socket poll): `wake` is called, from the
        // thread that stops the pool or the group, when stopping() turns true while the returned
        // waker lives, or right away when it already is. It must be quick and thread-safe.
        [[nodiscard]] StopWaker on_stop(const std::function<void()>& wake) const
        {
            return StopWaker(m_pool.m_lifetime.token(), m_group, wake);
        }

    private:
        friend class WorkerPool;
        Job(WorkerPool& pool, Lifetime::Token group) : m_pool(pool), m_group(std::move(group)) {}
        WorkerPool& m_pool;
        Lifetime::Token m_group;
    };

    // Starts `threads` workers (at least one). The queue must outlive the pool.
    explicit WorkerPool(MainThreadQueue& queue, std::size_t threads = default_threads());
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    static std::size_t default_threads();

    // Any thread. Runs `work(job)` on a worker and then `done(result)` on the main thread, where
    // `result` is what `work` returned. Jobs start in submission order; several run side by side.
    // A job that throws is logged and answers nothing.
    template <class Work, class Done>
    void run(Work work, Done done)
    {
        submit(nullptr, wrap(std::move(work), std::move(done)), m_queue.track());
    }

    // Any thread. As run(), for work whose answer needs no value.
    void run_void(std::function<void(Job&)> work, std::function<void()> done)
    {
        submit(nullptr, wrap_void(std::move(work), std::move(done)), m_queue.track());
    }

    MainThreadQueue& queue() { return m_queue; }

private:
    friend class JobGroup;

    // A job returns the closure that answers it on the main thread (or an empty one).
    using Task = std::function<std::function<void()>(Job&)>;

    template <class Work, class Done>
    static Task wrap(Work work, Done done)
    {
        return [work = std::move(work), done = std::move(done)](Job& job) mutable -> std::function<void()> {
            auto result = work(job);
            return [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); };
        };
    }
    static Task wrap_void(std::function<void(Job&)> work, std::function<void()> done)
    {
        return [work = std::move(work), done = std::move(done)](Job& job) mutable -> std::function<void()> {
            work(job);
            return std::move(done);
        };
    }

    struct Item {
        std::shared_ptr<GroupState> group;
        Task task;
        MainThreadQueue::WorkToken token;
    };
    void submit(std::shared_ptr<GroupState> group, Task task, MainThreadQueue::WorkToken token);
    void worker_loop();
    void run_item(Item& item);
    // Posts `fn`, to run only while both the pool and the job's group live.
    void deliver(const Lifetime::Token& group, std::function<void()> fn);

    MainThreadQueue& m_queue;
    // Ended by the destructor, before it joins the workers: running jobs see stopping() and their
    // on_stop wake-ups run, and every answer and report still queued is dropped.
    Lifetime m_lifetime;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopping = false;
    std::deque<Item> m_jobs;
    std::vector<std::thread> m_threads;
};

// The jobs one service (or one screen) runs on the pool. Stopping the group (its destructor, or
// stop()) drops the group's jobs not yet started and every answer and report not yet delivered,
// turns Job::stopping() true for its running jobs (calling their on_stop wake-ups) and waits until
// they have returned; so a job may use its owner, which outlives them. Create, stop and destroy
// a group on the main thread; run() may be called from any thread.
//
// A serial group runs its jobs one at a time in submission order (writes to one file, where order
// matters); a parallel group lets them run side by side on the pool.
class JobGroup {
public:
    enum class Order { Parallel, Serial };

    explicit JobGroup(WorkerPool& pool, Order order = Order::Parallel);
    ~JobGroup();
    JobGroup(const JobGroup&) = delete;
    JobGroup& operator=(const JobGroup&) = delete;

    template <class Work, class Done>
    void run(Work work, Done done)
    {
        submit(WorkerPool::wrap(std::move(work), std::move(done)));
    }
    void run_void(std::function<void(WorkerPool::Job&)> work, std::function<void()> done)
    {
        submit(WorkerPool::wrap_void(std::move(work), std::move(done)));
    }

    // Stops the group as its destructor does; later run() calls are ignored.
    void stop();

    WorkerPool& pool() { return m_pool; }

private:
    void submit(WorkerPool::Task task);

    WorkerPool& m_pool;
    std::shared_ptr<WorkerPool::GroupState> m_state;
};

} // namespace orv::engine
