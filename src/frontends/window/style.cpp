/*
 * Turns a widget's JSON style object into a WidgetStyle. parse_style starts from the defaults and
 * overwrites a field only when its key holds a usable value, passing colours and numbers through
 * two small converters that answer nullopt for a wrong kind. Colours written with '#' are decoded
 * by parse_colour; other texts are looked up in the given theme. No state is kept between calls.
 */
#include "frontends/window/style.h"

#include "engine/hex.h"

namespace orv::frontends::window {

namespace {

// The '#' alone picks the route: a malformed "#12" gives nullopt and is never tried as a theme
// role.
std::optional<Rgba> colour_of(const nlohmann::json& value, engine::Theme theme)
{
    if (!value.is_string())
        return std::nullopt;
    // get_ref throws on a kind mismatch, so the string check has to come first.
    const auto& text = value.get_ref<const std::string&>();
    if (!text.empty() && text[0] == '#')
        return parse_colour(text);
    return engine::theme_colour(theme, text);
}

std::optional<float> number_of(const nlohmann::json& value)
{
    // Integers and fractions both pass; true and false do not count as numbers in this JSON
    // library.
    if (!value.is_number())
        return std::nullopt;
    return value.get<float>();
}

} // namespace

std::optional<Rgba> parse_colour(const std::string& text)
{
    if (text.empty() || text[0] != '#')
        return std::nullopt;
    const std::size_t digits = text.size() - 1;
    // At most eight digits of four bits each fill the 32 bits exactly, so no shift below loses a
    // digit.
    if (digits != 3 && digits != 6 && digits != 8)
        return std::nullopt;
    Rgba value = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const int d = engine::hex_digit(text[i]);
        if (d < 0)
            return std::nullopt;
        // A short form doubles each digit: #f80 is #ff8800.
        value = digits == 3 ? (value << 8) | static_cast<Rgba>(d * 17) : (value << 4) | static_cast<Rgba>(d);
    }
    // Red ends up in the top byte and alpha in the lowest. Without alpha digits the colour is
    // opaque: #f80 gives 0xff8800, then 0xff8800ff.
    return digits == 8 ? value : (value << 8) | 0xffu;
}

WidgetStyle parse_style(const nlohmann::json& style, engine::Theme theme)
{
    WidgetStyle s;
    if (!style.is_object())
        return s;
    for (const auto& [key, value] : style.items()) {
        if (key == "background") {
            s.background = colour_of(value, theme);
        } else if (key == "border") {
            s.border = colour_of(value, theme);
        } else if (key == "color") {
            s.color = colour_of(value, theme);
        } else if (key == "radius") {
            if (auto n = number_of(value); n && *n >= 0)
                s.radius = *n;
        } else if (key == "font_size") {
            // Zero is refused here, though a radius may be zero; a refused size leaves the default
            // of 32.
            if (auto n = number_of(value); n && *n > 0)
                s.font_size = *n;
        } else if (value.is_boolean()) {
            // From here the value's kind is tested before the key, so "bold": "yes" goes to the
            // text branch, matches nothing there and changes nothing.
            const bool b = value.get<bool>();
            if (key == "bold")
                s.bold = b;
            else if (key == "italic")
                s.italic = b;
            else if (key == "wrap")
                s.wrap = b;
            else if (key == "fit_height")
                s.fit_height = b;
            else if (key == "transparent")
                s.transparent = b;
            else if (key == "clip")
                s.clip = b;
        } else if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            if (key == "align") {
                // An unknown word leaves the optional empty, which a reader can tell apart from an
                // explicit "left".
                if (text == "left")
                    s.align = Align::Left;
                else if (text == "center")
                    s.align = Align::Center;
                else if (text == "right")
                    s.align = Align::Right;
            } else if (key == "valign") {
                if (text == "top")
                    s.valign = VAlign::Top;
                else if (text == "middle")
                    s.valign = VAlign::Middle;
                else if (text == "bottom")
                    s.valign = VAlign::Bottom;
            } else if (key == "scroll") {
                if (text == "vertical")
                    s.scroll = ScrollDirection::Vertical;
            } else if (key == "scrollbar") {
                s.scrollbar = text;
            } else if (key == "fit") {
                if (text == "fill")
                    s.fit = ImageFit::Fill;
                else if (text == "contain")
                    s.fit = ImageFit::Contain;
                else if (text == "cover")
                    s.fit = ImageFit::Cover;
            } else if (key == "placeholder") {
                s.placeholder = text;
            }
        }
    }
    return s;
}

} // namespace orv::frontends::window
