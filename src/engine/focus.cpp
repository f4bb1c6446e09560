/*
 * Works out which widgets are drawn over which, and from that which of them the keyboard can reach
 * and in what order. draw_order flattens the widget tree into one list from bottom to top; the
 * modal lookup and the covering test read it from its end, and focus_order filters and sorts it.
 * These functions keep nothing between calls and read the geometry stored in the widgets, so the
 * layout has to be up to date first. Focus holds the state: pointers to the focused widget and to
 * the one it was dropped from, with a revision counter.
 */
#include "engine/focus.h"

#include "engine/scene.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace orv::engine {

namespace {

bool shows(const std::optional<Rect>& r) { return r && r->w > 0 && r->h > 0; }

bool contains(const std::optional<Rect>& r, float x, float y)
{
    // The right and bottom edges are excluded, so a point where two rectangles touch belongs to
    // one of them only: x 10 with width 5 holds 10 but not 15.
    return shows(r) && x >= r->x && y >= r->y && x < r->x + r->w && y < r->y + r->h;
}

bool inside(const Widget* w, const Widget* ancestor)
{
    for (; w; w = w->parent())
        if (w == ancestor)
            return true;
    return false;
}

// The outermost scroll view around a widget, whose place the widget takes in the reading order.
const Widget* outer_scroll_view(const Widget& widget)
{
    const Widget* outer = nullptr;
    // Starting at the parent keeps a scroll view from counting as its own container, and
    // overwriting outer on the way up leaves the outermost of nested views.
    for (const Widget* w = widget.parent(); w; w = w->parent())
        if (w->scroll_state())
            outer = w;
    return outer;
}

// Whether a panel of the scene drawn after `widget` (an object with a background, or the PDF
// viewer) lies over the point, as a pop-up of the screen would.
bool obscured(const std::vector<const Widget*>& drawn, const Widget& widget, float x, float y)
{
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
        const Widget* over = *it;
        if (over == &widget)
            return false;
        if (!contains(over->geometry().visible, x, y))
            continue;
        // A widget's own parts are drawn after it and do not count as covering it.
        if (opaque(*over) && !inside(over, &widget))
            return true;
    }
    return false;
}

const Widget* topmost_modal_of(const std::vector<const Widget*>& drawn)
{
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
        if ((*it)->modal() && shows((*it)->geometry().visible))
            return *it;
    return nullptr;
}

bool reachable(const std::vector<const Widget*>& drawn, const Widget* modal, const Widget& w, bool inert_too)
{
    // inert_too waives the disabled test alone; the tests for activity, the modal panel and
    // covering still apply.
    if (!takes_focus(w) || !w.active_in_hierarchy() || (w.disabled() && !inert_too))
        return false;
    if (modal && !inside(&w, modal))
        return false;
    const Geometry& g = w.geometry();
    // The centre of the visible part stands for the whole, so a panel over a mere corner does not
    // make the widget unreachable.
    if (shows(g.visible))
        return !obscured(drawn, w, g.visible->x + g.visible->w / 2, g.visible->y + g.visible->h / 2);
    // Scrolled out of its view it is still reached (and scrolled to); cut off by any other clip it
    // is not meant to be.
    const Widget* outer = outer_scroll_view(w);
    if (!outer || !shows(outer->geometry().visible))
        return false;
    const Rect& port = *outer->geometry().visible;
    return !obscured(drawn, *outer, port.x + port.w / 2, port.y + port.h / 2);
}

void visit(const Widget& w, int layer, std::vector<const Widget*>& out, std::vector<const Widget*>& later)
{
    if (!w.active_self())
        return;
    // A panel of a higher layer waits with its whole subtree, as its children are visited only
    // once it is drawn itself.
    if (w.geometry().layer > layer) {
        later.push_back(&w);
        return;
    }
    out.push_back(&w);
    for (const Widget* child : w.children())
        visit(*child, layer, out, later);
}

} // namespace

bool shows_at(const Widget& widget, float x, float y) { return contains(widget.geometry().visible, x, y); }

bool opaque(const Widget& widget)
{
    return widget.type() == WidgetType::PdfViewer ||
           (widget.type() == WidgetType::Object && widget.style.is_object() && widget.style.contains("background"));
}

bool takes_focus(const Widget& widget)
{
    switch (widget.type()) {
    case WidgetType::Button:
    case WidgetType::Dropdown:
    case WidgetType::InputField:
    case WidgetType::Slider:
        return true;
    case WidgetType::RichLabel:
        // Each of its links is a stop of its own.
        return !links_of(static_cast<const RichLabel&>(widget).runs()).empty();
    default:
        return false;
    }
}

std::vector<const Widget*> draw_order(const Scene& scene)
{
    std::vector<const Widget*> out;
    std::vector<const Widget*> later;
    for (const auto& w : scene.widgets())
        if (!w->parent())
            visit(*w, 0, out, later);
    // Then the panels over the screen, layer by layer, each in the scene's order.
    while (!later.empty()) {
        // Drawing a layer may add children of higher layers to later, so the lowest is looked for
        // anew each round: with layers 2 and 1 waiting and a layer 3 child inside the 1, the order
        // is 1, 2, 3.
        int layer = later.front()->geometry().layer;
        for (const Widget* w : later)
            layer = std::min(layer, w->geometry().layer);
        std::vector<const Widget*> drawing, rest;
        for (const Widget* w : later)
            (w->geometry().layer == layer ? drawing : rest).push_back(w);
        later = std::move(rest);
        for (const Widget* w : drawing) {
            out.push_back(w);
            for (const Widget* child : w->children())
                visit(*child, layer, out, later);
        }
    }
    return out;
}

const Widget* topmost_modal(const Scene& scene) { return topmost_modal_of(draw_order(scene)); }

bool behind_modal(const Scene& scene, const Widget& widget)
{
    const Widget* modal = topmost_modal(scene);
    return modal && !inside(&widget, modal);
}

bool focusable(const Scene& scene, const Widget& widget)
{
    const auto drawn = draw_order(scene);
    return reachable(drawn, topmost_modal_of(drawn), widget, false);
}

std::vector<const Widget*> focus_order(const Scene& scene, const Widget* keep)
{
    struct Entry {
        const Widget* widget;
        float y, x, inner_y, inner_x;
    };
    const auto drawn = draw_order(scene);
    const Widget* modal = topmost_modal_of(drawn);
    std::vector<Entry> entries;
    for (const Widget* w : drawn) {
        if (!reachable(drawn, modal, *w, w == keep))
            continue;
        const Rect& box = w->geometry().frame;
        if (const Widget* outer = outer_scroll_view(*w)) {
            const ScrollState& s = *outer->scroll_state();
            // Adding the offset undoes the scrolling: a frame at y 150 with offset 50 sorts at
            // 200, and after scrolling on to offset 80 it lies at 120 and still sorts at 200.
            entries.push_back({w, std::round(s.viewport.y), s.viewport.x, std::round(box.y + s.offset), box.x});
        } else {
            // Rounding puts frames a fraction of a unit apart in one row: 99.8 and 100.3 both
            // become 100, and x then decides.
            entries.push_back({w, std::round(box.y), box.x, 0, 0});
        }
    }
    // Entries with equal keys keep their draw order, as the sort is stable.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.y, a.x, a.inner_y, a.inner_x) < std::tie(b.y, b.x, b.inner_y, b.inner_x);
    });
    std::vector<const Widget*> out;
    out.reserve(entries.size());
    for (const auto& e : entries)
        out.push_back(e.widget);
    return out;
}

void Focus::show_ring(bool shown)
{
    if (shown != m_ring) {
        m_ring = shown;
        ++m_revision;
    }
}

void Focus::set(const Widget* widget, bool ring, int link)
{
    if (widget == m_widget && ring == m_ring && link == m_link)
        return;
    m_widget = widget;
    m_link = widget ? link : -1;
    // current() falls back on m_dropped when no widget is focused, so an old one must not outlive
    // a new choice.
    m_dropped = nullptr;
    m_ring = ring;
    ++m_revision;
}

void Focus::clear()
{
    // Forgetting m_dropped alone leaves the revision as it is, since neither the focused widget
    // nor the ring changes.
    m_dropped = nullptr;
    if (m_widget || m_ring) {
        m_widget = nullptr;
        m_link = -1;
        m_ring = false;
        ++m_revision;
    }
}

void Focus::check()
{
    // This reads through m_widget, which must still point to a live widget; clear() has to run
    // before the scene's widgets are destroyed. The ring flag stays as it was.
    if (m_widget && (!m_widget->active_in_hierarchy() || m_widget->disabled())) {
        m_dropped = m_widget;
        m_widget = nullptr;
        m_link = -1;
        ++m_revision;
    }
}

const Widget* Focus::next(const std::vector<const Widget*>& order, bool backwards) const
{
    const auto count = static_cast<std::ptrdiff_t>(order.size());
    if (count == 0)
        return nullptr;
    const auto found = std::find(order.begin(), order.end(), current());
    std::ptrdiff_t next = 0;
    // A current widget that is not in the order starts the walk at one end. Otherwise adding count
    // - 1 steps back without going negative: among three, index 0 goes back to (0 + 2) % 3 = 2,
    // and index 2 goes forward to (2 + 1) % 3 = 0.
    if (found == order.end())
        next = backwards ? count - 1 : 0;
    else
        next = ((found - order.begin()) + (backwards ? count - 1 : 1)) % count;
    const Widget* w = order[static_cast<std::size_t>(next)];
    return w == current() ? nullptr : w;
}

} // namespace orv::engine
