#include "app/screens.h"

namespace orv::app {

void register_reader_screens(const ScreenRegistrar& /*add*/) {}

} // namespace orv::app
