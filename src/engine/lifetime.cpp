#include "engine/lifetime.h"

namespace orv::engine {

// Out of line: GCC 12 takes the standard stop source's constructor, inlined into a function that
// holds a Lifetime as a local, for a read of uninitialised memory (-Wmaybe-uninitialized).
Lifetime::Lifetime() = default;

} // namespace orv::engine
