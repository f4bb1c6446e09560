/*
 * Maps the portal's number to a scheme and a scheme to a static text that is never null; both
 * treat values they do not know as no preference.
 */
#include "platform/appearance/appearance.h"

namespace orv::platform {

const char* to_string(ColourScheme scheme)
{
    switch (scheme) {
    case ColourScheme::Dark: return "dark";
    case ColourScheme::Light: return "light";
    case ColourScheme::NoPreference: break;
    }
    return "no preference";
}

ColourScheme colour_scheme_of(std::uint32_t portal_value)
{
    switch (portal_value) {
    case 1: return ColourScheme::Dark;
    case 2: return ColourScheme::Light;
    default: return ColourScheme::NoPreference;
    }
}

} // namespace orv::platform
