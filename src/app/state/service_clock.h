#pragma once

#include "app/state/services.h"

namespace orv::engine {
class Engine;
}

namespace orv::app {

// The time of the app's own services, whatever screen is shown: at every frame the notes write
// what was typed a second after its last key and the library starts the tries that are due; when
// the window loses the focus or the app ends, the notes' drafts are written at once. A persistent
// component, created once at start-up.
void add_service_clock(engine::Engine& engine, Services& services);

} // namespace orv::app
