#include "engine/theme.h"

#include <array>

namespace orv::engine {

namespace {

struct Role {
    std::string_view name;
    Rgba light, dark, sepia;
};

// One line a role: its colour in the light, dark and sepia themes. Light is the app's own paper
// white; dark a deep blue-grey page with light text; sepia a warm paper with dark brown text. Text
// roles keep a contrast of at least 7:1 with the backgrounds they are set on (theme_test.cpp holds
// the pairs).
constexpr std::array<Role, 54> roles{{
    // What the scene files name.
    {"page", 0xf4f1eaff, 0x161c22ff, 0xf4ecd8ff},
    {"page_veil", 0xf4f1eae6, 0x161c22e6, 0xf4ecd8e6},
    {"surface", 0xffffffff, 0x1f272fff, 0xfbf6eaff},
    {"primary", 0x2f4858ff, 0x2d4a5eff, 0x5c4331ff},
    {"on_primary", 0xffffffff, 0xf2f6f8ff, 0xfbf6eaff},
    {"header_button", 0x426b80ff, 0x3e6179ff, 0x7d5f48ff},
    {"secondary", 0xeef1f2ff, 0x28333dff, 0xede2c8ff},
    {"accent_text", 0x2f4858ff, 0xa6cce3ff, 0x5c4331ff},
    {"text", 0x1f2d36ff, 0xe4e9edff, 0x3a2a1dff},
    {"text_muted", 0x5b6670ff, 0xa9b5bfff, 0x6d5645ff},
    {"divider", 0xd9d1c1ff, 0x2e3841ff, 0xdccdabff},
    {"card_border", 0xe2dbccff, 0x36424dff, 0xe0d2b2ff},
    {"warning", 0xfff3c4ff, 0x3a321cff, 0xf7e4a6ff},
    {"warning_border", 0xe0c66aff, 0x8c7536ff, 0xc7a24aff},
    {"scroll_track", 0x00000010, 0xffffff14, 0x3a2a1d14},
    {"scroll_thumb", 0x2f485880, 0xa6cce380, 0x5c433180},
    {"success_soft", 0xdff0d8ff, 0x1d3321ff, 0xe3ead0ff},
    {"on_success_soft", 0x2d6a2dff, 0xa6d9a3ff, 0x344f1eff},
    {"danger", 0xa23b2aff, 0xf0907eff, 0x9b3822ff},
    {"console", 0x1f2d36ff, 0x0d1115ff, 0x3a2a1dff},
    {"on_console", 0xe6ece8ff, 0xd5e3daff, 0xf4ecd8ff},
    {"splash", 0x1b3a5cff, 0x10233aff, 0x4b3527ff},
    {"on_splash", 0xc9d6e2ff, 0xc9d6e2ff, 0xf0e3c9ff},
    {"on_splash_muted", 0x8fa6bcff, 0x93a9beff, 0xcbb597ff},
    {"pdf_backdrop", 0x404040ff, 0x0e1215ff, 0x5b4b3fff},
    // Behind marked text: the reader's four highlights, and the verses a reference points at.
    {"highlight_yellow", 0xfbe7a1ff, 0x4d4320ff, 0xf1d98cff},
    {"highlight_green", 0xcfe8c4ff, 0x26432eff, 0xd6dfb0ff},
    {"highlight_blue", 0xc9def2ff, 0x23405cff, 0xcfdadbff},
    {"highlight_pink", 0xf3d1dfff, 0x4d2a3bff, 0xefcdc2ff},
    {"verse_mark", 0xe9e2d0ff, 0x26313bff, 0xe8dcbcff},
    // What the renderer draws of its own accord: around and under the scene, the parts of fields,
    // lists, scroll views and the PDF viewer, and the device's modals.
    {"letterbox", 0x101418ff, 0x0b0e11ff, 0x2a2018ff},
    {"canvas", 0xffffffff, 0x161c22ff, 0xf4ecd8ff},
    {"label_text", 0x222222ff, 0xe4e9edff, 0x3a2a1dff},
    {"picture_placeholder", 0xe4e0d8ff, 0x2a333bff, 0xe6d9bbff},
    {"focus_ring", 0xf2a541ff, 0xf2a541ff, 0xb5541cff},
    {"field", 0xffffffff, 0x1f272fff, 0xfbf6eaff},
    {"field_border", 0xb8b2a6ff, 0x4a5863ff, 0xbfae8cff},
    {"field_border_active", 0x2f4858ff, 0xa6cce3ff, 0x5c4331ff},
    {"field_hint", 0x8a8a8aff, 0x8c99a4ff, 0x7a6550ff},
    {"selection", 0xb7d3eaff, 0x2f4a60ff, 0xe3cf9eff},
    {"option_highlight", 0xdde7eeff, 0x2c3c4aff, 0xeadfc3ff},
    {"slider_track", 0xd9d4c7ff, 0x33404bff, 0xddd0b0ff},
    {"scrollbar_track", 0x0000001a, 0xffffff1a, 0x3a2a1d1a},
    {"scrollbar_thumb", 0x2f4858b3, 0xa6cce3b3, 0x5c4331b3},
    {"pdf_surround", 0x525659ff, 0x2a2e31ff, 0x6b5a4cff},
    {"pdf_bar", 0x2f4858f0, 0x22303bf0, 0x5c4331f0},
    {"dim", 0x00000080, 0x000000a0, 0x2a201880},
    {"card", 0xffffffff, 0x232c35ff, 0xfbf6eaff},
    {"card_message", 0x3a3a3aff, 0xc3ccd3ff, 0x5a4535ff},
    {"card_button", 0xe4e0d8ff, 0x323e49ff, 0xede2c8ff},
    {"banner", 0xe9e4d8ff, 0x1c242bff, 0xebe0c6ff},
    {"press_shade", 0x00000024, 0xffffff24, 0x3a2a1d24}, // over a transparent button being pressed
    {"hover_shade", 0x00000010, 0xffffff12, 0x3a2a1d10}, // … and one under the pointer
    {"shadow", 0x00000030, 0x00000080, 0x3a2a1d30},      // the soft edge under a dropdown's list
}};

constexpr auto role_names = [] {
    std::array<std::string_view, roles.size()> names{};
    for (std::size_t i = 0; i < roles.size(); ++i)
        names[i] = roles[i].name;
    return names;
}();

const Role* find(std::string_view name)
{
    for (const Role& r : roles)
        if (r.name == name)
            return &r;
    return nullptr;
}

} // namespace

const char* to_string(Theme theme)
{
    switch (theme) {
    case Theme::Light: return "light";
    case Theme::Dark: return "dark";
    case Theme::Sepia: return "sepia";
    }
    return "light";
}

std::optional<Theme> theme_named(std::string_view name)
{
    for (Theme t : {Theme::Light, Theme::Dark, Theme::Sepia})
        if (name == to_string(t))
            return t;
    return std::nullopt;
}

Theme next_theme(Theme theme)
{
    switch (theme) {
    case Theme::Light: return Theme::Dark;
    case Theme::Dark: return Theme::Sepia;
    case Theme::Sepia: return Theme::Light;
    }
    return Theme::Light;
}

std::span<const std::string_view> colour_roles() { return role_names; }

bool is_colour_role(std::string_view role) { return find(role) != nullptr; }

std::optional<Rgba> theme_colour(Theme theme, std::string_view role)
{
    const Role* r = find(role);
    if (!r)
        return std::nullopt;
    switch (theme) {
    case Theme::Light: return r->light;
    case Theme::Dark: return r->dark;
    case Theme::Sepia: return r->sepia;
    }
    return r->light;
}

} // namespace orv::engine
