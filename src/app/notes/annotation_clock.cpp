#include "app/notes/annotation_clock.h"

#include "app/notes/annotation_service.h"
#include "engine/behaviour.h"
#include "engine/engine.h"

#include <memory>

namespace orv::app::notes {

namespace {

class Annotation_Clock final : public engine::Behaviour {
public:
    explicit Annotation_Clock(AnnotationService& notes) : m_notes(notes) {}
    void awake() override { set_process(true); }
    void update() override { m_notes.tick(engine().time()); }
    // Leaving the app (or losing the window to another) is when a draft must not wait.
    void on_application_focus(bool focused) override
    {
        if (!focused)
            m_notes.flush();
    }
    void on_destroy() override { m_notes.flush(); }

private:
    AnnotationService& m_notes;
};

} // namespace

void add_annotation_clock(engine::Engine& engine, Services& services)
{
    if (services.notes)
        engine.add_persistent(std::make_unique<Annotation_Clock>(*services.notes), "Annotation_Clock");
}

} // namespace orv::app::notes
