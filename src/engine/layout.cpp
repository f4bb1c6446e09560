#include "engine/layout.h"

#include "engine/scene.h"

#include <algorithm>
#include <cmath>

namespace orv::engine {

namespace {

std::optional<Rect> intersect(const std::optional<Rect>& a, const Rect& b)
{
    if (!a)
        return std::nullopt;
    const float x0 = std::max(a->x, b.x), y0 = std::max(a->y, b.y);
    const float x1 = std::min(a->x + a->w, b.x + b.w), y1 = std::min(a->y + a->h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool style_flag(const nlohmann::json& style, const char* key)
{
    auto it = style.find(key);
    return it != style.end() && it->is_boolean() && it->get<bool>();
}

bool is_scroll_view(const Widget& w)
{
    auto it = w.style.find("scroll");
    return it != w.style.end() && it->is_string() && it->get_ref<const std::string&>() == "vertical";
}

bool is_text(const Widget& w) { return w.type() == WidgetType::Label || w.type() == WidgetType::RichLabel; }

} // namespace

TextStyle text_style_of(const Widget& widget, float text_scale)
{
    TextStyle style;
    float size = default_font_size;
    if (auto it = widget.style.find("font_size"); it != widget.style.end() && it->is_number()) {
        const double v = it->get<double>();
        if (std::isfinite(v) && v > 0)
            size = static_cast<float>(std::min(v, 10000.0));
    }
    style.size = size * text_scale;
    style.bold = style_flag(widget.style, "bold");
    style.italic = style_flag(widget.style, "italic");
    if (auto it = widget.style.find("wrap"); it != widget.style.end() && it->is_boolean())
        style.wrap = it->get<bool>();
    return style;
}

// One pass over a scene: widgets are placed from the roots down, each inside its parent.
class Layout::Pass {
public:
    Pass(Layout& layout, Scene& scene, const LayoutInput& input) : m_layout(layout), m_scene(scene), m_input(input) {}

    void run()
    {
        for (const auto& w : m_scene.widgets())
            if (!w->parent())
                place(*w, m_input.canvas.x, m_input.canvas.y, m_input.canvas, 0);
    }

private:
    // The text of a label as runs: a rich label's parsed markup, a plain label's text as one run.
    std::span<const TextRun> runs_of(const Label& label)
    {
        if (label.type() == WidgetType::RichLabel)
            return static_cast<const RichLabel&>(label).runs();
        m_plain.assign(1, TextRun{});
        m_plain.front().text = label.text();
        return m_plain;
    }

    TextMetrics measure(const Label& label, float width)
    {
        const TextStyle style = text_style_of(label, m_input.text_scale);
        std::vector<Cached>& slots = m_layout.m_texts[&label];
        if (m_layout.m_caching)
            for (const Cached& c : slots)
                if (c.revision == label.revision() && c.width == width && c.style == style)
                    return c.metrics;
        ++m_layout.m_measure_calls;
        const TextMetrics metrics = m_input.measurer->measure(runs_of(label), style, width);
        // A few widths per text: its box, and its natural width when a stack asks for it.
        constexpr std::size_t kept = 4;
        if (slots.size() >= kept)
            slots.erase(slots.begin());
        slots.push_back(Cached{label.revision(), width, style, metrics});
        return metrics;
    }

    // The height a widget takes: its rectangle's, or its text's for a label that fits its text.
    float height_of(const Widget& w)
    {
        if (m_input.measurer && is_text(w) && style_flag(w.style, "fit_height"))
            return measure(static_cast<const Label&>(w), w.rect.w).height;
        return w.rect.h;
    }

    void hide(Widget& w)
    {
        Geometry g = w.m_geometry;
        g.visible.reset();
        set_geometry(w, g);
        for (Widget* child : w.m_children)
            hide(*child);
    }

    void set_geometry(Widget& w, const Geometry& g)
    {
        if (!(w.m_geometry == g)) {
            w.m_geometry = g;
            w.changed();
        }
    }

    void set_scroll(Widget& w, const std::optional<ScrollState>& s)
    {
        if (w.m_scroll != s) {
            w.m_scroll = s;
            w.changed();
        }
    }

    void place(Widget& w, float ox, float oy, const std::optional<Rect>& clip, int layer)
    {
        if (!w.active_self()) {
            hide(w);
            return;
        }
        Geometry g;
        g.frame = Rect{ox + w.rect.x, oy + w.rect.y, w.rect.w, height_of(w)};
        g.layer = layer + (w.modal() ? 1 : 0);
        g.visible = intersect(clip, g.frame);
        set_geometry(w, g);

        std::optional<Rect> child_clip = clip;
        float cx = g.frame.x, cy = g.frame.y;
        Widget* bar = nullptr;
        if (is_scroll_view(w)) {
            ScrollState s;
            if (auto it = w.style.find("scrollbar"); it != w.style.end() && it->is_string())
                bar = m_scene.find_as<Scrollbar>(it->get_ref<const std::string&>());
            for (const Widget* child : w.m_children)
                if (child->active_self() && child != bar)
                    s.content = std::max(s.content, child->rect.y + height_of(*child));
            s.viewport = g.frame;
            s.max_offset = std::max(0.0f, s.content - g.frame.h);
            if (bar)
                s.offset = static_cast<float>(1.0 - static_cast<Scrollbar*>(bar)->value()) * s.max_offset;
            else
                s.offset = w.m_scroll ? std::clamp(w.m_scroll->offset, 0.0f, s.max_offset) : 0;
            set_scroll(w, s);
            child_clip = intersect(clip, g.frame);
            cy -= s.offset;
        } else {
            set_scroll(w, std::nullopt);
            if (style_flag(w.style, "clip"))
                child_clip = intersect(clip, g.frame);
        }
        for (Widget* child : w.m_children) {
            // The scrollbar of a scroll view stays put while its content moves.
            if (child == bar)
                place(*child, g.frame.x, g.frame.y, child_clip, g.layer);
            else
                place(*child, cx, cy, child_clip, g.layer);
        }
    }

    Layout& m_layout;
    Scene& m_scene;
    const LayoutInput& m_input;
    std::vector<TextRun> m_plain;
};

void Layout::run(Scene& scene, const LayoutInput& input)
{
    if (m_scene != &scene || m_measurer != input.measurer) {
        forget();
        m_scene = &scene;
        m_measurer = input.measurer;
    }
    Pass(*this, scene, input).run();
}

void Layout::forget()
{
    m_texts.clear();
    m_scene = nullptr;
    m_measurer = nullptr;
}

} // namespace orv::engine
