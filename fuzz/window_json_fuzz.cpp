// Reads the input as a window.json. A scale the window accepts must lie within the text-scale
// bounds, and saving the settings must give a text that reads back as the very same settings.

#include "engine/layout.h"
#include "frontends/window/text_scale.h"
#include "fuzz/check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace window = orv::frontends::window;
    using orv::fuzz::check;
    const std::string_view input = orv::fuzz::text_of(data, size);
    const auto settings = window::parse_window_settings(input);
    if (!settings) {
        check(!settings.error().empty(), "a refusal without a reason", input);
        return 0;
    }
    check(settings->text_scale >= orv::engine::min_text_scale && settings->text_scale <= orv::engine::max_text_scale,
          "accepted a scale out of bounds", input);
    const std::string saved = window::window_settings_text(*settings);
    const auto again = window::parse_window_settings(saved);
    check(again.ok(), "saved settings do not read back", saved);
    check(*again == *settings, "saved settings read back as others", saved);
    return 0;
}
