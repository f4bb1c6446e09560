/*
 * Gives a behaviour its links to the engine and the scene, its handler lookup and its errors. Both
 * links are null until the engine sets them, which it does before awake(), so a constructor cannot
 * use engine(), scene() or widget().
 */
#include "engine/behaviour.h"

#include "engine/engine.h"
#include "engine/scene.h"

namespace orv::engine {

Behaviour::~Behaviour() = default;

const Behaviour::Handler* Behaviour::handler(std::string_view name) const
{
    auto it = m_handlers.find(std::string(name));
    return it == m_handlers.end() ? nullptr : &it->second;
}

Culprit Behaviour::culprit(std::string_view step) const
{
    // Holds views into the type and scene names, so it must not outlive either.
    return Culprit{m_type, m_scene ? std::string_view(m_scene->name()) : std::string_view(), step};
}

Engine& Behaviour::engine() const
{
    if (!m_engine)
        throw std::logic_error("behaviour '" + m_type + "' is not attached to an engine");
    return *m_engine;
}

Scene& Behaviour::scene() const
{
    if (!m_scene)
        throw std::logic_error("behaviour '" + m_type + "' lives outside any scene");
    return *m_scene;
}

Widget* Behaviour::find_widget(std::string_view name) const { return m_scene ? m_scene->find(name) : nullptr; }

void Behaviour::missing(std::string_view name, std::string_view wanted) const
{
    // An empty `wanted` means that the name was not found; otherwise the widget exists but the
    // cast to the requested type failed.
    std::string text = "scene '" + (m_scene ? m_scene->name() : std::string("(none)")) + "' has no widget '" +
                       std::string(name) + "'";
    if (!wanted.empty())
        text = "widget '" + std::string(name) + "' of scene '" + (m_scene ? m_scene->name() : std::string()) +
               "' is " + std::string(wanted);
    throw MissingWidget(text + " (needed by " + m_type + ")");
}

void Behaviour::start_routine(Routine routine) { engine().scheduler().adopt(std::move(routine), this); }

} // namespace orv::engine
