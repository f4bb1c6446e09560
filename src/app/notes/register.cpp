#include "app/notes/notes_screen.h"
#include "app/screens.h"
#include "engine/engine.h"

namespace orv::app {

namespace {

// The book list's "Anotações" button: opens the notes screen, which returns to the book list.
class Notes_Opener final : public engine::Behaviour {
public:
    void awake() override
    {
        bind("open_Notes", [this](const engine::EventArg&) { Notes_Screen::open(engine(), scene().name()); });
    }
};

} // namespace

void register_notes_screens(const ScreenRegistrar& add)
{
    add("Notes", [](Services& services) { return std::make_unique<Notes_Screen>(services); });
    add("Notes_Opener", [](Services&) { return std::make_unique<Notes_Opener>(); });
}

} // namespace orv::app
