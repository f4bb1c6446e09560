#include "engine/interaction.h"

#include "engine/engine.h"
#include "engine/field_editing.h"
#include "engine/focus.h"
#include "engine/layout.h"
#include "engine/log.h"
#include "engine/text_measure.h"
#include "engine/utf8.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orv::engine {

namespace {

constexpr float pdf_bar_height = 56;
// A standing A4 sheet: what a page is taken for until its front end has drawn it.
constexpr float a4_aspect = 1.4142f;

bool inside(const Rect& r, float x, float y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

Rect cut(const Rect& a, const Rect& b)
{
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return Rect{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// The widgets a press lands on.
bool pressable(const Widget& w)
{
    const WidgetType t = w.type();
    return t == WidgetType::Button || t == WidgetType::Dropdown || t == WidgetType::InputField ||
           t == WidgetType::Scrollbar;
}

// The widgets that show the pointer over them, when they are not inert.
bool hoverable(const Widget& w)
{
    const WidgetType t = w.type();
    return (t == WidgetType::Button || t == WidgetType::Dropdown || t == WidgetType::InputField) && !w.disabled();
}

bool descends_from(const Widget& w, const Widget& ancestor)
{
    for (const Widget* p = w.parent(); p; p = p->parent())
        if (p == &ancestor)
            return true;
    return false;
}

void note_refusal(const Status& st)
{
    if (!st)
        log().debug("interaction: " + st.error());
}

} // namespace

float stepped_text_scale(float scale, int steps)
{
    const double k = std::round(std::log(static_cast<double>(scale)) / std::log(static_cast<double>(text_scale_step)));
    const double next = std::pow(static_cast<double>(text_scale_step), k + steps);
    return std::clamp(static_cast<float>(next), min_text_scale, max_text_scale);
}

PdfControls pdf_controls(const Rect& box)
{
    PdfControls c;
    const float bar_h = std::min(pdf_bar_height, box.h);
    c.page_area = Rect{box.x, box.y, box.w, box.h - bar_h};
    c.bar = Rect{box.x, box.y + box.h - bar_h, box.w, bar_h};
    const float bw = std::min(120.0f, box.w / 8);
    c.previous = Rect{c.bar.x, c.bar.y, bw, bar_h};
    c.next = Rect{c.bar.x + bw, c.bar.y, bw, bar_h};
    c.zoom_out = Rect{c.bar.x + c.bar.w - bw * 2, c.bar.y, bw, bar_h};
    c.zoom_in = Rect{c.bar.x + c.bar.w - bw, c.bar.y, bw, bar_h};
    return c;
}

Rect scroll_thumb(const Rect& box, const ScrollState& s)
{
    const float fraction = s.content > 0 ? std::min(1.0f, s.viewport.h / s.content) : 1.0f;
    const float down = s.max_offset > 0 ? std::clamp(s.offset / s.max_offset, 0.0f, 1.0f) : 0.0f;
    const float thumb_h = std::min(box.h, std::max(min_thumb, box.h * fraction));
    return Rect{box.x, box.y + down * (box.h - thumb_h), box.w, thumb_h};
}

Rect Interaction::Popup::row(int index) const
{
    return cut(Rect{list.x, list.y + static_cast<float>(index) * row_height - scroll, list.w, row_height}, list);
}

// What lies under the pointer.

bool Interaction::behind_modal(const Widget& widget) const
{
    const Scene* scene = m_engine.scene();
    return scene && engine::behind_modal(*scene, widget);
}

Interaction::Target Interaction::target_at(float x, float y) const
{
    const Scene* scene = m_engine.scene();
    if (!scene)
        return {};
    // The open list lies over everything: a press on it between its options reaches nothing.
    if (m_popup && inside(m_popup->list, x, y)) {
        const int count = static_cast<int>(m_popup->dropdown->options().size());
        for (int i = 0; i < count; ++i)
            if (inside(m_popup->row(i), x, y))
                return Target{Hit::Option, m_popup->dropdown, i};
        return Target{Hit::Option, m_popup->dropdown, -1};
    }
    const auto drawn = draw_order(*scene);
    const Widget* cover = nullptr; // the first panel drawn over the point, from the top
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
        const Widget& w = **it;
        if (!shows_at(w, x, y))
            continue;
        if (w.type() == WidgetType::PdfViewer) {
            // Its page controls are its own targets; its page none.
            const auto& v = static_cast<const PdfViewer&>(w);
            const PdfControls c = pdf_controls(w.geometry().frame);
            if (!cover && !behind_modal(w) && inside(c.bar, x, y)) {
                const std::pair<Rect, Hit> parts[] = {{c.previous, Hit::PdfPrevious},
                                                       {c.next, Hit::PdfNext},
                                                       {c.zoom_out, Hit::PdfZoomOut},
                                                       {c.zoom_in, Hit::PdfZoomIn}};
                for (const auto& [box, hit] : parts)
                    if (inside(box, x, y))
                        return Target{hit, &v, -1};
            }
        }
        if (pressable(w)) {
            // A panel drawn over it hides it, save one of its own parts.
            if ((cover && !descends_from(*cover, w)) || behind_modal(w))
                return {};
            return Target{Hit::Widget, &w, -1};
        }
        if (!cover && opaque(w))
            cover = &w;
    }
    return {};
}

const Widget* Interaction::topmost_at(float x, float y) const
{
    const Scene* scene = m_engine.scene();
    if (!scene)
        return nullptr;
    const auto drawn = draw_order(*scene);
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
        const Widget& w = **it;
        if (!shows_at(w, x, y))
            continue;
        // An object without a background only groups its children: what lies under it shows.
        if (w.type() == WidgetType::Object && !opaque(w) && !w.scroll_state())
            continue;
        return &w;
    }
    return nullptr;
}

const Widget* Interaction::scroll_view_under(float x, float y) const
{
    // The view that holds what the pointer is over, not merely one whose rectangle lies under it:
    // a panel drawn over a list (the PDF viewer over the lessons) keeps the list from scrolling.
    for (const Widget* w = topmost_at(x, y); w; w = w->parent())
        if (const ScrollState* s = w->scroll_state(); s && inside(s->viewport, x, y))
            return behind_modal(*w) ? nullptr : w;
    return nullptr;
}

const PdfViewer* Interaction::shown_pdf_viewer() const
{
    const Scene* scene = m_engine.scene();
    if (!scene)
        return nullptr;
    const auto drawn = draw_order(*scene);
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
        if ((*it)->type() == WidgetType::PdfViewer && (*it)->geometry().visible &&
            (*it)->geometry().visible->w > 0 && (*it)->geometry().visible->h > 0 && !behind_modal(**it))
            return static_cast<const PdfViewer*>(*it);
    return nullptr;
}

void Interaction::set_hovered(const Widget* widget)
{
    if (m_hovered != widget) {
        m_hovered = widget;
        changed();
    }
}

void Interaction::set_pressed(const Widget* widget)
{
    if (m_pressed != widget) {
        m_pressed = widget;
        changed();
    }
}

// The pointer.

bool Interaction::pointer_down(float x, float y, int clicks)
{
    m_engine.lay_out();
    m_pointer_x = x;
    m_pointer_y = y;
    // The focus ring is for the keyboard; the pointer puts it away until the next Tab.
    m_engine.show_focus_ring(false);
    const Target target = target_at(x, y);

    if (m_editing && !(target.hit == Hit::Widget && target.widget == m_editing->field))
        stop_editing();
    if (m_popup) {
        const bool on_list = target.hit == Hit::Option;
        const bool on_itself = target.hit == Hit::Widget && target.widget == m_popup->dropdown;
        // A press outside an open list only closes it, as a phone's pop-up list does.
        if (!on_list && !on_itself) {
            close_popup();
            m_press.reset();
            return true;
        }
    }

    Press press;
    press.x = x;
    press.y = y;
    press.target = target;
    // Selectable text takes the press (and its drag) to select in, instead of scrolling.
    if (target.hit == Hit::None && m_engine.text_pointer_down(x, y, clicks)) {
        press.selecting = true;
        m_press = press;
        return true;
    }
    if (target.hit == Hit::None || target.hit == Hit::Widget) {
        if (const Widget* view = scroll_view_under(x, y)) {
            press.scroll_view = view;
            press.start_offset = offset_of(*view);
        }
    }
    // A press on a PDF page (not on its controls) may become a drag that pans it.
    if (target.hit == Hit::None) {
        const Widget* top = topmost_at(x, y);
        if (top && top->type() == WidgetType::PdfViewer) {
            const auto& viewer = static_cast<const PdfViewer&>(*top);
            if (inside(pdf_frame(viewer).area, x, y)) {
                press.pdf = &viewer;
                press.pdf_x = viewer.view().offset_x;
                press.pdf_y = viewer.view().offset_y;
            }
        }
    }
    if (target.hit == Hit::Widget && target.widget->type() == WidgetType::Scrollbar) {
        const auto& bar = static_cast<const Scrollbar&>(*target.widget);
        const Scene* scene = m_engine.scene();
        const Widget* view = nullptr;
        for (const auto& owned : scene->widgets())
            if (owned->scroll_state() && bar_of(*owned) == &bar && owned->active_in_hierarchy())
                view = owned.get();
        const Rect& box = bar.geometry().frame;
        if (view) {
            // A press on the thumb takes hold of it where it was pressed; one on the track brings
            // the thumb's middle under the pointer first.
            const Rect thumb = scroll_thumb(box, *view->scroll_state());
            const float grab = inside(thumb, x, y) ? y - thumb.y : thumb.h / 2;
            press.thumb_grab = grab;
            m_dragging_scroll = view;
            changed();
            drag_thumb(*view, y, grab);
        } else if (box.h > 0) {
            // A bar that no view follows is set straight from where it was pressed (1 = top).
            press.thumb_grab = 0;
            note_refusal(m_engine.scroll(bar.name(), 1.0 - std::clamp((y - box.y) / box.h, 0.0f, 1.0f)));
        }
        press.scroll_view = nullptr;
    }
    if (target.hit == Hit::Widget && target.widget->type() == WidgetType::Button && !target.widget->disabled())
        set_pressed(target.widget);
    m_press = press;
    return target.hit != Hit::None || press.scroll_view || press.pdf;
}

void Interaction::pointer_move(float x, float y)
{
    m_engine.lay_out();
    m_pointer_x = x;
    m_pointer_y = y;
    if (m_press && m_press->selecting) {
        m_engine.text_pointer_drag(x, y);
        return;
    }
    if (m_press && m_press->thumb_grab) {
        if (m_dragging_scroll)
            drag_thumb(*m_dragging_scroll, y, *m_press->thumb_grab);
        return;
    }
    if (m_press && m_press->pdf) {
        if (!m_press->dragging && std::hypot(x - m_press->x, y - m_press->y) > drag_threshold)
            m_press->dragging = true;
        if (m_press->dragging) {
            // The page follows the pointer from where it was taken hold of.
            const PdfViewer& viewer = *m_press->pdf;
            (void)pan_pdf(viewer, m_press->pdf_x - (x - m_press->x) - viewer.view().offset_x,
                          m_press->pdf_y - (y - m_press->y) - viewer.view().offset_y);
        }
        return;
    }
    if (m_press && m_press->scroll_view && !m_press->dragging && std::abs(y - m_press->y) > drag_threshold) {
        // From here on the press is a drag of the content: the pointer carries it along, and
        // releasing it clicks nothing.
        m_press->dragging = true;
        set_pressed(nullptr);
    }
    if (m_press && m_press->dragging) {
        set_offset(*m_press->scroll_view, m_press->start_offset - (y - m_press->y));
        return;
    }

    const Target target = target_at(x, y);
    if (m_press && m_press->target.hit == Hit::Widget && m_press->target.widget->type() == WidgetType::Button &&
        !m_press->target.widget->disabled()) {
        // A pressed button shows as pressed only while the pointer is still on it, as releasing
        // it there is what clicks.
        set_pressed(target == m_press->target ? target.widget : nullptr);
    }
    if (m_popup && target.hit == Hit::Option && target.index >= 0 && m_popup->highlight != target.index) {
        m_popup->highlight = target.index;
        changed();
    }
    set_hovered(target.hit == Hit::Widget && hoverable(*target.widget) ? target.widget : nullptr);
}

void Interaction::pointer_up(float x, float y)
{
    m_engine.lay_out();
    m_pointer_x = x;
    m_pointer_y = y;
    if (!m_press)
        return;
    const Press press = *m_press;
    m_press.reset();
    if (press.selecting) {
        m_engine.text_pointer_up(x, y);
        return;
    }
    set_pressed(nullptr);
    if (m_dragging_scroll) {
        m_dragging_scroll = nullptr;
        changed();
    }
    if (press.thumb_grab || press.dragging || press.target.hit == Hit::None)
        return;
    // A click is a press and a release on the same thing; sliding off a button cancels it.
    const Target target = target_at(x, y);
    if (target == press.target)
        activate(target);
}

void Interaction::pointer_left()
{
    m_pointer_x = m_pointer_y = -1;
    set_hovered(nullptr);
}

bool Interaction::wheel(float x, float y, float notches, float sideways, bool ctrl, bool shift)
{
    if (notches == 0 && sideways == 0)
        return false;
    m_engine.lay_out();
    if (m_popup) {
        if (inside(m_popup->list, x, y)) {
            const float next = std::clamp(m_popup->scroll - notches * wheel_step, 0.0f, m_popup->max_scroll);
            if (next != m_popup->scroll) {
                m_popup->scroll = next;
                changed();
            }
            return true;
        }
        close_popup();
    }
    const Widget* top = topmost_at(x, y);
    if (top && top->type() == WidgetType::PdfViewer && !behind_modal(*top)) {
        const auto& viewer = static_cast<const PdfViewer&>(*top);
        if (ctrl) {
            // Ctrl with the wheel zooms, holding still the point of the page under the pointer.
            if (notches != 0)
                zoom_pdf(viewer, viewer.view().zoom + notches * pdf_zoom_step, std::pair{x, y});
            return true;
        }
        float dx = sideways * wheel_step, dy = -notches * wheel_step;
        if (shift)
            std::swap(dx, dy);
        (void)pan_pdf(viewer, dx, dy);
        return true;
    }
    if (const Widget* view = scroll_view_under(x, y); view && notches != 0) {
        set_offset(*view, offset_of(*view) - notches * wheel_step);
        return true;
    }
    // Nothing scrolls there: the front end may move its canvas.
    return false;
}

// What a click or Return does.

void Interaction::activate(const Target& target)
{
    switch (target.hit) {
    case Hit::None: break;
    case Hit::Widget: activate(*target.widget); break;
    case Hit::Option: {
        if (target.index < 0)
            break;
        const std::string name = target.widget->name();
        close_popup();
        note_refusal(m_engine.select(name, target.index));
        break;
    }
    case Hit::PdfPrevious:
    case Hit::PdfNext:
        (void)turn_pdf_page(static_cast<const PdfViewer&>(*target.widget), target.hit == Hit::PdfNext ? 1 : -1, false);
        break;
    case Hit::PdfZoomIn:
    case Hit::PdfZoomOut: {
        const auto& viewer = static_cast<const PdfViewer&>(*target.widget);
        zoom_pdf(viewer, viewer.view().zoom + (target.hit == Hit::PdfZoomIn ? pdf_zoom_step : -pdf_zoom_step),
                 std::nullopt);
        break;
    }
    }
}

void Interaction::activate(const Widget& widget)
{
    // An inert widget does nothing, whether clicked or pressed from the keyboard.
    if (widget.disabled())
        return;
    switch (widget.type()) {
    case WidgetType::Button: {
        const std::string name = widget.name();
        (void)m_engine.set_focus(name, m_engine.focus_ring_shown());
        note_refusal(m_engine.click(name));
        break;
    }
    case WidgetType::Dropdown: {
        const auto& dropdown = static_cast<const Dropdown&>(widget);
        (void)m_engine.set_focus(widget.name(), m_engine.focus_ring_shown());
        if (m_popup && m_popup->dropdown == &dropdown)
            close_popup();
        else
            open_popup(dropdown);
        break;
    }
    case WidgetType::InputField: start_editing(static_cast<const InputField&>(widget)); break;
    default: break;
    }
}

// The dropdown's list.

void Interaction::open_popup(const Dropdown& dropdown)
{
    if (dropdown.options().empty())
        return;
    if (m_editing)
        stop_editing();
    m_popup = Popup{};
    m_popup->dropdown = &dropdown;
    m_popup->highlight = dropdown.value();
    lay_out_popup();
    changed();
}

void Interaction::close_popup()
{
    if (!m_popup)
        return;
    m_popup.reset();
    changed();
}

void Interaction::lay_out_popup()
{
    m_engine.lay_out();
    Popup& p = *m_popup;
    const Dropdown& d = *p.dropdown;
    const Rect box = d.geometry().frame;
    const Rect canvas = m_engine.canvas();
    p.row_height = std::clamp(box.h, 32.0f, 60.0f);
    const int count = static_cast<int>(d.options().size());
    const float list_h = std::min(canvas.h, p.row_height * static_cast<float>(std::min(count, dropdown_rows)));
    // As wide as the dropdown, or as its widest option where that is wider, within the canvas.
    float width = box.w;
    if (TextMeasurer* measurer = m_engine.text_measurer()) {
        TextStyle style = text_style_of(d, m_engine.text_scale());
        style.bold = true; // the chosen option is set in bold
        style.wrap = false;
        for (const std::string& option : d.options()) {
            TextRun run;
            run.text = option;
            width = std::max(width, measurer->measure(std::span<const TextRun>(&run, 1), style, 0).width + 2 * field_padding);
        }
    }
    width = std::min(width, canvas.w);
    const float x = std::clamp(box.x, canvas.x, canvas.x + canvas.w - width);
    // Under the dropdown, or over it when the canvas ends first, or wherever it fits.
    const float top = canvas.y, bottom = canvas.y + canvas.h;
    float y = box.y + box.h;
    if (y + list_h > bottom)
        y = box.y - list_h >= top ? box.y - list_h : std::max(top, bottom - list_h);
    p.list = Rect{x, y, width, list_h};
    p.max_scroll = std::max(0.0f, p.row_height * static_cast<float>(count) - list_h);
    p.scroll = std::clamp(p.scroll, 0.0f, p.max_scroll);
}

void Interaction::move_highlight(int delta)
{
    Popup& p = *m_popup;
    const int count = static_cast<int>(p.dropdown->options().size());
    const int next = std::clamp(p.highlight + delta, 0, std::max(0, count - 1));
    if (next == p.highlight)
        return;
    p.highlight = next;
    // Keep the highlighted option inside the list.
    const float top = static_cast<float>(next) * p.row_height - p.scroll;
    if (top < 0)
        p.scroll += top;
    else if (top + p.row_height > p.list.h)
        p.scroll += top + p.row_height - p.list.h;
    p.scroll = std::clamp(p.scroll, 0.0f, p.max_scroll);
    changed();
}

bool Interaction::popup_key(const KeyChord& chord)
{
    switch (chord.key) {
    case Key::Up:
    case Key::Down: move_highlight(chord.key == Key::Up ? -1 : 1); return true;
    case Key::Return:
    case Key::Space: {
        const int index = m_popup->highlight;
        const std::string name = m_popup->dropdown->name();
        close_popup();
        if (index >= 0)
            note_refusal(m_engine.select(name, index));
        return true;
    }
    case Key::Escape: close_popup(); return true;
    case Key::Tab: close_popup(); return false; // and the focus moves on
    default: return false;
    }
}

// The field being edited.

void Interaction::start_editing(const InputField& field)
{
    if (m_editing && m_editing->field == &field)
        return;
    if (m_editing)
        stop_editing();
    close_popup();
    (void)m_engine.set_focus(field.name(), m_engine.focus_ring_shown());
    m_editing = Editing{};
    m_editing->field = &field;
    m_editing->caret = m_editing->anchor = field.text().size();
    caret_moved();
}

void Interaction::stop_editing()
{
    if (!m_editing)
        return;
    m_editing.reset();
    changed();
}

void Interaction::caret_moved()
{
    if (m_editing)
        m_editing->caret_moved_at = m_engine.time();
    changed();
}

void Interaction::commit(std::string text, std::size_t caret)
{
    const std::string name = m_editing->field->name();
    m_editing->composition.clear();
    if (const Status st = m_engine.type_text(name, std::move(text)); !st) {
        note_refusal(st);
        stop_editing();
        return;
    }
    // The field's handler may have rewritten the text (or ended the editing); the caret stays
    // within what is there.
    if (!m_editing)
        return;
    const std::string& now = m_editing->field->text();
    m_editing->caret = m_editing->anchor = floor_boundary(now, std::min(caret, now.size()));
    caret_moved();
}

void Interaction::text_input(std::string_view text)
{
    if (!m_editing)
        return;
    m_editing->composition.clear();
    const Editing& e = *m_editing;
    if (auto edit = insert_text(e.field->text(), e.caret, e.anchor, text))
        commit(std::move(edit->text), edit->caret);
    else
        changed();
}

void Interaction::composition(std::string_view text)
{
    if (!m_editing)
        return;
    m_editing->composition = without_newlines(text);
    changed();
}

bool Interaction::editing_key(const KeyChord& chord)
{
    Editing& e = *m_editing;
    const std::string& text = e.field->text();
    e.caret = floor_boundary(text, std::min(e.caret, text.size()));
    e.anchor = floor_boundary(text, std::min(e.anchor, text.size()));
    const std::size_t from = std::min(e.caret, e.anchor), to = std::max(e.caret, e.anchor);
    if (!chord.ctrl || chord.key == Key::Left || chord.key == Key::Right || chord.key == Key::Home ||
        chord.key == Key::End)
        if (auto caret = moved_caret(text, e.caret, e.anchor, chord)) {
            e.caret = *caret;
            if (!chord.shift)
                e.anchor = *caret;
            caret_moved();
            return true;
        }
    switch (chord.key) {
    case Key::Backspace:
    case Key::Delete:
        if (auto edit = erase_text(text, e.caret, e.anchor, chord.key == Key::Delete))
            commit(std::move(edit->text), edit->caret);
        return true;
    case Key::Return:
        // Return ends the editing and submits what was typed to the screen, as a phone
        // keyboard's action key does (a search box opens its first result).
        stop_editing();
        return m_engine.offer_key(chord);
    case Key::Escape: stop_editing(); return true;
    case Key::Tab:
        stop_editing();
        (void)m_engine.focus_next(chord.shift);
        return true;
    case Key::A:
        e.anchor = 0;
        e.caret = text.size();
        caret_moved();
        return true;
    case Key::C:
    case Key::X:
        if (from != to) {
            m_engine.clipboard().set_text(text.substr(from, to - from));
            if (chord.key == Key::X)
                if (auto edit = erase_text(text, e.caret, e.anchor, false))
                    commit(std::move(edit->text), edit->caret);
        }
        return true;
    case Key::V:
        if (auto edit = insert_text(text, e.caret, e.anchor, m_engine.clipboard().text()))
            commit(std::move(edit->text), edit->caret);
        return true;
    default:
        // Every other key belongs to the field while it is edited (its text comes as text input).
        return true;
    }
}

// Scroll views.

const Scrollbar* Interaction::bar_of(const Widget& view) const
{
    const Scene* scene = m_engine.scene();
    if (!scene)
        return nullptr;
    if (auto it = view.style.find("scrollbar"); it != view.style.end() && it->is_string())
        return scene->find_as<Scrollbar>(it->get_ref<const std::string&>());
    return nullptr;
}

float Interaction::offset_of(const Widget& view) const
{
    const ScrollState* s = view.scroll_state();
    if (!s)
        return 0;
    // A view that follows a bar is where the bar says (1 = top).
    if (const Scrollbar* bar = bar_of(view))
        return static_cast<float>(1.0 - std::clamp(bar->value(), 0.0, 1.0)) * s->max_offset;
    return s->offset;
}

void Interaction::set_offset(const Widget& view, float offset)
{
    const ScrollState* s = view.scroll_state();
    if (!s)
        return;
    offset = std::clamp(offset, 0.0f, std::max(0.0f, s->max_offset));
    // A linked bar moves with the view, and its own event reports the move, as a drag of the bar
    // on a phone would.
    m_engine.set_scroll_offset(view, offset);
}

void Interaction::drag_thumb(const Widget& view, float y, float grab)
{
    const ScrollState* s = view.scroll_state();
    const Scrollbar* bar = bar_of(view);
    if (!s)
        return;
    const Rect track = bar ? bar->geometry().frame : s->viewport;
    const Rect thumb = scroll_thumb(track, *s);
    const float room = track.h - thumb.h;
    if (room <= 0)
        return;
    const float fraction = std::clamp((y - grab - track.y) / room, 0.0f, 1.0f);
    set_offset(view, fraction * s->max_offset);
}

bool Interaction::scroll_key(const KeyChord& chord)
{
    // The view holding the keyboard focus scrolls, else the one under the pointer, else the
    // first of the screen, so that a long text can be read without a mouse.
    const Scene* scene = m_engine.scene();
    if (!scene)
        return false;
    const Widget* view = nullptr;
    if (const Widget* focused = m_engine.focused(); focused && !behind_modal(*focused))
        for (const Widget* w = focused; w && !view; w = w->parent())
            if (w->scroll_state())
                view = w;
    if (!view)
        view = scroll_view_under(m_pointer_x, m_pointer_y);
    if (!view)
        for (const Widget* w : draw_order(*scene))
            if (w->scroll_state() && !behind_modal(*w)) {
                view = w;
                break;
            }
    if (!view)
        return false;
    const bool page = chord.key == Key::PageUp || chord.key == Key::PageDown;
    const float sign = (chord.key == Key::Up || chord.key == Key::PageUp) ? -1.0f : 1.0f;
    const float before = offset_of(*view);
    set_offset(*view, before + sign * (page ? view->scroll_state()->viewport.h * 0.9f : wheel_step));
    // At the end of what scrolls, the screen hears the key: the reader turns the day there.
    return offset_of(*view) != before;
}

// PDF viewers.

void Interaction::set_pdf_page_aspect(const PdfViewer& viewer, float aspect)
{
    if (!(aspect > 0) || !std::isfinite(aspect))
        return;
    auto [it, added] = m_pdf_aspect.try_emplace(viewer.name(), aspect);
    if (!added)
        it->second = aspect;
}

Interaction::PdfFrame Interaction::pdf_frame(const PdfViewer& viewer) const
{
    PdfFrame frame;
    const Rect box = viewer.geometry().frame;
    frame.area = pdf_controls(box).page_area;
    const auto found = m_pdf_aspect.find(viewer.name());
    const float aspect = found != m_pdf_aspect.end() ? found->second : a4_aspect;
    frame.page_w = box.w * viewer.view().zoom;
    frame.page_h = frame.page_w * aspect;
    return frame;
}

namespace {

PdfViewer* writable(Engine& engine, const PdfViewer& viewer)
{
    Scene* scene = engine.scene();
    PdfViewer* found = scene ? scene->find_as<PdfViewer>(viewer.name()) : nullptr;
    return found == &viewer ? found : nullptr;
}

} // namespace

bool Interaction::pan_pdf(const PdfViewer& viewer, float dx, float dy)
{
    PdfViewer* w = writable(m_engine, viewer);
    if (!w)
        return false;
    PdfViewer::PdfView view = w->view();
    const PdfFrame frame = pdf_frame(viewer);
    const float x = std::clamp(view.offset_x + dx, 0.0f, std::max(0.0f, frame.page_w - frame.area.w));
    const float y = std::clamp(view.offset_y + dy, 0.0f, std::max(0.0f, frame.page_h - frame.area.h));
    if (x == view.offset_x && y == view.offset_y)
        return false;
    view.offset_x = x;
    view.offset_y = y;
    w->set_view(view);
    changed();
    return true;
}

void Interaction::zoom_pdf(const PdfViewer& viewer, float zoom, std::optional<std::pair<float, float>> around)
{
    PdfViewer* w = writable(m_engine, viewer);
    if (!w)
        return;
    PdfViewer::PdfView view = w->view();
    const float next = std::clamp(zoom, 1.0f, pdf_max_zoom);
    if (next == view.zoom)
        return;
    const Rect area = pdf_frame(viewer).area;
    float px = area.x + area.w / 2, py = area.y + area.h / 2;
    if (around) {
        px = std::clamp(around->first, area.x, area.x + area.w);
        py = std::clamp(around->second, area.y, area.y + area.h);
    }
    // The page point under (px, py) lies (offset + distance into the area) from the page's
    // corner; the zoom moves it by the same ratio, and the offsets take up the difference.
    const float dx = px - area.x, dy = py - area.y;
    const float ratio = next / view.zoom;
    view.zoom = next;
    w->set_view(view);
    const PdfFrame after = pdf_frame(viewer);
    view.offset_x = std::clamp((view.offset_x + dx) * ratio - dx, 0.0f, std::max(0.0f, after.page_w - after.area.w));
    view.offset_y = std::clamp((view.offset_y + dy) * ratio - dy, 0.0f, std::max(0.0f, after.page_h - after.area.h));
    w->set_view(view);
    changed();
}

bool Interaction::turn_pdf_page(const PdfViewer& viewer, int delta, bool from_bottom)
{
    PdfViewer* w = writable(m_engine, viewer);
    if (!w)
        return false;
    PdfViewer::PdfView view = w->view();
    int pages = viewer.page_count();
    if (pdf_page_count)
        pages = std::max(pages, pdf_page_count(viewer));
    const int next = view.page + delta;
    if (next < 0 || (pages > 0 && next >= pages))
        return false;
    view.page = next;
    // The pages of a document share their size: the one before opens at its end like this one's.
    const PdfFrame frame = pdf_frame(viewer);
    view.offset_y = from_bottom ? std::max(0.0f, frame.page_h - frame.area.h) : 0.0f;
    w->set_view(view);
    changed();
    return true;
}

bool Interaction::pdf_key(const PdfViewer& viewer, const KeyChord& chord)
{
    switch (chord.key) {
    case Key::Left:
    case Key::Right: {
        // Across a zoomed page first; at its edge (or when it fits), on to the next page.
        const int direction = chord.key == Key::Right ? 1 : -1;
        if (!pan_pdf(viewer, static_cast<float>(direction) * wheel_step, 0))
            (void)turn_pdf_page(viewer, direction, false);
        return true;
    }
    case Key::Up:
    case Key::Down: (void)pan_pdf(viewer, 0, chord.key == Key::Down ? wheel_step : -wheel_step); return true;
    case Key::PageUp:
    case Key::PageDown: {
        const int direction = chord.key == Key::PageDown ? 1 : -1;
        const float page = pdf_frame(viewer).area.h * 0.9f;
        if (!pan_pdf(viewer, 0, static_cast<float>(direction) * page))
            (void)turn_pdf_page(viewer, direction, direction < 0);
        return true;
    }
    case Key::Plus: zoom_pdf(viewer, viewer.view().zoom + pdf_zoom_step, std::nullopt); return true;
    case Key::Minus: zoom_pdf(viewer, viewer.view().zoom - pdf_zoom_step, std::nullopt); return true;
    default: return false;
    }
}

// Keys.

bool Interaction::key(const KeyChord& chord, bool raw, bool repeat)
{
    m_engine.lay_out();
    if (chord.ctrl && !chord.shift) {
        switch (chord.key) {
        case Key::Plus: m_engine.set_text_scale(stepped_text_scale(m_engine.text_scale(), 1)); return true;
        case Key::Minus: m_engine.set_text_scale(stepped_text_scale(m_engine.text_scale(), -1)); return true;
        case Key::Zero: m_engine.set_text_scale(1); return true;
        case Key::T: m_engine.set_theme(next_theme(m_engine.theme())); return true;
        default: break;
        }
    }
    if (m_editing)
        return editing_key(chord);
    if (m_popup && popup_key(chord))
        return true;
    // A PDF viewer on screen takes the arrows, the page keys and plus and minus, so that it can
    // be read without a mouse.
    if (!chord.ctrl)
        if (const PdfViewer* viewer = shown_pdf_viewer(); viewer && pdf_key(*viewer, chord))
            return true;
    switch (chord.key) {
    case Key::Escape:
        // A modal panel of the scene that names its way out takes Escape; otherwise it is the
        // phone's back key.
        if (!chord.ctrl && !chord.shift && !repeat && m_engine.close_modal())
            return true;
        if (raw) {
            back_key(Key::Escape, true);
            return true;
        }
        break;
    case Key::Backspace:
        if (raw) {
            back_key(Key::Backspace, true);
            return true;
        }
        break;
    case Key::Return:
    case Key::Space: {
        if (repeat)
            return true;
        // A focused list opens and a focused field is edited; behind a modal panel nothing is
        // pressed from the keyboard, the focus left there before the panel opened included.
        // (Return in a focused field is the screen's: see editing_key.)
        const Widget* focused = m_engine.focused();
        if (focused && !chord.shift &&
            (focused->type() == WidgetType::Dropdown ||
             (focused->type() == WidgetType::InputField && chord.key == Key::Space))) {
            if (!behind_modal(*focused))
                activate(*focused);
            return true;
        }
        break;
    }
    case Key::Up:
    case Key::Down:
    case Key::PageUp:
    case Key::PageDown:
        if (scroll_key(chord))
            return true;
        break;
    default: break;
    }
    return m_engine.offer_key(chord);
}

void Interaction::key_up(const KeyChord& chord)
{
    if ((chord.key == Key::Escape && m_back_escape) || (chord.key == Key::Backspace && m_back_backspace))
        back_key(chord.key, false);
}

void Interaction::back_key(Key source, bool down)
{
    const bool was_held = m_back_escape || m_back_backspace;
    if (source == Key::Backspace)
        m_back_backspace = down;
    else
        m_back_escape = down;
    const bool now_held = m_back_escape || m_back_backspace;
    if (now_held) {
        if (!was_held && !m_engine.input().back_key_held())
            m_back_unseen = true;
        m_back_release_pending = false;
    } else if (m_back_unseen) {
        m_back_release_pending = true;
        return;
    }
    m_engine.input().set_back_key(now_held);
}

void Interaction::release_keys()
{
    // The key-up of a key held while the window lost the focus goes to another window.
    m_back_escape = m_back_backspace = false;
    m_back_unseen = m_back_release_pending = false;
    m_engine.input().set_back_key(false);
}

void Interaction::frame_ran()
{
    m_back_unseen = false;
    if (std::exchange(m_back_release_pending, false))
        m_engine.input().set_back_key(m_back_escape || m_back_backspace);
}

void Interaction::laid_out()
{
    const auto gone = [](const Widget* w) { return w && !w->active_in_hierarchy(); };
    if (gone(m_hovered))
        set_hovered(nullptr);
    if (gone(m_pressed))
        set_pressed(nullptr);
    if (m_editing && gone(m_editing->field))
        stop_editing();
    if (m_popup) {
        if (gone(m_popup->dropdown) || m_popup->dropdown->options().empty()) {
            close_popup();
        } else {
            const Popup before = *m_popup;
            lay_out_popup();
            m_popup->highlight = std::min(m_popup->highlight, static_cast<int>(m_popup->dropdown->options().size()) - 1);
            if (m_popup->list != before.list || m_popup->scroll != before.scroll || m_popup->highlight != before.highlight)
                changed();
        }
    }
}

void Interaction::forget_scene()
{
    m_hovered = m_pressed = m_dragging_scroll = nullptr;
    m_popup.reset();
    m_editing.reset();
    m_press.reset();
    m_pdf_aspect.clear();
    changed();
}

} // namespace orv::engine
