#pragma once

#include <stop_token>
#include <utility>

namespace orv::engine {

// The one way to tell, in a callback that may outlive its owner, that the owner is gone. The owner
// holds a Lifetime; it hands out tokens, small copyable handles that answer whether the owner
// still lives, and guarded callbacks, which do nothing once it is gone. The lifetime ends when it
// is destroyed, or earlier with end(), and never comes back.
//
// An owner declares its Lifetime as its last member, so that it ends before the other members go;
// one that must stop its workers before it tears down (a pool that joins them) calls end() first.
//
// Threads: end(), alive() and the tokens' checks are safe from any thread at once. A check only
// says the owner was alive a moment ago, though, unless it runs on the owner's own thread: so a
// callback that uses its owner runs on the owner's thread (for the main thread, through the
// main-thread queue), where the owner cannot end between the check and the call. A worker may
// check a token to give up early.
class Lifetime {
public:
    // A weak handle on a lifetime. Copies share its fate; a default token was never alive.
    class Token {
    public:
        Token() = default;

        bool alive() const noexcept { return m_token.stop_possible() && !m_token.stop_requested(); }
        explicit operator bool() const noexcept { return alive(); }

        // The lifetime's end as a standard stop token: for calls that take one (a transfer's
        // cancel) and for std::stop_callback wake-ups, which run on the thread that ends it.
        const std::stop_token& stop_token() const noexcept { return m_token; }

    private:
        friend class Lifetime;
        explicit Token(std::stop_token token) : m_token(std::move(token)) {}
        std::stop_token m_token;
    };

    Lifetime();
    ~Lifetime() { end(); }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    bool alive() const noexcept { return !m_source.stop_requested(); }
    Token token() const noexcept { return Token(m_source.get_token()); }

    // Ends the lifetime now; the stop callbacks registered on its tokens run before it returns.
    // Ending it again does nothing.
    void end() noexcept { m_source.request_stop(); }

    // Wraps a callback so that it does nothing once this lifetime has ended. The wrapper takes
    // any arguments `fn` takes and is copyable when `fn` is; copies share the lifetime's fate.
    template <class F>
    auto guard(F fn) const
    {
        return [token = token(), fn = std::move(fn)](auto&&... args) mutable {
            if (token.alive())
                fn(std::forward<decltype(args)>(args)...);
        };
    }

private:
    std::stop_source m_source;
};

} // namespace orv::engine
