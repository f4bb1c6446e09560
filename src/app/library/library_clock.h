#pragma once

#include "app/state/services.h"

namespace orv::engine {
class Engine;
}

namespace orv::app::library {

// Starts the library's tries that are due whatever screen is shown (BookLibrary::tick at every
// frame): a persistent component, created once at start-up.
void add_library_clock(engine::Engine& engine, Services& services);

} // namespace orv::app::library
