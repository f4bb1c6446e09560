#pragma once

#include "engine/lifetime.h"

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orv::engine {

class Scheduler;

// What a suspended routine is waiting for.
enum class Until { NextFrame, Seconds, EndOfFrame, Async };

// A resumable routine: a C++20 coroutine that starts eagerly (it runs until its first wait when it
// is called) and is then handed to its behaviour with `start_routine`. Waits:
//   co_await wait(seconds)        whole seconds of engine time; 0 means the next frame
//   co_await end_of_frame()       after this frame's rendering
//   co_await async_result         until an Async<T> is resolved on the main thread
// A routine belongs to the behaviour that started it and is destroyed with it, wherever it is
// suspended; nothing of it runs after its owner's on_destroy(). An exception thrown by its body
// ends the routine and is logged with its owner; it never reaches the code that started or resumed
// it.
class Routine {
public:
    struct promise_type {
        Until until = Until::NextFrame;
        double seconds = 0;          // requested by the last `wait`
        bool suspended = false;      // true while waiting, false while running or finished
        std::function<void()> wake;  // set by the scheduler for async waits
        bool woken_early = false;    // resolved before the scheduler adopted the wait
        // What the body threw, if it ended that way. The scheduler hands it to the engine's catch
        // point with the owner's name; the coroutine itself knows no owner.
        std::exception_ptr failure;
        // Pending async results hold a token of it, so they can tell a destroyed routine apart.
        Lifetime lifetime;

        promise_type() = default;
        promise_type(const promise_type&) = delete;
        promise_type& operator=(const promise_type&) = delete;

        Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() noexcept { failure = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine() = default;
    explicit Routine(Handle h) : m_handle(h) {}
    Routine(Routine&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Routine& operator=(Routine&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine();

    bool valid() const { return static_cast<bool>(m_handle); }
    bool done() const { return !m_handle || m_handle.done(); }

private:
    friend class Scheduler;
    // Destroys a routine nobody adopted, logging the failure it may have ended with.
    void reset();
    Handle release() { return std::exchange(m_handle, {}); }
    Handle m_handle;
};

struct WaitAwaiter {
    Until until;
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept
    {
        h.promise().until = until;
        h.promise().seconds = seconds;
        h.promise().suspended = true;
    }
    void await_resume() const noexcept {}
};

// Waits `seconds` of engine time; wait(0) resumes on the next frame.
inline WaitAwaiter wait(double seconds) { return {seconds > 0 ? Until::Seconds : Until::NextFrame, seconds}; }
inline WaitAwaiter next_frame() { return {Until::NextFrame, 0}; }
inline WaitAwaiter end_of_frame() { return {Until::EndOfFrame, 0}; }

// A value that arrives later on the main thread: a platform callback resolves it, a routine
// awaits it. Copies share the same state. Resolving twice keeps the first value.
template <class T>
class Async {
public:
    Async() : m_state(std::make_shared<State>()) {}

    bool ready() const { return m_state->value.has_value(); }
    const T& value() const { return *m_state->value; }

    void resolve(T value) const
    {
        if (m_state->value)
            return;
        m_state->value.emplace(std::move(value));
        if (auto wake = std::exchange(m_state->wake, {}))
            wake();
    }

    // A callback that resolves this value, for handing to a platform call.
    std::function<void(T)> resolver() const
    {
        return [state = m_state](T value) { Async(state).resolve(std::move(value)); };
    }

    bool await_ready() const noexcept { return ready(); }
    void await_suspend(Routine::Handle h) const
    {
        h.promise().until = Until::Async;
        h.promise().suspended = true;
        // The scheduler installs promise().wake when it adopts the suspension; the state calls it
        // through this indirection so a destroyed routine is never resumed.
        m_state->wake = h.promise().lifetime.guard([promise = &h.promise()] {
            if (promise->wake)
                promise->wake();
            else
                promise->woken_early = true;
        });
    }
    const T& await_resume() const { return *m_state->value; }

private:
    struct State {
        std::optional<T> value;
        std::function<void()> wake;
    };
    explicit Async(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

} // namespace orv::engine
