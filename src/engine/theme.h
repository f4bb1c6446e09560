#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orv::engine {

// Colours are 0xRRGGBBAA.
using Rgba = std::uint32_t;

enum class Theme : std::uint8_t { Light, Dark, Sepia };

const char* to_string(Theme theme);
// "light", "dark" or "sepia"; nullopt for anything else.
std::optional<Theme> theme_named(std::string_view name);
// Light, then dark, then sepia, then light again (Ctrl+T).
Theme next_theme(Theme theme);

// Scene files never name a colour: they name a role ("page", "surface", "primary", "text" …),
// and each theme gives every role its colour. These are the roles, in no particular order.
std::span<const std::string_view> colour_roles();
bool is_colour_role(std::string_view role);
// The colour of `role` in `theme`; nullopt for a name that is no role.
std::optional<Rgba> theme_colour(Theme theme, std::string_view role);

} // namespace orv::engine
