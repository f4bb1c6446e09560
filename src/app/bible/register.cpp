/*
 * Registers the two Bible screens by name; each factory builds a new controller from the Services
 * passed when it runs.
 */
#include "app/bible/bible_reader.h"
#include "app/bible/capitulos_biblico.h"
#include "app/screens.h"

namespace orv::app {

void register_bible_screens(const ScreenRegistrar& add)
{
    add("Capitulos_Biblico", [](Services& services) { return std::make_unique<Kestrum::Capitulos_Biblico>(services); });
    add("Bible_reader", [](Services& services) { return std::make_unique<Kestrum::Bible_reader>(services); });
}

} // namespace orv::app
