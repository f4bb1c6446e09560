// Reads the input as a window.json. A scale the window accepts must lie within the text-scale
// bounds, and saving it must give a text that reads back as the very same scale.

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
    const auto scale = window::parse_text_scale(input);
    if (!scale) {
        check(!scale.error().empty(), "a refusal without a reason", input);
        return 0;
    }
    check(*scale >= orv::engine::min_text_scale && *scale <= orv::engine::max_text_scale, "accepted a scale out of bounds",
          input);
    const std::string saved = window::text_scale_text(*scale);
    const auto again = window::parse_text_scale(saved);
    check(again.ok(), "a saved scale does not read back", saved);
    check(*again == *scale, "a saved scale reads back as another", saved);
    return 0;
}
