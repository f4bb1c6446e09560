#include "engine/layout.h"

#include "engine/scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orv::engine {

namespace {

constexpr float unbounded = std::numeric_limits<float>::infinity();

std::optional<Rect> intersect(const std::optional<Rect>& a, const Rect& b)
{
    if (!a)
        return std::nullopt;
    const float x0 = std::max(a->x, b.x), y0 = std::max(a->y, b.y);
    const float x1 = std::min(a->x + a->w, b.x + b.w), y1 = std::min(a->y + a->h, b.y + b.h);
    if (!(x1 > x0) || !(y1 > y0))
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

float pad_left(const Widget& w) { return w.layout.padding[3]; }
float pad_top(const Widget& w) { return w.layout.padding[0]; }
float pad_x(const Widget& w) { return w.layout.padding[1] + w.layout.padding[3]; }
float pad_y(const Widget& w) { return w.layout.padding[0] + w.layout.padding[2]; }

// A child that takes part in its parent's stack: active, placed by the layout, not floating.
bool in_flow(const Widget& c, const Widget* skip)
{
    return c.active_self() && !c.layout.has_rect && !c.layout.floating && &c != skip;
}

using Kind = LayoutLength::Kind;

bool sized(const LayoutLength& l) { return l.kind == Kind::Fixed || l.kind == Kind::Content; }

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

// One pass over a scene: every widget's size is found from the top down (its parent's box, its
// own fields, and for "content" sizes what its text and children take), then it is placed and its
// children are placed inside it. What a widget's content takes at a width is kept for the pass,
// so stacks that ask for it while measuring and again while placing pay once.
class Layout::Pass {
public:
    Pass(Layout& layout, Scene& scene, const LayoutInput& input) : m_layout(layout), m_scene(scene), m_input(input) {}

    void run()
    {
        const Rect& canvas = m_input.canvas;
        for (const auto& w : m_scene.widgets()) {
            if (w->parent())
                continue;
            if (!w->active_self()) {
                hide(*w);
                continue;
            }
            arrange(*w, frame_in(*w, canvas, canvas), canvas, 0);
        }
    }

private:
    // ---- text ----

    std::span<const TextRun> runs_of(const Widget& w)
    {
        if (w.type() == WidgetType::RichLabel) {
            const std::vector<TextRun>& runs = static_cast<const RichLabel&>(w).runs();
            // A run's own size is before the text scale, like the widget's; the measurer gets
            // sizes with the scale applied.
            const bool sized_runs = std::any_of(runs.begin(), runs.end(), [](const TextRun& r) { return r.size.has_value(); });
            if (!sized_runs || m_input.text_scale == 1)
                return runs;
            m_plain = runs;
            for (TextRun& r : m_plain)
                if (r.size)
                    r.size = std::max(1, static_cast<int>(std::lround(static_cast<float>(*r.size) * m_input.text_scale)));
            return m_plain;
        }
        m_plain.assign(1, TextRun{});
        if (is_text(w))
            m_plain.front().text = static_cast<const Label&>(w).text();
        else if (w.type() == WidgetType::Button)
            m_plain.front().text = static_cast<const Button&>(w).caption();
        else
            m_plain.front().text = "Ag"; // one line of a field's text, whatever it holds
        return m_plain;
    }

    // Whether the widget sets a text of its own that takes room.
    bool has_text(const Widget& w) const
    {
        if (!m_input.measurer)
            return false;
        if (is_text(w))
            return !static_cast<const Label&>(w).text().empty();
        if (w.type() == WidgetType::Button)
            return !static_cast<const Button&>(w).caption().empty();
        return w.type() == WidgetType::InputField || w.type() == WidgetType::Dropdown;
    }

    TextMetrics measure(const Widget& w, float width)
    {
        const TextStyle style = text_style_of(w, m_input.text_scale);
        if (width != unbounded)
            width = std::max(width, 1.0f);
        else
            width = 0;
        const bool label = is_text(w);
        const std::uint64_t revision = label ? static_cast<const Label&>(w).revision() : 0;
        const std::string* caption = w.type() == WidgetType::Button ? &static_cast<const Button&>(w).caption() : nullptr;
        std::vector<Cached>& slots = m_layout.m_texts[&w];
        if (m_layout.m_caching)
            for (const Cached& c : slots)
                if (c.revision == revision && c.width == width && c.style == style && (!caption || c.text == *caption))
                    return c.metrics;
        ++m_layout.m_measure_calls;
        const TextMetrics metrics = m_input.measurer->measure(runs_of(w), style, width);
        // A few widths per text: its box, its natural width, and those of the last scale.
        constexpr std::size_t kept = 6;
        if (slots.size() >= kept)
            slots.erase(slots.begin());
        slots.push_back(Cached{revision, caption ? *caption : std::string(), width, style, metrics});
        return metrics;
    }

    // ---- sizes ----

    // The widest a widget may be: its max_width, in pixels or in characters of its own font.
    float cap_of(const Widget& w)
    {
        float cap = w.layout.max_width > 0 ? w.layout.max_width : unbounded;
        if (w.layout.max_width_ch > 0) {
            const TextStyle style = text_style_of(w, m_input.text_scale);
            const float ch = m_input.measurer ? m_input.measurer->char_width(style) : style.size / 2;
            cap = std::min(cap, w.layout.max_width_ch * ch);
        }
        return cap;
    }

    // The width a widget's content takes with no bound on it.
    float content_width(Widget& w)
    {
        if (auto it = m_widths.find(&w); it != m_widths.end())
            return it->second;
        float inner = 0;
        if (has_text(w))
            inner = measure(w, unbounded).width;
        const LayoutFields& s = w.layout;
        float flow = 0;
        int count = 0;
        for (Widget* c : w.m_children) {
            if (!c->active_self())
                continue;
            if (c->layout.has_rect) {
                inner = std::max(inner, c->rect.x + c->rect.w - pad_left(w));
                continue;
            }
            const float cw = natural_width(*c) + c->layout.left.value_or(0) + c->layout.right.value_or(0);
            if (s.stack == StackKind::Horizontal && !c->layout.floating) {
                flow += cw;
                ++count;
            } else if (s.stack == StackKind::Grid && !c->layout.floating) {
                flow = std::max(flow, cw);
                ++count;
            } else {
                inner = std::max(inner, cw);
            }
        }
        if (s.stack == StackKind::Horizontal && count > 0)
            inner = std::max(inner, flow + s.spacing * static_cast<float>(count - 1));
        if (s.stack == StackKind::Grid && count > 0) {
            const int columns = std::min(count, s.max_columns);
            inner = std::max(inner, std::max(flow, s.column_width) * static_cast<float>(columns) +
                                        s.spacing * static_cast<float>(columns - 1));
        }
        const float width = inner + pad_x(w);
        m_widths.emplace(&w, width);
        return width;
    }

    // Its width when it is sized by its content or by a number: within its min and max.
    float natural_width(Widget& c)
    {
        const float w = c.layout.width.kind == Kind::Fixed ? c.layout.width.value : content_width(c);
        return std::min(std::max(w, c.layout.min_width), std::max(cap_of(c), c.layout.min_width));
    }

    // The height a widget's content takes at a width: its text, or its children, and its padding.
    float content_height(Widget& w, float width)
    {
        if (auto it = m_heights.find(&w); it != m_heights.end() && it->second.first == width)
            return it->second.second;
        float height = pad_y(w);
        const float inner_w = std::max(0.0f, width - pad_x(w));
        if (has_text(w))
            height = measure(w, inner_w).height + pad_y(w);
        if (!w.m_children.empty())
            height = std::max(height, children_height(w, width));
        m_heights[&w] = {width, height};
        return height;
    }

    float natural_height(Widget& c, float width)
    {
        float h = 0;
        if (c.layout.has_rect)
            h = fits_text(c) ? content_height(c, width) : c.rect.h;
        else
            h = c.layout.height.kind == Kind::Fixed ? c.layout.height.value : content_height(c, width);
        return std::max(h, c.layout.min_height);
    }

    // A label of a "rect" scene that takes its text's height ("fit_height" style).
    bool fits_text(const Widget& w) const { return is_text(w) && style_flag(w.style, "fit_height"); }

    // How tall the children of `w` are when it is `width` wide, from its top edge (its padding
    // included): the end of its stack, or the lowest bottom edge of its other children.
    float children_height(Widget& w, float width)
    {
        const Rect frame{0, 0, width, unbounded};
        const Rect inner = inner_of(w, frame);
        std::vector<Placement> placed;
        const float flow = flow_children(w, inner, false, placed);
        // A box is at least as tall as its padding.
        float bottom = pad_y(w) + flow;
        for (Widget* c : w.m_children) {
            if (!c->active_self() || c == m_skip)
                continue;
            if (c->layout.has_rect) {
                bottom = std::max(bottom, c->rect.y + natural_height(*c, c->rect.w));
            } else if (w.layout.stack == StackKind::None || c->layout.floating) {
                const auto [x, cw] = horizontal(*c, inner.x, inner.w);
                (void)x;
                const float h = vertical_size(*c, unbounded, cw);
                bottom = std::max(bottom, pad_top(w) + c->layout.top.value_or(0) + h + c->layout.bottom.value_or(0) +
                                              w.layout.padding[2]);
            }
        }
        return bottom;
    }

    // ---- placing by edges ----

    // Where a child goes across a span [x0, x0 + span): its edges, its width, its cap.
    std::pair<float, float> horizontal(Widget& c, float x0, float span)
    {
        const LayoutFields& s = c.layout;
        const float l = s.left.value_or(0), r = s.right.value_or(0);
        float x = x0 + l, w = span - l - r;
        if (sized(s.width)) {
            w = s.width.kind == Kind::Fixed ? s.width.value : std::min(content_width(c), span - l - r);
            if (s.left && !s.right)
                x = x0 + l;
            else if (s.right && !s.left)
                x = x0 + span - r - w;
            else
                x = x0 + l + (span - l - r - w) / 2;
        }
        w = std::max(w, s.min_width);
        if (const float cap = cap_of(c); w > cap && cap >= s.min_width) {
            x += (w - cap) / 2;
            w = cap;
        }
        return {x, std::max(w, 0.0f)};
    }

    // Its height in a span that is `span` tall (unbounded: a scroll view's content).
    float vertical_size(Widget& c, float span, float width)
    {
        const LayoutFields& s = c.layout;
        float h;
        if (s.height.kind == Kind::Fixed)
            h = s.height.value;
        else if (s.height.kind == Kind::Content || span == unbounded)
            h = content_height(c, width);
        else
            h = span - s.top.value_or(0) - s.bottom.value_or(0);
        return std::max(h, s.min_height);
    }

    std::pair<float, float> vertical(Widget& c, float y0, float span, float width)
    {
        const LayoutFields& s = c.layout;
        const float h = vertical_size(c, span, width);
        float y = y0 + s.top.value_or(0);
        if (sized(s.height) && span != unbounded) {
            if (s.bottom && !s.top)
                y = y0 + span - *s.bottom - h;
            else if (!(s.top && !s.bottom))
                y = y0 + s.top.value_or(0) + (span - s.top.value_or(0) - s.bottom.value_or(0) - h) / 2;
        }
        return {y, h};
    }

    // A widget with "rect" is where its rect says, from its parent's top-left; any other is placed
    // by its edges in the parent's inner box (all of it, when it names none).
    Rect frame_in(Widget& c, const Rect& parent_frame, const Rect& inner)
    {
        if (c.layout.has_rect)
            return Rect{parent_frame.x + c.rect.x, parent_frame.y + c.rect.y, c.rect.w, natural_height(c, c.rect.w)};
        const auto [x, w] = horizontal(c, inner.x, inner.w);
        const auto [y, h] = vertical(c, inner.y, inner.h, w);
        return Rect{x, y, w, h};
    }

    static Rect inner_of(const Widget& w, const Rect& frame)
    {
        return Rect{frame.x + pad_left(w), frame.y + pad_top(w), std::max(0.0f, frame.w - pad_x(w)),
                    frame.h == unbounded ? unbounded : std::max(0.0f, frame.h - pad_y(w))};
    }

    // ---- stacks ----

    struct Placement {
        Widget* widget;
        Rect frame;
    };

    // Places the children of `w` that are in its stack inside `inner` (unbounded height while
    // measuring) and returns the height the stack takes; 0 when `w` is no stack.
    float flow_children(Widget& w, const Rect& inner, bool bounded, std::vector<Placement>& out)
    {
        switch (w.layout.stack) {
        case StackKind::None: return 0;
        case StackKind::Vertical: return vertical_stack(w, inner, bounded, out);
        case StackKind::Horizontal: return horizontal_stack(w, inner, bounded, out);
        case StackKind::Grid: return grid(w, inner, out);
        }
        return 0;
    }

    // Across a stack's axis: where a child goes in a span, by its align, size and cap.
    std::pair<float, float> across(Widget& c, float x0, float span, bool horizontal_axis, float natural)
    {
        const LayoutFields& s = c.layout;
        const LayoutLength& size = horizontal_axis ? s.width : s.height;
        float w = span;
        if ((sized(size) || s.align != CrossAlign::Stretch) && size.kind != Kind::Fill)
            w = std::min(natural, span);
        if (size.kind == Kind::Fixed)
            w = size.value;
        float x = x0;
        if (s.align == CrossAlign::Center)
            x = x0 + (span - w) / 2;
        else if (s.align == CrossAlign::End)
            x = x0 + span - w;
        if (horizontal_axis) {
            w = std::max(w, s.min_width);
            if (const float cap = cap_of(c); w > cap && cap >= s.min_width) {
                if (s.align == CrossAlign::Stretch)
                    x += (w - cap) / 2;
                else if (s.align == CrossAlign::End)
                    x += w - cap;
                else if (s.align == CrossAlign::Center)
                    x += (w - cap) / 2;
                w = cap;
            }
        } else {
            w = std::max(w, s.min_height);
        }
        return {x, std::max(w, 0.0f)};
    }

    // Free room along the axis, shared by `grow` (a "fill" size grows as if by 1).
    static void share(std::vector<float>& sizes, const std::vector<float>& grows, float free)
    {
        float total = 0;
        for (float g : grows)
            total += g;
        if (!(free > 0) || !(total > 0))
            return;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            sizes[i] += free * grows[i] / total;
    }

    float vertical_stack(Widget& w, const Rect& inner, bool bounded, std::vector<Placement>& out)
    {
        std::vector<Widget*> kids;
        std::vector<std::pair<float, float>> cross;
        std::vector<float> sizes, grows;
        float total = 0;
        for (Widget* c : w.m_children) {
            if (!in_flow(*c, m_skip))
                continue;
            const LayoutFields& s = c->layout;
            const float l = s.left.value_or(0), r = s.right.value_or(0);
            const float span = std::max(0.0f, inner.w - l - r);
            const bool needs_natural = sized(s.width) || s.align != CrossAlign::Stretch;
            const auto x = across(*c, inner.x + l, span, true, needs_natural ? natural_width(*c) : span);
            const float h = s.height.kind == Kind::Fixed ? std::max(s.height.value, s.min_height)
                                                         : std::max(content_height(*c, x.second), s.min_height);
            kids.push_back(c);
            cross.push_back(x);
            sizes.push_back(h);
            grows.push_back(s.height.kind == Kind::Fill ? std::max(s.grow, 1.0f) : s.grow);
            total += h + s.top.value_or(0) + s.bottom.value_or(0);
        }
        if (kids.empty())
            return 0;
        total += w.layout.spacing * static_cast<float>(kids.size() - 1);
        if (bounded && inner.h != unbounded) {
            share(sizes, grows, inner.h - total);
            total = std::max(total, inner.h);
        }
        float y = inner.y;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            y += kids[i]->layout.top.value_or(0);
            out.push_back({kids[i], Rect{cross[i].first, y, cross[i].second, sizes[i]}});
            y += sizes[i] + kids[i]->layout.bottom.value_or(0) + w.layout.spacing;
        }
        return total;
    }

    float horizontal_stack(Widget& w, const Rect& inner, bool bounded, std::vector<Placement>& out)
    {
        std::vector<Widget*> kids;
        std::vector<float> sizes, grows;
        float total = 0, shrinkable = 0;
        for (Widget* c : w.m_children) {
            if (!in_flow(*c, m_skip))
                continue;
            const LayoutFields& s = c->layout;
            const float width = natural_width(*c);
            kids.push_back(c);
            sizes.push_back(width);
            grows.push_back(s.width.kind == Kind::Fill ? std::max(s.grow, 1.0f) : s.grow);
            total += width + s.left.value_or(0) + s.right.value_or(0);
            if (s.width.kind != Kind::Fixed)
                shrinkable += width;
        }
        if (kids.empty())
            return 0;
        total += w.layout.spacing * static_cast<float>(kids.size() - 1);
        const float free = inner.w - total;
        if (free > 0) {
            share(sizes, grows, free);
        } else if (free < 0 && shrinkable > 0) {
            // Too wide: what takes its content's width gives up room in proportion to it, and
            // its text wraps instead of running over its neighbours.
            const float keep = std::max(0.0f, 1 + free / shrinkable);
            for (std::size_t i = 0; i < kids.size(); ++i)
                if (kids[i]->layout.width.kind != Kind::Fixed)
                    sizes[i] *= keep;
        }
        // The row is as tall as its box, or (measuring, or in a scroll view) as its tallest child.
        float row = 0;
        std::vector<float> naturals;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            const LayoutFields& s = kids[i]->layout;
            const float h = std::max(s.height.kind == Kind::Fixed ? s.height.value : content_height(*kids[i], sizes[i]),
                                     s.min_height);
            naturals.push_back(h);
            row = std::max(row, h + s.top.value_or(0) + s.bottom.value_or(0));
        }
        const float height = bounded && inner.h != unbounded ? inner.h : row;
        float x = inner.x;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            const LayoutFields& s = kids[i]->layout;
            const float t = s.top.value_or(0), b = s.bottom.value_or(0);
            const auto y = across(*kids[i], inner.y + t, std::max(0.0f, height - t - b), false, naturals[i]);
            x += s.left.value_or(0);
            out.push_back({kids[i], Rect{x, y.first, sizes[i], y.second}});
            x += sizes[i] + s.right.value_or(0) + w.layout.spacing;
        }
        return row;
    }

    // As many equal columns as fit (each at least column_width, at most max_columns of them);
    // every row as tall as its tallest cell.
    float grid(Widget& w, const Rect& inner, std::vector<Placement>& out)
    {
        const LayoutFields& s = w.layout;
        std::vector<Widget*> kids;
        for (Widget* c : w.m_children)
            if (in_flow(*c, m_skip))
                kids.push_back(c);
        if (kids.empty())
            return 0;
        int columns = s.max_columns;
        if (s.column_width > 0)
            columns = std::clamp(static_cast<int>(std::floor((inner.w + s.spacing) / (s.column_width + s.spacing))), 1,
                                 s.max_columns);
        const float column = std::max(0.0f, (inner.w - s.spacing * static_cast<float>(columns - 1)) / static_cast<float>(columns));
        float y = inner.y;
        for (std::size_t first = 0; first < kids.size(); first += static_cast<std::size_t>(columns)) {
            const std::size_t last = std::min(kids.size(), first + static_cast<std::size_t>(columns));
            float row = 0;
            for (std::size_t i = first; i < last; ++i) {
                const LayoutFields& cs = kids[i]->layout;
                row = std::max(row, std::max(cs.height.kind == Kind::Fixed ? cs.height.value : content_height(*kids[i], column),
                                             cs.min_height));
            }
            for (std::size_t i = first; i < last; ++i) {
                const float x = inner.x + static_cast<float>(i - first) * (column + s.spacing);
                out.push_back({kids[i], Rect{x, y, column, row}});
            }
            y += row + (last < kids.size() ? s.spacing : 0);
        }
        return y - inner.y;
    }

    // ---- placing ----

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

    // Whether lines of the widget's text fall outside its box (an ellipsis is no clipping).
    bool text_clipped(Widget& w, const Rect& frame)
    {
        if (!has_text(w) || w.type() == WidgetType::InputField || w.type() == WidgetType::Dropdown)
            return false;
        const float inner_h = frame.h - pad_y(w);
        return measure(w, std::max(0.0f, frame.w - pad_x(w))).height > inner_h + 0.5f;
    }

    void arrange(Widget& w, const Rect& frame, const std::optional<Rect>& clip, int parent_layer)
    {
        Geometry g;
        g.frame = frame;
        g.layer = parent_layer + (w.layout.modal || w.layout.floating ? 1 : 0);
        g.visible = intersect(clip, frame);
        g.clipped = text_clipped(w, frame);
        set_geometry(w, g);

        Rect inner = inner_of(w, frame);
        Rect origin = frame;
        std::optional<Rect> child_clip = clip;
        Widget* bar = nullptr;
        if (is_scroll_view(w)) {
            if (auto it = w.style.find("scrollbar"); it != w.style.end() && it->is_string())
                bar = m_scene.find_as<Scrollbar>(it->get_ref<const std::string&>());
            ScrollState s;
            s.content = scroll_content(w, frame.w, bar);
            s.viewport = frame;
            s.max_offset = std::max(0.0f, s.content - frame.h);
            if (bar)
                s.offset = static_cast<float>(1.0 - static_cast<Scrollbar*>(bar)->value()) * s.max_offset;
            else
                s.offset = w.m_scroll ? std::clamp(w.m_scroll->offset, 0.0f, s.max_offset) : 0;
            set_scroll(w, s);
            child_clip = intersect(clip, frame);
            // The content is laid out as tall as it is, and moved up by the offset.
            origin.y -= s.offset;
            inner.y -= s.offset;
            inner.h = std::max(inner.h, s.content - pad_y(w));
        } else {
            set_scroll(w, std::nullopt);
            if (style_flag(w.style, "clip"))
                child_clip = intersect(clip, frame);
        }
        if (w.m_children.empty())
            return;

        std::vector<Placement> placed;
        flow_children(w, inner, true, placed);
        std::size_t next = 0;
        for (Widget* c : w.m_children) {
            if (!c->active_self()) {
                hide(*c);
                continue;
            }
            Rect f;
            if (next < placed.size() && placed[next].widget == c)
                f = placed[next++].frame;
            else if (c == bar) // the scrollbar of a scroll view stays put while its content moves
                f = frame_in(*c, frame, inner_of(w, frame));
            else
                f = frame_in(*c, origin, inner);
            arrange(*c, f, child_clip, g.layer);
        }
    }

    // A scroll view's content height: what its children take in its width, its bar aside.
    float scroll_content(Widget& w, float width, const Widget* bar)
    {
        // The bar is one of its children but no part of the content.
        m_skip = bar;
        const float h = children_height(w, width);
        m_skip = nullptr;
        return h;
    }

    Layout& m_layout;
    Scene& m_scene;
    const LayoutInput& m_input;
    std::vector<TextRun> m_plain;
    std::unordered_map<const Widget*, float> m_widths;
    std::unordered_map<const Widget*, std::pair<float, float>> m_heights;
    const Widget* m_skip = nullptr; // a scroll view's bar, while its content is measured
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
