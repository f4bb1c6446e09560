#pragma once

#include "engine/result.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace orv::engine {

// Who was running when an exception was thrown: the behaviour's type, the scene it lives in and
// the step ("update", a handler's name, "routine"). Work that belongs to no behaviour (a scene
// load, a main-thread continuation) leaves the behaviour empty and names itself in `step`. Views
// only, so building one per callback costs nothing.
struct Culprit {
    std::string_view behaviour;
    std::string_view scene;
    std::string_view step;

    // "Book_List.update in scene 'Book_List'", "Notification_Services_Bexolan.start (persistent)",
    // or the step alone.
    std::string describe() const;
};

// The engine's one catch point. Everything the frame loop calls into app code for (behaviour
// callbacks, handlers, routine steps, continuations, the deferred scene load, device reports)
// runs through contain(), so that a failure is logged once, as an exception line naming its
// culprit, and the loop carries on. No exception crosses it.
//
// Must be called from inside a catch block: logs the exception being handled and returns it as a
// failure. A widget a behaviour lacks (MissingWidget) comes back as a NotFound error, so callers
// can tell a broken scene from a failing screen without reading the text.
Error contain_current(const Culprit& culprit) noexcept;

// Runs `work`; a failure is logged and returned, never thrown.
template <class F>
Status contain(const Culprit& culprit, F&& work) noexcept
{
    try {
        std::forward<F>(work)();
        return {};
    } catch (...) {
        return contain_current(culprit);
    }
}

} // namespace orv::engine
