/*
 * Runs jobs on the threads of a pool and checks when their answers reach the queue that the test
 * thread drains. Each job has two parts: the work, which is given the Job, and a callback that
 * receives the work's return value during drain(). That is why the callbacks can change plain
 * variables of the test. The queue is declared before the pool and the pool before its groups, so
 * they are destroyed in the reverse order.
 */
#include "engine/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orv::engine {
namespace {

// Bounds the polling loops below, so that a job that never starts or answers fails the test
// instead of hanging it.
constexpr auto give_up_after = std::chrono::seconds(20);

// Drains until every tracked job has delivered its answer.
void settle(MainThreadQueue& queue)
{
    const auto deadline = std::chrono::steady_clock::now() + give_up_after;
    // Both counts are needed: a job stops being outstanding once its answer is queued, yet that
    // answer has still to be drained.
    while (queue.outstanding() > 0 || queue.pending() > 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the jobs never answered";
        // Waiting in slices of 100 ms brings the loop back to its deadline check even if nothing
        // arrives.
        queue.wait_for_tracked_work(std::chrono::milliseconds(100));
        queue.drain();
    }
}

// A job that blocks until it is told to stop, the way a transfer waits on its sockets: it sleeps
// on a condition variable that only its on_stop wake-up signals.
struct BlockingWork {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};

    int operator()(WorkerPool::Job& job)
    {
        // The waiter holds the mutex from testing stopping() until it sleeps, so a notify made
        // under the same mutex cannot fall in between and be lost.
        const auto waker = job.on_stop([this] {
            std::lock_guard lock(mutex);
            cv.notify_all();
        });
        // Set only after the wake-up is registered, so a test that has seen it can stop the job
        // and count on the callback being in place.
        started = true;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return job.stopping(); });
        returned = true;
        return 0;
    }

    void wait_until_started() const
    {
        const auto deadline = std::chrono::steady_clock::now() + give_up_after;
        while (!started)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the job never started";
    }
};

TEST(WorkerPool, AJobNoLongerCountsAsOutstandingOnlyOnceItsAnswerIsQueued)
{
    // A virtual-clock engine lets time run on as soon as nothing is outstanding; if a token went
    // before its answer was posted, it would see no work and no answer in between.
    MainThreadQueue queue;
    WorkerPool pool(queue, 4);
    JobGroup group(pool);
    for (int round = 0; round < 50; ++round) {
        constexpr int jobs = 8;
        int answered = 0;
        for (int i = 0; i < jobs; ++i) {
            if (i % 2 == 0)
                pool.run([i](WorkerPool::Job&) { return i; }, [&](int) { ++answered; });
            else
                group.run([i](WorkerPool::Job&) { return i; }, [&](int) { ++answered; });
        }
        const auto deadline = std::chrono::steady_clock::now() + give_up_after;
        // Waits without draining, so that all eight answers must still be in the queue when the
        // outstanding count reaches zero.
        while (queue.outstanding() > 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            queue.wait_for_tracked_work(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(queue.pending(), static_cast<std::size_t>(jobs)) << "round " << round;
        queue.drain();
        ASSERT_EQ(answered, jobs);
    }
}

TEST(WorkerPool, ASerialGroupRunsItsJobsOneAtATimeAndAnswersInOrder)
{
    MainThreadQueue queue;
    WorkerPool pool(queue, 4);
    JobGroup serial(pool, JobGroup::Order::Serial);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<std::string> seen;
    for (int i = 0; i < 30; ++i) {
        serial.run(
            [&, i](WorkerPool::Job& job) {
                // The count includes the job itself, so it peaks at 1 if the group is serial,
                // although the pool has four threads.
                most = std::max(most.load(), ++running);
                // The report is posted before the work returns, so it must come ahead of the job's
                // own answer.
                job.post([&seen, i] { seen.push_back("report " + std::to_string(i)); });
                --running;
                return i;
            },
            [&seen](int n) { seen.push_back("answer " + std::to_string(n)); });
    }
    settle(queue);

    EXPECT_EQ(most.load(), 1);
    ASSERT_EQ(seen.size(), 60u);
    // Each job leaves two entries in a row; job 3, for instance, fills places 6 and 7.
    for (std::size_t i = 0; i < 30; ++i) {
        EXPECT_EQ(seen[2 * i], "report " + std::to_string(i));
        EXPECT_EQ(seen[2 * i + 1], "answer " + std::to_string(i));
    }
}

TEST(WorkerPool, StoppingAGroupWakesAndAwaitsItsRunningJobAndDropsWhatIsLeft)
{
    MainThreadQueue queue;
    WorkerPool pool(queue, 2);
    JobGroup neighbour(pool);
    // Declared outside the inner scope because the job runs on this very object through std::ref
    // and its flag is read after the group is gone.
    BlockingWork blocking;
    bool answered = false;
    bool later_started = false;
    {
        JobGroup group(pool, JobGroup::Order::Serial);
        group.run(std::ref(blocking), [&](int) { answered = true; });
        // The blocked job ahead of it in the serial group keeps this one from starting, even with
        // a second thread in the pool.
        group.run(
            [&](WorkerPool::Job&) {
                later_started = true;
                return 0;
            },
            [&](int) { answered = true; });
        blocking.wait_until_started();
    }
    // The destructor returned only after the running job had seen the stop and returned.
    EXPECT_TRUE(blocking.returned);

    std::optional<int> other;
    neighbour.run([](WorkerPool::Job& job) { return job.stopping() ? -1 : 7; }, [&](int v) { other = v; });
    // Settling first would also deliver any answer left over from the stopped group, so the checks
    // that follow would notice it.
    settle(queue);
    EXPECT_FALSE(answered) << "answers of a stopped group are dropped";
    EXPECT_FALSE(later_started) << "jobs not yet started never start";
    EXPECT_EQ(other, 7) << "another group on the pool carries on";
}

TEST(WorkerPool, DestroyingThePoolWakesABlockedJobAndDropsItsAnswer)
{
    MainThreadQueue queue;
    BlockingWork blocking;
    bool answered = false;
    {
        WorkerPool pool(queue, 1);
        pool.run(std::ref(blocking), [&](int) { answered = true; });
        blocking.wait_until_started();
    }
    EXPECT_TRUE(blocking.returned);
    queue.drain();
    EXPECT_FALSE(answered);
    // The dropped answer must not leave its job counted, or a loop waiting for zero would never
    // end.
    EXPECT_EQ(queue.outstanding(), 0u);
}

} // namespace
} // namespace orv::engine
