/*
 * Registers a factory under "KestrumSample" that builds a new screen on each call.
 */
#include "app/screens.h"
#include "app/sqlstore/kestrum_sample.h"

namespace orv::app {

void register_sqlstore_screens(const ScreenRegistrar& add)
{
    add("KestrumSample", [](Services& services) { return std::make_unique<Kestrum::KestrumSample>(services); });
}

} // namespace orv::app
