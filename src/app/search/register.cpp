/*
 * Registers a factory under "Search_Screen" that builds a new screen from the services.
 */
#include "app/screens.h"
#include "app/search/search_screen.h"

namespace orv::app {

void register_search_screens(const ScreenRegistrar& add)
{
    add("Search_Screen", [](Services& services) { return std::make_unique<search::Search_Screen>(services); });
}

} // namespace orv::app
