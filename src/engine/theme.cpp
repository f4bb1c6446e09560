#include "engine/theme.h"

#include <array>

namespace orv::engine {

namespace {

struct Role {
    std::string_view name;
    Rgba light, dark, sepia;
};

// One line a role: its colour in the light, dark and sepia themes.
constexpr std::array<Role, 25> roles{{
    {"page", 0xf4f1eaff, 0xf4f1eaff, 0xf4f1eaff},
    {"page_veil", 0xf4f1eae6, 0xf4f1eae6, 0xf4f1eae6},
    {"surface", 0xffffffff, 0xffffffff, 0xffffffff},
    {"primary", 0x2f4858ff, 0x2f4858ff, 0x2f4858ff},
    {"on_primary", 0xffffffff, 0xffffffff, 0xffffffff},
    {"header_button", 0x426b80ff, 0x426b80ff, 0x426b80ff},
    {"secondary", 0xeef1f2ff, 0xeef1f2ff, 0xeef1f2ff},
    {"accent_text", 0x2f4858ff, 0x2f4858ff, 0x2f4858ff},
    {"text", 0x1f2d36ff, 0x1f2d36ff, 0x1f2d36ff},
    {"text_muted", 0x5b6670ff, 0x5b6670ff, 0x5b6670ff},
    {"divider", 0xd9d1c1ff, 0xd9d1c1ff, 0xd9d1c1ff},
    {"card_border", 0xe2dbccff, 0xe2dbccff, 0xe2dbccff},
    {"warning", 0xfff3c4ff, 0xfff3c4ff, 0xfff3c4ff},
    {"warning_border", 0xe0c66aff, 0xe0c66aff, 0xe0c66aff},
    {"scroll_track", 0x00000010, 0x00000010, 0x00000010},
    {"scroll_thumb", 0x2f485880, 0x2f485880, 0x2f485880},
    {"success_soft", 0xdff0d8ff, 0xdff0d8ff, 0xdff0d8ff},
    {"on_success_soft", 0x2d6a2dff, 0x2d6a2dff, 0x2d6a2dff},
    {"danger", 0xa23b2aff, 0xa23b2aff, 0xa23b2aff},
    {"console", 0x1f2d36ff, 0x1f2d36ff, 0x1f2d36ff},
    {"on_console", 0xe6ece8ff, 0xe6ece8ff, 0xe6ece8ff},
    {"splash", 0x1b3a5cff, 0x1b3a5cff, 0x1b3a5cff},
    {"on_splash", 0xc9d6e2ff, 0xc9d6e2ff, 0xc9d6e2ff},
    {"on_splash_muted", 0x8fa6bcff, 0x8fa6bcff, 0x8fa6bcff},
    {"pdf_backdrop", 0x404040ff, 0x404040ff, 0x404040ff},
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
