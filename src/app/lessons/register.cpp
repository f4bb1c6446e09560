/*
 * Registers the lesson list screen under its name, with a factory taking the services.
 */
#include "app/lessons/lessons_list.h"
#include "app/screens.h"

namespace orv::app {

void register_lesson_screens(const ScreenRegistrar& add)
{
    add("Lessons_List_scripts", [](Services& services) { return std::make_unique<Lessons_List_scripts>(services); });
}

} // namespace orv::app
