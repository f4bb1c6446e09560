#include "engine/lifetime.h"

#include "engine/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace orv::engine {
namespace {

// An owner as the services and screens write one: state the callbacks touch, and its lifetime
// declared last.
struct Owner {
    std::vector<std::string> heard;
    Lifetime lifetime;
};

TEST(Lifetime, TokensAndGuardedCallbacksAndAllTheirCopiesGoWithTheOwner)
{
    auto owner = std::make_unique<Owner>();
    Owner* raw = owner.get();
    const Lifetime::Token token = owner->lifetime.token();
    auto heard = owner->lifetime.guard([raw](const std::string& what, int n) {
        raw->heard.push_back(what + " " + std::to_string(n));
    });
    std::function<void(const std::string&, int)> stored = heard;

    EXPECT_TRUE(token.alive());
    heard("first", 1);
    stored("copy", 2);
    EXPECT_EQ(raw->heard, (std::vector<std::string>{"first 1", "copy 2"})) << "a guarded callback passes its arguments on";

    const Lifetime::Token copy = token;
    owner.reset();
    EXPECT_FALSE(token.alive());
    EXPECT_FALSE(copy) << "a copy of a token shares its fate";
    // Under ASan a call that got through here would be a use after free of the owner.
    heard("late", 3);
    stored("late copy", 4);

    EXPECT_FALSE(Lifetime::Token().alive()) << "a token of no lifetime was never alive";
}

TEST(Lifetime, EndingEarlyIsFinalAndRunsTheWakeUpsOnTheEndingThreadOnce)
{
    Lifetime lifetime;
    const Lifetime::Token before = lifetime.token();
    int wake_ups = 0;
    std::thread::id woken_on;
    const std::stop_callback wake(before.stop_token(), [&] {
        ++wake_ups;
        woken_on = std::this_thread::get_id();
    });
    int calls = 0;
    auto guarded = lifetime.guard([&] { ++calls; });

    std::thread ender([&] { lifetime.end(); });
    const auto ender_id = ender.get_id();
    ender.join();
    lifetime.end();

    EXPECT_FALSE(lifetime.alive());
    EXPECT_FALSE(before.alive());
    EXPECT_FALSE(lifetime.token().alive()) << "a token taken after the end is born dead";
    guarded();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(wake_ups, 1) << "ending twice wakes once";
    EXPECT_EQ(woken_on, ender_id);

    const std::stop_callback late(lifetime.token().stop_token(), [&] { ++wake_ups; });
    EXPECT_EQ(wake_ups, 2) << "a wake-up registered after the end runs at once";
}

// The way the platform uses it: workers post guarded callbacks to the main thread while the owner
// goes away there. Every callback drained before the owner goes runs; none runs after. Under
// ThreadSanitizer this also shows that checks and the end may race freely.
TEST(Lifetime, CallbacksPostedByWorkersStopRunningOnTheMainThreadOnceTheOwnerIsGone)
{
    MainThreadQueue queue;
    auto owner = std::make_unique<Owner>();
    Owner* raw = owner.get();
    int ran = 0;
    std::atomic<int> workers_saw_the_end{0};
    std::atomic<bool> quit{false};

    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, token = owner->lifetime.token(), post = owner->lifetime.guard([raw, &ran] {
                                  raw->heard.emplace_back("posted");
                                  ++ran;
                              })] {
            bool saw_end = false;
            while (!quit.load()) {
                queue.post(post);
                if (!saw_end && !token.alive()) {
                    saw_end = true;
                    ++workers_saw_the_end;
                }
                std::this_thread::yield();
            }
        });
    }

    while (ran < 200)
        queue.drain();
    EXPECT_EQ(static_cast<int>(raw->heard.size()), ran);
    owner.reset();
    const int before_the_end = ran;
    while (workers_saw_the_end.load() < 4)
        queue.drain();
    quit = true;
    for (auto& t : workers)
        t.join();
    queue.drain();
    EXPECT_EQ(ran, before_the_end) << "no callback ran after its owner was destroyed";
}

} // namespace
} // namespace orv::engine
