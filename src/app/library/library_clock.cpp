/*
 * Passes engine time to the book library on each update through a persistent component, which
 * drives its delayed retries.
 */
#include "app/library/library_clock.h"

#include "app/library/book_library.h"
#include "engine/behaviour.h"
#include "engine/engine.h"

#include <memory>

namespace orv::app::library {

namespace {

class Library_Clock final : public engine::Behaviour {
public:
    explicit Library_Clock(BookLibrary& library) : m_library(library) {}
    void awake() override { set_process(true); }
    void update() override { m_library.tick(engine().time()); }

private:
    // Not owned: the library must outlive this component.
    BookLibrary& m_library;
};

} // namespace

void add_library_clock(engine::Engine& engine, Services& services)
{
    // Without a library no component is added, so nothing ticks.
    if (services.library)
        engine.add_persistent(std::make_unique<Library_Clock>(*services.library), "Library_Clock");
}

} // namespace orv::app::library
