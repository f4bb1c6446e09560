/*
 * Turns the engine's frame, focus and shutdown callbacks into calls on the notes and the library.
 * The component switches its own processing on in awake(), without which update() would not run,
 * and passes the engine's time on. A service whose pointer is null is skipped.
 */
#include "app/state/service_clock.h"

#include "app/library/book_library.h"
#include "app/notes/annotation_service.h"
#include "engine/behaviour.h"
#include "engine/engine.h"

#include <memory>

namespace orv::app {

namespace {

class Service_Clock final : public engine::Behaviour {
public:
    explicit Service_Clock(Services& services) : m_services(services) {}
    void awake() override { set_process(true); }
    void update() override
    {
        if (m_services.notes)
            m_services.notes->tick(engine().time());
        if (m_services.library)
            m_services.library->tick(engine().time());
    }
    // Leaving the app (or losing the window to another) is when a draft must not wait.
    void on_application_focus(bool focused) override
    {
        if (!focused && m_services.notes)
            m_services.notes->flush();
    }
    // For a persistent behaviour this comes from the engine's destructor, so the notes must still
    // exist then.
    void on_destroy() override
    {
        if (m_services.notes)
            m_services.notes->flush();
    }

private:
    Services& m_services;
};

} // namespace

void add_service_clock(engine::Engine& engine, Services& services)
{
    engine.add_persistent(std::make_unique<Service_Clock>(services), "Service_Clock");
}

} // namespace orv::app
