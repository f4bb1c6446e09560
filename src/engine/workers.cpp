#include "engine/workers.h"

#include "engine/log.h"

#include <algorithm>
#include <exception>
#include <string>

namespace orv::engine {

// What a group shares with its jobs in flight. `running` counts the jobs whose work has started
// and not yet returned; a stopped group waits for it to come down to zero.
struct WorkerPool::GroupState {
    explicit GroupState(bool serial_jobs) : serial(serial_jobs) {}

    const bool serial;
    std::mutex mutex;
    std::condition_variable idle;
    // Ended when the group is stopped.
    Lifetime lifetime;
    std::size_t running = 0;
    // Serial groups only: whether a job of the group is with the pool, and the ones after it.
    bool busy = false;
    std::deque<std::pair<Task, MainThreadQueue::WorkToken>> waiting;
};

std::size_t WorkerPool::default_threads()
{
    // Downloads wait on the network more than they use a core, so a few more workers than cores.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() + 2, 4, 16);
}

WorkerPool::WorkerPool(MainThreadQueue& queue, std::size_t threads)
    : m_queue(queue)
{
    threads = std::max<std::size_t>(threads, 1);
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { worker_loop(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    // Wakes the jobs blocked in waits of their own before joining them.
    m_lifetime.end();
    m_cv.notify_all();
    for (auto& t : m_threads)
        t.join();
}

void WorkerPool::submit(std::shared_ptr<GroupState> group, Task task, MainThreadQueue::WorkToken token)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(Item{std::move(group), std::move(task), std::move(token)});
    }
    m_cv.notify_one();
}

void WorkerPool::deliver(const Lifetime::Token& group, std::function<void()> fn)
{
    m_queue.post(m_lifetime.guard([group, fn = std::move(fn)] {
        if (group.alive())
            fn();
    }));
}

void WorkerPool::worker_loop()
{
    while (true) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            item = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        run_item(item);
    }
}

void WorkerPool::run_item(Item& item)
{
    // A job of no group lives as long as the pool.
    Lifetime::Token group_token = m_lifetime.token();
    if (item.group) {
        // Checked and counted under the group's lock, so that a group being stopped either sees
        // this job running and waits for it, or this job sees the stop and never starts.
        std::lock_guard lock(item.group->mutex);
        if (!item.group->lifetime.alive())
            return;
        ++item.group->running;
        group_token = item.group->lifetime.token();
    }

    Job job(*this, group_token);
    std::function<void()> answer;
    // A job that throws must not take its worker down; it is logged and answers nothing.
    try {
        answer = item.task(job);
    } catch (const std::exception& e) {
        log().exception(std::string("worker job: ") + e.what());
    } catch (...) {
        log().exception("worker job: unknown exception");
    }
    // The answer is posted before the next job of a serial group may start, so that the answers
    // of such a group arrive in submission order.
    if (answer) {
        auto guarded = m_lifetime.guard([group_token, answer = std::move(answer)] {
            if (group_token.alive())
                answer();
        });
        m_queue.post(std::move(guarded), std::move(item.token));
    } else {
        item.token.release();
    }

    if (!item.group)
        return;
    std::optional<std::pair<Task, MainThreadQueue::WorkToken>> next;
    {
        std::lock_guard lock(item.group->mutex);
        --item.group->running;
        if (item.group->serial) {
            if (!item.group->waiting.empty() && item.group->lifetime.alive()) {
                next = std::move(item.group->waiting.front());
                item.group->waiting.pop_front();
            } else {
                item.group->busy = false;
            }
        }
    }
    item.group->idle.notify_all();
    if (next)
        submit(item.group, std::move(next->first), std::move(next->second));
}

JobGroup::JobGroup(WorkerPool& pool, Order order)
    : m_pool(pool), m_state(std::make_shared<WorkerPool::GroupState>(order == Order::Serial))
{
}

JobGroup::~JobGroup() { stop(); }

void JobGroup::submit(WorkerPool::Task task)
{
    auto token = m_pool.queue().track();
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->lifetime.alive())
            return;
        if (m_state->serial) {
            if (m_state->busy) {
                m_state->waiting.emplace_back(std::move(task), std::move(token));
                return;
            }
            m_state->busy = true;
        }
    }
    m_pool.submit(m_state, std::move(task), std::move(token));
}

void JobGroup::stop()
{
    std::deque<std::pair<WorkerPool::Task, MainThreadQueue::WorkToken>> dropped;
    std::unique_lock lock(m_state->mutex);
    // Requested under the lock: see WorkerPool::run_item. The wake-ups it calls take no lock.
    m_state->lifetime.end();
    dropped.swap(m_state->waiting);
    m_state->idle.wait(lock, [this] { return m_state->running == 0; });
}

} // namespace orv::engine
