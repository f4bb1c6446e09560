#include "app/screens.h"

namespace orv::app {

void register_lesson_screens(const ScreenRegistrar& /*add*/) {}

} // namespace orv::app
