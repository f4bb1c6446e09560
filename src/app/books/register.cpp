#include "app/screens.h"

namespace orv::app {

void register_book_screens(const ScreenRegistrar& /*add*/) {}

} // namespace orv::app
