#pragma once

#include "engine/theme.h"
#include "engine/widgets.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace orv::frontends::window {

enum class Align { Left, Center, Right };
enum class VAlign { Top, Middle, Bottom };
enum class ScrollDirection { None, Vertical };
enum class ImageFit { Fill, Contain, Cover };

using engine::Rgba;

// The style keys a scene file may give a widget, read once per widget and kept by the renderer.
// Every key is optional; a key of the wrong kind, or one the window does not know, is ignored
// (the scene loader has already checked that each value is a text, a number or true/false).
//
//   background  colour role (theme.h)     fill of the widget's rectangle (any widget)
//   border      colour role               a 2-pixel outline
//   radius      number                    rounded corners, canvas pixels
//   color       colour role               text colour (labels, captions, input text)
//   font_size   number                    canvas pixels (default 32)
//   bold, italic  true/false
//   align       "left" | "center" | "right"        (default left; buttons centre their caption)
//   valign      "top" | "middle" | "bottom"        (default middle; top when fit_height)
//   wrap        true/false                (default true: long text wraps at the rectangle's width)
//   fit_height  true/false                the label grows to the height of its text; in a scroll
//                                         view this makes the content taller than the viewport
//   selectable  true/false                a label whose text the user may select and copy
//                                         (read by the engine: Ctrl+A, Ctrl+C)
//   transparent true/false                a button that draws nothing but its focus ring, over
//                                         content drawn by its siblings or children
//   scroll      "vertical"                an object whose children scroll inside its rectangle;
//                                         the content height is the lowest child's bottom edge
//   scrollbar   text                      the name of the scrollbar widget that shows and sets
//                                         this scroll view's position (1 = top)
//   clip        true/false                children are clipped to the rectangle (scroll views
//                                         always clip)
//   fit         "fill" | "contain" | "cover"       how a raw image fills its rectangle (fill)
//   placeholder text                      an empty input field's hint
//   direction   "bottom_to_top"           a scrollbar's sense (the only one the screens use)
struct WidgetStyle {
    std::optional<Rgba> background;
    std::optional<Rgba> border;
    float radius = 0;
    std::optional<Rgba> color;
    float font_size = 32;
    bool bold = false;
    bool italic = false;
    std::optional<Align> align;
    std::optional<VAlign> valign;
    bool wrap = true;
    bool fit_height = false;
    bool transparent = false;
    ScrollDirection scroll = ScrollDirection::None;
    std::string scrollbar;
    bool clip = false;
    ImageFit fit = ImageFit::Fill;
    std::string placeholder;
};

// Reads a widget's style object, its colour roles in `theme` (a "#rrggbb" text is taken as it is);
// never throws.
WidgetStyle parse_style(const nlohmann::json& style, engine::Theme theme = engine::Theme::Light);

// "#rgb", "#rrggbb" or "#rrggbbaa"; nullopt for anything else.
std::optional<Rgba> parse_colour(const std::string& text);

} // namespace orv::frontends::window
