/*
 * Adds the factory that builds Lesson_Body_Content from the services under its screen name.
 */
#include "app/reader/lesson_body_content.h"
#include "app/screens.h"

namespace orv::app {

void register_reader_screens(const ScreenRegistrar& add)
{
    add("Lesson_Body_Content", [](Services& services) { return std::make_unique<Lesson_Body_Content>(services); });
}

} // namespace orv::app
