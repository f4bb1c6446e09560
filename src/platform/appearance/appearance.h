#pragma once

#include <cstdint>
#include <functional>

namespace orv::platform {

// The colour scheme the desktop asks applications for.
enum class ColourScheme { NoPreference, Dark, Light };

const char* to_string(ColourScheme scheme);

// The desktop portal's number for it: 1 prefers dark, 2 prefers light, 0 (and anything it may add
// later) no preference.
ColourScheme colour_scheme_of(std::uint32_t portal_value);

// The desktop's appearance preferences as the app hears them.
class Appearance {
public:
    virtual ~Appearance() = default;

    // Starts listening, once: `changed` runs on the main thread (during a drain of the engine's
    // queue) with the preference as first read, then again whenever the desktop changes it. A
    // desktop that cannot be asked gives NoPreference once and nothing after. Nothing runs once
    // the service is destroyed.
    virtual void watch(std::function<void(ColourScheme)> changed) = 0;
};

} // namespace orv::platform
