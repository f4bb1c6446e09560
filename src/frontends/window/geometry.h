#pragma once

#include "engine/widgets.h"

#include <algorithm>

namespace orv::frontends::window {

// The scenes are laid out on a 1080x1920 portrait canvas.
inline constexpr float canvas_width = 1080;
inline constexpr float canvas_height = 1920;

using engine::Rect;

inline bool contains(const Rect& r, float x, float y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

inline Rect intersect(const Rect& a, const Rect& b)
{
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return Rect{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// From canvas units to the pixels of the drawing target: the canvas is scaled to fit the target
// whole and centred, so a target of another shape shows bars on two sides (letterboxing).
struct CanvasTransform {
    float scale = 1;
    float offset_x = 0, offset_y = 0;

    static CanvasTransform fit(int target_width, int target_height)
    {
        CanvasTransform t;
        t.scale = std::min(static_cast<float>(target_width) / canvas_width,
                           static_cast<float>(target_height) / canvas_height);
        t.offset_x = (static_cast<float>(target_width) - canvas_width * t.scale) / 2;
        t.offset_y = (static_cast<float>(target_height) - canvas_height * t.scale) / 2;
        return t;
    }
    Rect to_pixels(const Rect& r) const
    {
        return Rect{offset_x + r.x * scale, offset_y + r.y * scale, r.w * scale, r.h * scale};
    }
    float to_canvas_x(float px) const { return (px - offset_x) / scale; }
    float to_canvas_y(float py) const { return (py - offset_y) / scale; }
};

} // namespace orv::frontends::window
