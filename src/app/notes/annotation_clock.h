#pragma once

#include "app/state/services.h"

namespace orv::engine {
class Engine;
}

namespace orv::app::notes {

// Writes the notes being typed a second after their last unsaved key whatever screen is shown
// (AnnotationService::tick at every frame), and everything left when the app ends: a persistent
// component, created once at start-up.
void add_annotation_clock(engine::Engine& engine, Services& services);

} // namespace orv::app::notes
