#pragma once

#include "engine/text_measure.h"
#include "engine/widgets.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orv::engine {

class Scene;

inline constexpr float min_text_scale = 0.8f, max_text_scale = 2.0f;
// The canvas is the window, but never narrower or shorter than this: a smaller window scrolls.
inline constexpr float min_canvas_width = 360, min_canvas_height = 480;
// The logical window size until a front end says otherwise (headless runs keep it).
inline constexpr float default_viewport_width = 540, default_viewport_height = 960;
// The font size of a text whose style names none, in logical px before the text scale.
inline constexpr float default_font_size = 32;

// What a layout pass depends on besides the scene.
struct LayoutInput {
    Rect canvas;
    float text_scale = 1;
    TextMeasurer* measurer = nullptr; // null: texts take no room of their own
};

// How a widget's text is set: its style's font size times the text scale, its faces and wrap.
TextStyle text_style_of(const Widget& widget, float text_scale);

// Places every widget of a scene (Widget::geometry, Widget::scroll_state). Keeps what it measured
// per widget, keyed by the text's revision, the width and the style, so that a pass over a scene
// whose texts did not change measures nothing. Main thread only; never throws but for memory.
class Layout {
public:
    void run(Scene& scene, const LayoutInput& input);
    // Drops what was measured (a new scene, or a measurer that measures differently).
    void forget();
    // How many times the measurer was asked, since the start; tests and benchmarks read it.
    std::uint64_t measure_calls() const { return m_measure_calls; }
    // Set to false to measure every text afresh on every pass (the benchmark's baseline).
    void set_caching(bool on) { m_caching = on; }

    struct Cached {
        std::uint64_t revision = 0; // of a label's text
        std::string text;           // a caption, which has no revision
        float width = 0;
        TextStyle style;
        TextMetrics metrics;
    };

private:
    class Pass;
    friend class Pass;
    std::unordered_map<const Widget*, std::vector<Cached>> m_texts;
    const Scene* m_scene = nullptr;
    const TextMeasurer* m_measurer = nullptr;
    std::uint64_t m_measure_calls = 0;
    bool m_caching = true;
};

} // namespace orv::engine
