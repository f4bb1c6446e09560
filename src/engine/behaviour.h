#pragma once

#include "engine/catch_point.h"
#include "engine/event.h"
#include "engine/keys.h"
#include "engine/lifetime.h"
#include "engine/routine.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace orv::engine {

class Engine;
class Scene;
class Widget;

// Thrown by Behaviour::widget() when the scene lacks a widget a behaviour needs.
class MissingWidget : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A screen controller or component. Its lifecycle, in order:
//
//   awake()                 right after the behaviour and its scene's widgets were created.
//                           Look widgets up and register handlers here. Other behaviours of the
//                           scene may not have awoken yet.
//   start()                 once, at the frame's start step, before the first update().
//   update()                every frame, in scene order, only after set_process(true).
//   on_application_focus()  whenever the app gains or loses focus (persistent ones too).
//   on_key()                between frames, for a key press the front end did not use itself;
//                           scene behaviours in scene order, then persistent ones, until one
//                           takes it.
//   on_destroy()            when the scene is replaced (never for persistent behaviours until the
//                           engine ends). Its routines are stopped right after it returns.
//   (destroyed)             once every behaviour of its scene had its on_destroy(); from then on
//                           the callbacks it wrapped with guard() do nothing.
//
// Everything here runs on the main thread. A behaviour may touch its scene's widgets and the app
// state in every callback; worker threads reach it only through the main-thread queue.
class Behaviour {
public:
    using Handler = std::function<void(const EventArg&)>;

    virtual ~Behaviour();
    Behaviour() = default;
    Behaviour(const Behaviour&) = delete;
    Behaviour& operator=(const Behaviour&) = delete;

    virtual void awake() {}
    virtual void start() {}
    virtual void update() {}
    virtual void on_application_focus(bool /*focused*/) {}
    // Returns whether the key was taken; one taken goes to no other behaviour.
    virtual bool on_key(const KeyChord& /*key*/) { return false; }
    // A press on a link of a rich label (rich_text.h: TextRun::link), with its target; offered
    // as on_key is, until one takes it.
    virtual bool on_link(std::string_view /*target*/) { return false; }
    virtual void on_destroy() {}

    // The name the scene file used to create it ("Book_List").
    const std::string& type_name() const { return m_type; }
    bool processing() const { return m_process; }
    bool started() const { return m_started; }

    // The handler registered under `name`, or null.
    const Handler* handler(std::string_view name) const;

    // Names this behaviour, its scene and `step` for the engine's catch point; valid while the
    // behaviour lives.
    Culprit culprit(std::string_view step) const;

protected:
    Engine& engine() const;
    // The scene this behaviour lives in; persistent behaviours have none and must not ask.
    Scene& scene() const;

    // Looks a widget of the scene up by name and type; throws MissingWidget naming it.
    template <class W>
    W& widget(std::string_view name) const;

    // Hands a routine (already started, see Routine) to the engine; it is owned by this behaviour.
    void start_routine(Routine routine);

    void bind(std::string name, Handler handler) { m_handlers[std::move(name)] = std::move(handler); }
    void set_process(bool on) { m_process = on; }

    // Wraps a callback so that it does nothing once this behaviour is destroyed. Used for platform
    // callbacks (downloads, reads) whose answer may outlive the screen that asked; call the wrapper
    // on the main thread (see Lifetime).
    template <class F>
    auto guard(F fn) const
    {
        return m_lifetime.guard(std::move(fn));
    }

private:
    friend class Engine;
    Widget* find_widget(std::string_view name) const;
    [[noreturn]] void missing(std::string_view name, std::string_view wanted) const;

    Engine* m_engine = nullptr;
    Scene* m_scene = nullptr;
    std::string m_type;
    bool m_started = false;
    bool m_process = false;
    std::unordered_map<std::string, Handler> m_handlers;
    // Last, so that it ends before the other members go.
    Lifetime m_lifetime;
};

template <class W>
W& Behaviour::widget(std::string_view name) const
{
    Widget* w = find_widget(name);
    if (!w)
        missing(name, "");
    auto* typed = dynamic_cast<W*>(w);
    if (!typed)
        missing(name, "of another type");
    return *typed;
}

} // namespace orv::engine
