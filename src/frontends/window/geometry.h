#pragma once

#include "engine/widgets.h"

#include <algorithm>

namespace orv::frontends::window {

using engine::Rect;

inline bool contains(const Rect& r, float x, float y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

inline Rect intersect(const Rect& a, const Rect& b)
{
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return Rect{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// From the engine's logical pixels (its canvas, the size of the window but never narrower than
// 360 nor lower than 480) to the pixels of the drawing target: `scale` is the pixel ratio (2 on a
// high-density screen), and the offsets, in target pixels, move the canvas when the window is
// smaller than it and the user has scrolled it. Nothing is letterboxed: the canvas is the window.
struct CanvasTransform {
    float scale = 1;
    float offset_x = 0, offset_y = 0;

    // `scroll_x`, `scroll_y`: logical pixels of the canvas scrolled out at the left and the top.
    static CanvasTransform at(float ratio, float scroll_x = 0, float scroll_y = 0)
    {
        CanvasTransform t;
        t.scale = ratio > 0 ? ratio : 1;
        t.offset_x = -scroll_x * t.scale;
        t.offset_y = -scroll_y * t.scale;
        return t;
    }
    Rect to_pixels(const Rect& r) const
    {
        return Rect{offset_x + r.x * scale, offset_y + r.y * scale, r.w * scale, r.h * scale};
    }
    float to_canvas_x(float px) const { return (px - offset_x) / scale; }
    float to_canvas_y(float py) const { return (py - offset_y) / scale; }
    // The part of the canvas a target of this many pixels shows.
    Rect shown(int target_width, int target_height) const
    {
        return Rect{to_canvas_x(0), to_canvas_y(0), static_cast<float>(target_width) / scale,
                    static_cast<float>(target_height) / scale};
    }
};

} // namespace orv::frontends::window
