#include "engine/workers.h"

#include "engine/log.h"

#include <algorithm>
#include <exception>
#include <string>

namespace orv::engine {

std::size_t WorkerPool::default_threads()
{
    // Downloads wait on the network more than they use a core, so a few more workers than cores.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() + 2, 4, 16);
}

WorkerPool::WorkerPool(MainThreadQueue& queue, std::size_t threads)
    : m_queue(queue), m_alive(std::make_shared<std::atomic<bool>>(true))
{
    threads = std::max<std::size_t>(threads, 1);
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { worker_loop(); });
}

WorkerPool::~WorkerPool()
{
    m_alive->store(false);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_cv.notify_all();
    for (auto& t : m_threads)
        t.join();
}

void WorkerPool::submit(Task task)
{
    auto token = m_queue.track();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.emplace_back(std::move(task), std::move(token));
    }
    m_cv.notify_one();
}

void WorkerPool::deliver(std::function<void()> fn)
{
    m_queue.post([alive = m_alive, fn = std::move(fn)] {
        if (alive->load())
            fn();
    });
}

void WorkerPool::worker_loop()
{
    while (true) {
        std::pair<Task, MainThreadQueue::WorkToken> item;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            item = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        Job job(*this);
        std::function<void()> answer;
        // A job that throws must not take its worker down; it is logged and answers nothing.
        try {
            answer = item.first(job);
        } catch (const std::exception& e) {
            log().exception(std::string("worker job: ") + e.what());
        } catch (...) {
            log().exception("worker job: unknown exception");
        }
        if (!answer) {
            item.second.release();
            continue;
        }
        m_queue.post(
            [alive = m_alive, answer = std::move(answer)] {
                if (alive->load())
                    answer();
            },
            std::move(item.second));
    }
}

} // namespace orv::engine
