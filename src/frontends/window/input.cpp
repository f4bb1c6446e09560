#include "frontends/window/input.h"

#include "frontends/window/overlay_source.h"

#include "app/state/services.h"
#include "engine/layout.h"
#include "engine/log.h"
#include "engine/utf8.h"
#include "platform/share/share_sheet.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace orv::frontends::window {

namespace {

using Kind = FrameLayout::Target::Kind;

// How far the pointer must travel, in logical pixels, before a press on a scroll view's content
// becomes a drag of it (and no longer a click).
constexpr float drag_threshold = 7;
// What one notch of the wheel, or one press of an arrow key, scrolls.
constexpr float wheel_step = 60;
constexpr float zoom_step = 0.25f;
constexpr float max_zoom = 4;

bool same_target(const FrameLayout::Target& a, const FrameLayout::Target& b)
{
    return a.kind == b.kind && a.widget == b.widget && a.index == b.index;
}

// The widgets that show the pointer over them, when they are not inert.
bool hoverable(const engine::Widget& w)
{
    return (w.type() == engine::WidgetType::Button || w.type() == engine::WidgetType::Dropdown ||
            w.type() == engine::WidgetType::InputField) &&
           !w.disabled();
}

// A device modal is on screen when its buttons are: the blocker behind it is not enough, since the
// advert banner blocks clicks too but leaves the screen in use.
bool is_modal_button(Kind k)
{
    return k == Kind::AlertButton || k == Kind::ShareCopy || k == Kind::ShareClose || k == Kind::PermissionAllow ||
           k == Kind::PermissionDeny || k == Kind::InterstitialClose;
}

bool modal_shown(const FrameLayout& layout)
{
    return std::any_of(layout.targets.begin(), layout.targets.end(),
                       [](const FrameLayout::Target& t) { return is_modal_button(t.kind); });
}

// The caret moves by the characters the text layout draws (engine/utf8.h).
using engine::floor_boundary;
using engine::next_boundary;
using engine::previous_boundary;

// A single-line field takes no line breaks, whether typed, composed or pasted.
std::string without_newlines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\n' && c != '\r')
            out.push_back(c);
    return out;
}

void note_refusal(const Status& st)
{
    if (!st)
        engine::log().debug("window input: " + st.error());
}

// Text scales move along the powers of the step, so that going up and back down lands on 1 again.
float stepped_scale(float scale, int steps)
{
    const double k = std::round(std::log(static_cast<double>(scale)) / std::log(static_cast<double>(Input::scale_step)));
    const double next = std::pow(static_cast<double>(Input::scale_step), k + steps);
    return std::clamp(static_cast<float>(next), engine::min_text_scale, engine::max_text_scale);
}

// The engine's name for a key and its modifiers, for the keys the screens may hear; nothing for
// the others (letters without Ctrl are text, not keys).
std::optional<engine::KeyChord> chord_of(const SDL_Keysym& keysym)
{
    using engine::Key;
    const bool ctrl = (keysym.mod & KMOD_CTRL) != 0;
    const bool shift = (keysym.mod & KMOD_SHIFT) != 0;
    std::optional<Key> key;
    bool shortcut = false;
    switch (keysym.sym) {
    case SDLK_TAB: key = Key::Tab; break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: key = Key::Return; break;
    case SDLK_ESCAPE: key = Key::Escape; break;
    case SDLK_SPACE: key = Key::Space; break;
    case SDLK_BACKSPACE: key = Key::Backspace; break;
    case SDLK_DELETE: key = Key::Delete; break;
    case SDLK_LEFT: key = Key::Left; break;
    case SDLK_RIGHT: key = Key::Right; break;
    case SDLK_UP: key = Key::Up; break;
    case SDLK_DOWN: key = Key::Down; break;
    case SDLK_HOME: key = Key::Home; break;
    case SDLK_END: key = Key::End; break;
    case SDLK_PAGEUP: key = Key::PageUp; break;
    case SDLK_PAGEDOWN: key = Key::PageDown; break;
    case SDLK_a: key = Key::A; shortcut = true; break;
    case SDLK_c: key = Key::C; shortcut = true; break;
    case SDLK_v: key = Key::V; shortcut = true; break;
    case SDLK_x: key = Key::X; shortcut = true; break;
    case SDLK_t: key = Key::T; shortcut = true; break;
    case SDLK_f: key = Key::F; shortcut = true; break;
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS: key = Key::Plus; shortcut = true; break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS: key = Key::Minus; shortcut = true; break;
    case SDLK_0:
    case SDLK_KP_0: key = Key::Zero; shortcut = true; break;
    default: break;
    }
    if (!key || (shortcut && !ctrl))
        return std::nullopt;
    // A shortcut is named by its key alone: Shift is how some layouts reach plus.
    return engine::KeyChord{*key, shortcut ? false : shift, ctrl};
}

} // namespace

InputHooks InputHooks::sdl()
{
    InputHooks h;
    h.text_input = [](bool on) {
        if (on)
            SDL_StartTextInput();
        else
            SDL_StopTextInput();
    };
    h.clipboard_text = [] {
        std::string text;
        if (char* raw = SDL_GetClipboardText()) {
            text = raw;
            SDL_free(raw);
        }
        return text;
    };
    h.set_clipboard_text = [](const std::string& text) {
        if (SDL_SetClipboardText(text.c_str()) != 0)
            engine::log().warning(std::string("the clipboard cannot take the text: ") + SDL_GetError());
    };
    h.key_modifiers = [] { return static_cast<unsigned>(SDL_GetModState()); };
    return h;
}

namespace {

// The engine's clipboard (what Ctrl+C copies from a text view) is the window's.
class HookClipboard final : public engine::Clipboard {
public:
    HookClipboard(std::function<std::string()> get, std::function<void(const std::string&)> set)
        : m_get(std::move(get)), m_set(std::move(set))
    {
    }
    std::string text() override { return m_get ? m_get() : std::string(); }
    void set_text(const std::string& text) override
    {
        if (m_set)
            m_set(text);
    }

private:
    std::function<std::string()> m_get;
    std::function<void(const std::string&)> m_set;
};

} // namespace

Input::Input(engine::Engine& engine, app::Services* services, ViewState& view, FrameLayout& layout, InputHooks hooks)
    : m_engine(engine), m_services(services), m_view(view), m_layout(layout), m_hooks(std::move(hooks))
{
    if (m_hooks.clipboard_text || m_hooks.set_clipboard_text)
        m_engine.set_clipboard(std::make_shared<HookClipboard>(m_hooks.clipboard_text, m_hooks.set_clipboard_text));
}

Input::~Input()
{
    if (m_hooks.clipboard_text || m_hooks.set_clipboard_text)
        m_engine.set_clipboard(nullptr);
}

void Input::set_transform(const CanvasTransform& transform, float pixels_per_point_x, float pixels_per_point_y)
{
    m_transform = transform;
    m_ppp_x = pixels_per_point_x;
    m_ppp_y = pixels_per_point_y;
}

float Input::canvas_x(float px) const { return m_transform.to_canvas_x(px * m_ppp_x); }
float Input::canvas_y(float py) const { return m_transform.to_canvas_y(py * m_ppp_y); }

bool Input::sync_scene()
{
    const engine::Scene* scene = m_engine.scene();
    if (scene == m_scene && (!scene || scene->name() == m_scene_name))
        return false;
    m_scene = scene;
    m_scene_name = scene ? scene->name() : std::string();
    m_view.reset_for_scene();
    m_layout.clear();
    m_press.reset();
    if (m_hooks.text_input)
        m_hooks.text_input(false);
    if (m_hooks.scene_changed)
        m_hooks.scene_changed();
    return true;
}

void Input::handle(const SDL_Event& event)
{
    sync_scene();
    switch (event.type) {
    case SDL_MOUSEMOTION:
        on_motion(canvas_x(static_cast<float>(event.motion.x)), canvas_y(static_cast<float>(event.motion.y)));
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT)
            on_mouse_down(canvas_x(static_cast<float>(event.button.x)), canvas_y(static_cast<float>(event.button.y)),
                          std::max(1, static_cast<int>(event.button.clicks)));
        break;
    case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT)
            on_mouse_up(canvas_x(static_cast<float>(event.button.x)), canvas_y(static_cast<float>(event.button.y)));
        break;
    case SDL_MOUSEWHEEL: {
        float notches = event.wheel.preciseY != 0 ? event.wheel.preciseY : static_cast<float>(event.wheel.y);
        float sideways = event.wheel.preciseX != 0 ? event.wheel.preciseX : static_cast<float>(event.wheel.x);
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            notches = -notches;
            sideways = -sideways;
        }
        on_wheel(canvas_x(static_cast<float>(event.wheel.mouseX)), canvas_y(static_cast<float>(event.wheel.mouseY)),
                 notches, sideways);
        break;
    }
    case SDL_KEYDOWN:
        on_key_down(event.key);
        break;
    case SDL_KEYUP:
        on_key_up(event.key);
        break;
    case SDL_TEXTINPUT:
        // Shortcuts are keys, not text: some platforms also report Ctrl+V as the text "v".
        if (m_view.editing && !((SDL_GetModState() & KMOD_CTRL) && !(SDL_GetModState() & KMOD_ALT))) {
            m_view.composition.clear();
            insert_text(event.text.text);
        }
        break;
    case SDL_TEXTEDITING:
        if (m_view.editing) {
            m_view.composition = without_newlines(event.edit.text);
            m_view.changed();
        }
        break;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            m_engine.post_focus(true);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            m_engine.post_focus(false);
            // The key-up of a key held while the focus went away goes to another window.
            m_back_escape = m_back_backspace = false;
            m_back_unseen = m_back_release_pending = false;
            m_engine.input().set_back_key(false);
            break;
        case SDL_WINDOWEVENT_LEAVE:
            m_pointer_x = m_pointer_y = -1;
            set_hovered(nullptr);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            m_close = true;
            break;
        default:
            break;
        }
        break;
    case SDL_QUIT:
        m_close = true;
        break;
    default:
        break;
    }
}

// What lies on top.

bool Input::obscured(const engine::Widget* widget, float x, float y) const
{
    // A panel of the scene drawn later over the widget (an object with a background, or the PDF
    // viewer) hides it from the pointer and the keyboard, like a pop-up of the screen would.
    for (auto it = m_layout.widgets.rbegin(); it != m_layout.widgets.rend(); ++it) {
        const engine::Widget* over = it->widget;
        if (over == widget)
            return false;
        if (!contains(it->visible, x, y))
            continue;
        const bool opaque = over->type() == engine::WidgetType::PdfViewer ||
                            (over->type() == engine::WidgetType::Object && over->style.is_object() &&
                             over->style.contains("background"));
        if (!opaque)
            continue;
        bool inside = false;
        for (const engine::Widget* p = over->parent(); p && !inside; p = p->parent())
            inside = p == widget;
        if (!inside)
            return true;
    }
    return false;
}

const FrameLayout::Target* Input::target_at(float x, float y) const
{
    const FrameLayout::Target* target = m_layout.target_at(x, y);
    if (target && target->kind == Kind::Widget && (obscured(target->widget, x, y) || behind_modal(target->widget)))
        return nullptr;
    return target;
}

// The pointer.

void Input::set_hovered(const engine::Widget* widget)
{
    if (m_view.hovered != widget) {
        m_view.hovered = widget;
        m_view.changed();
    }
}

void Input::on_mouse_down(float x, float y, int clicks)
{
    m_pointer_x = x;
    m_pointer_y = y;
    // The focus ring is for the keyboard; the mouse puts it away until the next Tab.
    m_engine.show_focus_ring(false);
    const FrameLayout::Target* target = target_at(x, y);
    // The open list lies over the screen: a press on it between its options reaches nothing below.
    if (m_view.open_dropdown && contains(m_layout.dropdown_list, x, y) &&
        !(target && target->kind == Kind::DropdownOption))
        target = nullptr;
    const bool on_scene = !contains(m_layout.dropdown_list, x, y) && (!target || target->kind == Kind::Widget);

    if (m_view.editing && !(target && target->kind == Kind::Widget && target->widget == m_view.editing))
        stop_editing();
    if (m_view.open_dropdown) {
        const bool on_list = contains(m_layout.dropdown_list, x, y) ||
                             (target && target->kind == Kind::DropdownOption && target->widget == m_view.open_dropdown);
        const bool on_itself = target && target->kind == Kind::Widget && target->widget == m_view.open_dropdown;
        // A press outside an open list only closes it, as a phone's pop-up list does.
        if (!on_list && !on_itself) {
            close_dropdown();
            return;
        }
    }

    Press press;
    press.x = x;
    press.y = y;
    // Selectable text takes the press (and its drag) to select in, instead of scrolling.
    if (on_scene && !target && m_engine.pointer_down(x, y, clicks)) {
        press.selecting = true;
        m_press = press;
        return;
    }
    if (target) {
        press.target = *target;
        press.has_target = true;
    }
    if (on_scene) {
        if (const auto* area = scroll_area_under(x, y)) {
            press.scroll_view = area->view;
            press.start_offset = offset_of(*area);
        }
    }
    // A press on a PDF page (not on its controls) may become a drag that pans it.
    if (!target && on_scene) {
        const FrameLayout::Placed* top = topmost_at(x, y);
        if (top && top->widget->type() == engine::WidgetType::PdfViewer) {
            const auto* viewer = static_cast<const engine::PdfViewer*>(top->widget);
            const ViewState::PdfView& view = pdf_view(viewer);
            if (contains(pdf_frame(viewer, view).area, x, y)) {
                press.pdf = viewer;
                press.pdf_x = view.offset_x;
                press.pdf_y = view.offset_y;
            }
        }
    }
    if (target && target->kind == Kind::Widget && target->widget->type() == engine::WidgetType::Scrollbar) {
        const engine::Widget* bar = target->widget;
        for (const auto& area : m_layout.scroll_areas) {
            if (area.bar != bar)
                continue;
            // A press on the thumb takes hold of it where it was pressed; one on the track brings
            // the thumb's middle under the pointer first.
            const float grab = contains(area.thumb, x, y) ? y - area.thumb.y : area.thumb.h / 2;
            press.thumb_grab = grab;
            m_view.dragging_scroll = area.view;
            m_view.changed();
            drag_thumb(area, y, grab);
            break;
        }
        if (!press.thumb_grab) {
            // A bar that no view follows is set straight from where it was pressed (1 = top).
            const auto* bar_widget = static_cast<const engine::Scrollbar*>(bar);
            const Rect& box = target->box;
            if (box.h > 0) {
                press.thumb_grab = 0;
                const double value = 1.0 - std::clamp((y - box.y) / box.h, 0.0f, 1.0f);
                note_refusal(m_engine.scroll(bar_widget->name(), value));
            }
        }
        press.scroll_view = nullptr;
    }
    if (target && target->kind == Kind::Widget && target->widget->type() == engine::WidgetType::Button &&
        !target->widget->disabled()) {
        m_view.pressed = target->widget;
        m_view.changed();
    }
    m_press = press;
}

void Input::on_motion(float x, float y)
{
    m_pointer_x = x;
    m_pointer_y = y;
    if (m_press && m_press->selecting) {
        m_engine.pointer_drag(x, y);
        return;
    }
    if (m_press && m_press->thumb_grab) {
        if (m_view.dragging_scroll)
            if (const auto* area = m_layout.scroll_area_of(m_view.dragging_scroll))
                drag_thumb(*area, y, *m_press->thumb_grab);
        return;
    }
    if (m_press && m_press->pdf) {
        if (!m_press->dragging && std::hypot(x - m_press->x, y - m_press->y) > drag_threshold)
            m_press->dragging = true;
        if (m_press->dragging) {
            // The page follows the pointer from where it was taken hold of.
            const ViewState::PdfView& view = pdf_view(m_press->pdf);
            (void)pan_pdf(m_press->pdf, m_press->pdf_x - (x - m_press->x) - view.offset_x,
                          m_press->pdf_y - (y - m_press->y) - view.offset_y);
        }
        return;
    }
    if (m_press && m_press->scroll_view && !m_press->dragging && std::abs(y - m_press->y) > drag_threshold) {
        // From here on the press is a drag of the content: the finger or mouse carries it along,
        // and releasing it clicks nothing.
        m_press->dragging = true;
        if (m_view.pressed) {
            m_view.pressed = nullptr;
            m_view.changed();
        }
    }
    if (m_press && m_press->dragging) {
        if (const auto* area = m_layout.scroll_area_of(m_press->scroll_view))
            set_offset(*area, m_press->start_offset - (y - m_press->y));
        return;
    }

    const FrameLayout::Target* target = target_at(x, y);
    if (m_press && m_press->has_target && m_press->target.kind == Kind::Widget &&
        m_press->target.widget->type() == engine::WidgetType::Button) {
        // A pressed button shows as pressed only while the pointer is still on it, as releasing
        // it there is what clicks.
        const engine::Widget* pressed = target && same_target(*target, m_press->target) ? target->widget : nullptr;
        if (m_view.pressed != pressed) {
            m_view.pressed = pressed;
            m_view.changed();
        }
    }
    if (target && target->kind == Kind::DropdownOption && target->widget == m_view.open_dropdown &&
        m_view.dropdown_highlight != target->index) {
        m_view.dropdown_highlight = target->index;
        m_view.changed();
    }
    set_hovered(target && target->kind == Kind::Widget && hoverable(*target->widget) ? target->widget : nullptr);
}

void Input::on_mouse_up(float x, float y)
{
    m_pointer_x = x;
    m_pointer_y = y;
    if (!m_press)
        return;
    const Press press = *m_press;
    m_press.reset();
    if (press.selecting) {
        m_engine.pointer_up(x, y);
        return;
    }
    if (m_view.pressed || m_view.dragging_scroll) {
        m_view.pressed = nullptr;
        m_view.dragging_scroll = nullptr;
        m_view.changed();
    }
    if (press.thumb_grab || press.dragging || !press.has_target)
        return;
    // A click is a press and a release on the same thing; sliding off a button cancels it.
    const FrameLayout::Target* target = target_at(x, y);
    if (target && same_target(*target, press.target))
        activate(*target);
}

void Input::on_wheel(float x, float y, float notches, float sideways)
{
    if (notches == 0 && sideways == 0)
        return;
    if (modal_shown(m_layout))
        return;
    if (m_view.open_dropdown) {
        if (contains(m_layout.dropdown_list, x, y)) {
            const float next = std::clamp(m_view.dropdown_scroll - notches * wheel_step, 0.0f,
                                          std::max(0.0f, m_layout.dropdown_max_scroll));
            if (next != m_view.dropdown_scroll) {
                m_view.dropdown_scroll = next;
                m_view.changed();
            }
            return;
        }
        close_dropdown();
    }
    const FrameLayout::Placed* top = topmost_at(x, y);
    if (top && top->widget->type() == engine::WidgetType::PdfViewer) {
        const auto* viewer = static_cast<const engine::PdfViewer*>(top->widget);
        const unsigned mods = modifiers();
        if (mods & KMOD_CTRL) {
            // Ctrl with the wheel zooms, holding still the point of the page under the pointer.
            if (notches != 0)
                zoom_pdf(viewer, pdf_view(viewer).zoom + notches * zoom_step, std::pair{x, y});
            return;
        }
        float dx = sideways * wheel_step, dy = -notches * wheel_step;
        if (mods & KMOD_SHIFT)
            std::swap(dx, dy);
        (void)pan_pdf(viewer, dx, dy);
    } else if (const auto* area = scroll_area_under(x, y); area && notches != 0) {
        set_offset(*area, offset_of(*area) - notches * wheel_step);
    } else if (notches != 0 || sideways != 0) {
        // Nothing scrolls there: a window smaller than the canvas moves the canvas, sideways with
        // Shift (the window keeps it within bounds).
        float dx = sideways * wheel_step, dy = -notches * wheel_step;
        if (modifiers() & KMOD_SHIFT)
            std::swap(dx, dy);
        m_view.canvas_scroll_x = std::max(0.0f, m_view.canvas_scroll_x + dx);
        m_view.canvas_scroll_y = std::max(0.0f, m_view.canvas_scroll_y + dy);
        m_view.changed();
    }
}

// What a click or the keyboard's Enter does to each kind of target.

void Input::activate(const FrameLayout::Target& target)
{
    switch (target.kind) {
    case Kind::Widget:
        activate_widget(target.widget);
        break;
    case Kind::DropdownOption: {
        const std::string name = target.widget->name();
        close_dropdown();
        note_refusal(m_engine.select(name, target.index));
        break;
    }
    case Kind::PdfPrevious:
    case Kind::PdfNext:
    case Kind::PdfZoomIn:
    case Kind::PdfZoomOut: {
        const auto* viewer = dynamic_cast<const engine::PdfViewer*>(target.widget);
        if (!viewer)
            break;
        if (target.kind == Kind::PdfPrevious || target.kind == Kind::PdfNext)
            (void)turn_pdf_page(viewer, target.kind == Kind::PdfNext ? 1 : -1, false);
        else
            zoom_pdf(viewer, pdf_view(viewer).zoom + (target.kind == Kind::PdfZoomIn ? zoom_step : -zoom_step),
                     std::nullopt);
        break;
    }
    case Kind::AlertButton:
        if (m_services)
            press_alert_button(*m_services);
        break;
    case Kind::ShareCopy:
        if (m_services) {
            if (auto text = m_services->share.current(); text && m_hooks.set_clipboard_text)
                m_hooks.set_clipboard_text(*text);
            share_copied(*m_services);
        }
        break;
    case Kind::ShareClose:
        if (m_services)
            share_closed(*m_services);
        break;
    case Kind::InterstitialClose:
        if (m_services)
            close_interstitial(*m_services);
        break;
    case Kind::PermissionAllow:
    case Kind::PermissionDeny:
        if (m_services)
            answer_permission(*m_services, target.kind == Kind::PermissionAllow);
        break;
    case Kind::ModalBlocker:
        break;
    }
}

void Input::activate_widget(const engine::Widget* widget)
{
    // An inert widget does nothing, whether clicked or pressed from the keyboard.
    if (!widget || widget->disabled())
        return;
    switch (widget->type()) {
    case engine::WidgetType::Button: {
        const std::string name = widget->name();
        (void)m_engine.set_focus(name, m_engine.focus_ring_shown());
        note_refusal(m_engine.click(name));
        break;
    }
    case engine::WidgetType::Dropdown: {
        const auto* dropdown = static_cast<const engine::Dropdown*>(widget);
        (void)m_engine.set_focus(widget->name(), m_engine.focus_ring_shown());
        if (m_view.open_dropdown == dropdown)
            close_dropdown();
        else
            open_dropdown(dropdown);
        break;
    }
    case engine::WidgetType::InputField:
        start_editing(static_cast<const engine::InputField*>(widget));
        break;
    default:
        break;
    }
}

// Dropdowns.

void Input::open_dropdown(const engine::Dropdown* dropdown)
{
    if (dropdown->options().empty())
        return;
    m_view.open_dropdown = dropdown;
    m_view.dropdown_highlight = dropdown->value();
    m_view.dropdown_scroll = 0;
    m_view.changed();
}

void Input::close_dropdown()
{
    if (!m_view.open_dropdown)
        return;
    m_view.open_dropdown = nullptr;
    m_view.dropdown_highlight = -1;
    m_view.dropdown_scroll = 0;
    m_view.changed();
}

void Input::move_highlight(int delta)
{
    const auto* dropdown = m_view.open_dropdown;
    const int count = static_cast<int>(dropdown->options().size());
    const int next = std::clamp(m_view.dropdown_highlight + delta, 0, std::max(0, count - 1));
    if (next == m_view.dropdown_highlight)
        return;
    m_view.dropdown_highlight = next;
    // Keep the highlighted option inside the list; the drawn options tell how tall one is (the
    // tallest, since the list cuts those at its edges).
    const Rect& list = m_layout.dropdown_list;
    float option_h = 0;
    for (const auto& t : m_layout.targets)
        if (t.kind == Kind::DropdownOption && t.widget == dropdown)
            option_h = std::max(option_h, t.box.h);
    if (option_h > 0) {
        const float top = list.y + static_cast<float>(next) * option_h - m_view.dropdown_scroll;
        float scroll = m_view.dropdown_scroll;
        if (top < list.y)
            scroll -= list.y - top;
        else if (top + option_h > list.y + list.h)
            scroll += top + option_h - (list.y + list.h);
        m_view.dropdown_scroll = std::clamp(scroll, 0.0f, std::max(0.0f, m_layout.dropdown_max_scroll));
    }
    m_view.changed();
}

// Keys.

void Input::hold_back(SDL_Keycode key, bool held)
{
    const bool was_held = m_back_escape || m_back_backspace;
    if (key == SDLK_ESCAPE)
        m_back_escape = held;
    else
        m_back_backspace = held;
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

void Input::frame_ran()
{
    m_back_unseen = false;
    if (std::exchange(m_back_release_pending, false))
        m_engine.input().set_back_key(m_back_escape || m_back_backspace);
}

void Input::set_text_scale(float scale)
{
    if (scale == m_engine.text_scale())
        return;
    m_engine.set_text_scale(scale);
    if (m_hooks.text_scale_changed)
        m_hooks.text_scale_changed(m_engine.text_scale());
}

void Input::on_key_down(const SDL_KeyboardEvent& key)
{
    const SDL_Keycode sym = key.keysym.sym;
    const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    const bool shift = (key.keysym.mod & KMOD_SHIFT) != 0;

    if (ctrl && (sym == SDLK_PLUS || sym == SDLK_EQUALS || sym == SDLK_KP_PLUS)) {
        set_text_scale(stepped_scale(m_engine.text_scale(), 1));
        return;
    }
    if (ctrl && (sym == SDLK_MINUS || sym == SDLK_KP_MINUS)) {
        set_text_scale(stepped_scale(m_engine.text_scale(), -1));
        return;
    }
    if (ctrl && (sym == SDLK_0 || sym == SDLK_KP_0)) {
        set_text_scale(1);
        return;
    }
    if (ctrl && sym == SDLK_t) {
        m_engine.set_theme(engine::next_theme(m_engine.theme()));
        return;
    }
    if (m_view.editing && on_editing_key(key))
        return;
    if (on_modal_key(sym))
        return;

    const bool enter = sym == SDLK_RETURN || sym == SDLK_KP_ENTER || sym == SDLK_SPACE;
    if (m_view.open_dropdown) {
        if (sym == SDLK_UP || sym == SDLK_DOWN) {
            move_highlight(sym == SDLK_UP ? -1 : 1);
            return;
        }
        if (enter) {
            const int index = m_view.dropdown_highlight;
            const std::string name = m_view.open_dropdown->name();
            close_dropdown();
            if (index >= 0)
                note_refusal(m_engine.select(name, index));
            return;
        }
        if (sym == SDLK_ESCAPE) {
            close_dropdown();
            return;
        }
        if (sym == SDLK_TAB)
            close_dropdown();
    }

    // A PDF viewer on screen takes the arrows, the page keys and plus and minus, so that it can
    // be read without a mouse.
    if (const FrameLayout::Placed* viewer = shown_pdf_viewer(); viewer && !ctrl)
        if (on_pdf_key(static_cast<const engine::PdfViewer*>(viewer->widget), sym))
            return;

    switch (sym) {
    case SDLK_ESCAPE:
        // A modal panel of the scene that names its way out takes Escape; otherwise it is the
        // phone's back key.
        if (!ctrl && !shift && key.repeat == 0 && m_engine.close_modal())
            break;
        hold_back(sym, true);
        break;
    case SDLK_BACKSPACE:
        hold_back(sym, true);
        break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE: {
        if (key.repeat != 0)
            break;
        // The engine presses a focused button; a focused list opens here and a focused field is
        // edited here, as their pop-up and caret are the window's. Behind a modal panel nothing
        // is pressed from the keyboard, the focus left there before the panel opened included.
        const engine::Widget* focused = m_engine.focused();
        if (focused && !shift &&
            (focused->type() == engine::WidgetType::Dropdown || focused->type() == engine::WidgetType::InputField)) {
            if (!behind_modal(focused))
                activate_widget(focused);
        } else {
            forward_key(key.keysym);
        }
        break;
    }
    case SDLK_UP:
    case SDLK_DOWN:
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN: {
        // The view holding the keyboard focus scrolls, else the one under the pointer, else the
        // first of the screen, so that a long text can be read without a mouse.
        const FrameLayout::ScrollArea* area = nullptr;
        const engine::Widget* focused = m_engine.focused();
        for (const engine::Widget* w = focused; w && !area && !behind_modal(focused); w = w->parent())
            area = m_layout.scroll_area_of(w);
        if (!area)
            area = scroll_area_under(m_pointer_x, m_pointer_y);
        for (std::size_t i = 0; !area && i < m_layout.scroll_areas.size(); ++i)
            if (!behind_modal(m_layout.scroll_areas[i].view))
                area = &m_layout.scroll_areas[i];
        const bool page = sym == SDLK_PAGEUP || sym == SDLK_PAGEDOWN;
        const float sign = (sym == SDLK_UP || sym == SDLK_PAGEUP) ? -1.0f : 1.0f;
        bool moved = false;
        if (area) {
            const float before = offset_of(*area);
            set_offset(*area, before + sign * (page ? area->viewport.h * 0.9f : wheel_step));
            moved = offset_of(*area) != before;
        }
        // At the end of what scrolls, the screen hears the key: the reader turns the day there.
        if (!moved)
            forward_key(key.keysym);
        break;
    }
    default:
        forward_key(key.keysym);
        break;
    }
}

void Input::forward_key(const SDL_Keysym& keysym)
{
    if (auto chord = chord_of(keysym))
        (void)m_engine.press_key(*chord);
}

void Input::on_key_up(const SDL_KeyboardEvent& key)
{
    const SDL_Keycode sym = key.keysym.sym;
    if ((sym == SDLK_ESCAPE && m_back_escape) || (sym == SDLK_BACKSPACE && m_back_backspace))
        hold_back(sym, false);
}

bool Input::on_modal_key(SDL_Keycode key)
{
    if (!modal_shown(m_layout))
        return false;
    const bool enter = key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE;
    // The topmost modal answers: Enter takes its main button, Escape its way out.
    for (auto it = m_layout.targets.rbegin(); it != m_layout.targets.rend(); ++it) {
        const Kind k = it->kind;
        const bool main =
            k == Kind::AlertButton || k == Kind::ShareCopy || k == Kind::PermissionAllow || k == Kind::InterstitialClose;
        const bool way_out =
            k == Kind::AlertButton || k == Kind::ShareClose || k == Kind::PermissionDeny || k == Kind::InterstitialClose;
        if ((enter && main) || (key == SDLK_ESCAPE && way_out)) {
            const FrameLayout::Target target = *it;
            activate(target);
            return true;
        }
    }
    // Behind a modal the screen takes no keys, the back key included.
    return true;
}

// Modal panels (engine/focus.h).

bool Input::behind_modal(const engine::Widget* widget) const
{
    const engine::Scene* scene = m_engine.scene();
    return scene && widget && engine::behind_modal(*scene, *widget);
}

// The PDF viewer.

const FrameLayout::Placed* Input::topmost_at(float x, float y) const
{
    for (auto it = m_layout.widgets.rbegin(); it != m_layout.widgets.rend(); ++it) {
        if (!contains(it->visible, x, y))
            continue;
        // An object without a background only groups its children: what lies under it shows.
        const engine::Widget& w = *it->widget;
        if (w.type() == engine::WidgetType::Object && !(w.style.is_object() && w.style.contains("background")) &&
            !m_layout.scroll_area_of(&w))
            continue;
        return &*it;
    }
    return nullptr;
}

const FrameLayout::ScrollArea* Input::scroll_area_under(float x, float y) const
{
    // The view that holds what the pointer is over, not merely one whose rectangle lies under it:
    // a panel drawn over a list (the PDF viewer over the lessons) keeps the list from scrolling.
    const FrameLayout::Placed* top = topmost_at(x, y);
    for (const engine::Widget* w = top ? top->widget : nullptr; w; w = w->parent())
        if (const auto* area = m_layout.scroll_area_of(w))
            return behind_modal(area->view) ? nullptr : area;
    return nullptr;
}

ViewState::PdfView& Input::pdf_view(const engine::PdfViewer* viewer)
{
    // A viewer the window has not paged yet, or one showing another file, opens at its widget's
    // page, which the screens count from 1, fitted to its width.
    auto& view = m_view.pdf[viewer];
    if (view.source != viewer->source()) {
        view = ViewState::PdfView{};
        view.source = viewer->source();
        view.page = std::max(0, viewer->page() - 1);
    }
    return view;
}

const FrameLayout::Placed* Input::shown_pdf_viewer() const
{
    for (auto it = m_layout.widgets.rbegin(); it != m_layout.widgets.rend(); ++it)
        if (it->widget->type() == engine::WidgetType::PdfViewer && it->visible.w > 0 && it->visible.h > 0)
            return &*it;
    return nullptr;
}

Input::PdfFrame Input::pdf_frame(const engine::PdfViewer* viewer, const ViewState::PdfView& view) const
{
    PdfFrame frame;
    if (const FrameLayout::PdfPage* drawn = m_layout.pdf_page_of(viewer); drawn && drawn->width > 0) {
        frame.area = drawn->area;
        frame.page_w = frame.area.w * view.zoom;
        frame.page_h = frame.page_w * drawn->height / drawn->width;
        return frame;
    }
    // Until a frame has drawn the page, a standing A4 sheet across the whole viewer stands in
    // for it; the next frame draws it within its real edges.
    const FrameLayout::Placed* placed = m_layout.placed(viewer);
    const Rect box = placed ? placed->box : Rect{};
    frame.area = box;
    frame.page_w = box.w * view.zoom;
    frame.page_h = frame.page_w * 1.4142f;
    return frame;
}

bool Input::pan_pdf(const engine::PdfViewer* viewer, float dx, float dy)
{
    auto& view = pdf_view(viewer);
    const PdfFrame frame = pdf_frame(viewer, view);
    const float x = std::clamp(view.offset_x + dx, 0.0f, std::max(0.0f, frame.page_w - frame.area.w));
    const float y = std::clamp(view.offset_y + dy, 0.0f, std::max(0.0f, frame.page_h - frame.area.h));
    if (x == view.offset_x && y == view.offset_y)
        return false;
    view.offset_x = x;
    view.offset_y = y;
    m_view.changed();
    return true;
}

void Input::zoom_pdf(const engine::PdfViewer* viewer, float zoom, std::optional<std::pair<float, float>> around)
{
    auto& view = pdf_view(viewer);
    const float next = std::clamp(zoom, 1.0f, max_zoom);
    if (next == view.zoom)
        return;
    const Rect area = pdf_frame(viewer, view).area;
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
    const PdfFrame after = pdf_frame(viewer, view);
    view.offset_x = std::clamp((view.offset_x + dx) * ratio - dx, 0.0f, std::max(0.0f, after.page_w - after.area.w));
    view.offset_y = std::clamp((view.offset_y + dy) * ratio - dy, 0.0f, std::max(0.0f, after.page_h - after.area.h));
    m_view.changed();
}

bool Input::turn_pdf_page(const engine::PdfViewer* viewer, int delta, bool from_bottom)
{
    auto& view = pdf_view(viewer);
    int pages = viewer->page_count();
    if (m_hooks.pdf_page_count)
        pages = std::max(pages, m_hooks.pdf_page_count(viewer->source()));
    const int next = view.page + delta;
    if (next < 0 || (pages > 0 && next >= pages))
        return false;
    view.page = next;
    // The pages of a document share their size: the one before opens at its end like this one's.
    const PdfFrame frame = pdf_frame(viewer, view);
    view.offset_y = from_bottom ? std::max(0.0f, frame.page_h - frame.area.h) : 0.0f;
    m_view.changed();
    return true;
}

bool Input::on_pdf_key(const engine::PdfViewer* viewer, SDL_Keycode sym)
{
    const ViewState::PdfView& view = pdf_view(viewer);
    switch (sym) {
    case SDLK_LEFT:
    case SDLK_RIGHT: {
        // Across a zoomed page first; at its edge (or when it fits), on to the next page.
        const int direction = sym == SDLK_RIGHT ? 1 : -1;
        if (!pan_pdf(viewer, static_cast<float>(direction) * wheel_step, 0))
            (void)turn_pdf_page(viewer, direction, false);
        return true;
    }
    case SDLK_UP:
    case SDLK_DOWN:
        (void)pan_pdf(viewer, 0, sym == SDLK_DOWN ? wheel_step : -wheel_step);
        return true;
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN: {
        const int direction = sym == SDLK_PAGEDOWN ? 1 : -1;
        const float page = pdf_frame(viewer, view).area.h * 0.9f;
        if (!pan_pdf(viewer, 0, static_cast<float>(direction) * page))
            (void)turn_pdf_page(viewer, direction, direction < 0);
        return true;
    }
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS:
        zoom_pdf(viewer, view.zoom + zoom_step, std::nullopt);
        return true;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        zoom_pdf(viewer, view.zoom - zoom_step, std::nullopt);
        return true;
    default:
        return false;
    }
}

// Scroll views.

float Input::offset_of(const FrameLayout::ScrollArea& area) const
{
    // A view that follows a bar is where the bar says (1 = top); another is at the engine's offset
    // now, which events handled since the frame was drawn may have moved.
    if (area.bar)
        return static_cast<float>(1.0 - std::clamp(area.bar->value(), 0.0, 1.0)) * area.max_offset;
    if (const engine::ScrollState* state = area.view->scroll_state())
        return state->offset;
    return area.offset;
}

void Input::set_offset(const FrameLayout::ScrollArea& area, float offset)
{
    const float max = std::max(0.0f, area.max_offset);
    offset = std::clamp(offset, 0.0f, max);
    if (area.bar) {
        // The bar's own event reports the move, as a drag of the bar on a phone would.
        const double value = max > 0 ? 1.0 - static_cast<double>(offset) / static_cast<double>(max) : 1.0;
        if (std::abs(value - area.bar->value()) > 1e-9)
            note_refusal(m_engine.scroll(area.bar->name(), value));
        return;
    }
    m_engine.set_scroll_offset(*area.view, offset);
}

void Input::drag_thumb(const FrameLayout::ScrollArea& area, float y, float grab)
{
    Rect track = area.viewport;
    if (area.bar)
        if (const auto* placed = m_layout.placed(area.bar))
            track = placed->box;
    const float room = track.h - area.thumb.h;
    if (room <= 0)
        return;
    const float fraction = std::clamp((y - grab - track.y) / room, 0.0f, 1.0f);
    set_offset(area, fraction * area.max_offset);
}

// Editing an input field.

void Input::start_editing(const engine::InputField* field)
{
    if (m_view.editing == field)
        return;
    if (m_view.editing)
        stop_editing();
    m_view.editing = field;
    (void)m_engine.set_focus(field->name(), m_engine.focus_ring_shown());
    m_view.caret = m_view.anchor = field->text().size();
    m_view.composition.clear();
    if (m_hooks.text_input)
        m_hooks.text_input(true);
    caret_moved();
}

void Input::stop_editing()
{
    if (!m_view.editing)
        return;
    m_view.editing = nullptr;
    m_view.composition.clear();
    m_view.caret = m_view.anchor = 0;
    if (m_hooks.text_input)
        m_hooks.text_input(false);
    m_view.changed();
}

void Input::clamp_caret()
{
    if (!m_view.editing)
        return;
    const std::string& text = m_view.editing->text();
    m_view.caret = floor_boundary(text, m_view.caret);
    m_view.anchor = floor_boundary(text, m_view.anchor);
}

void Input::caret_moved()
{
    m_view.caret_moved_at = m_engine.time();
    m_view.changed();
}

void Input::commit_text(std::string text, std::size_t caret)
{
    const std::string name = m_view.editing->name();
    const Status st = m_engine.type_text(name, std::move(text));
    if (!st) {
        note_refusal(st);
        stop_editing();
        return;
    }
    // The field's handler may have rewritten the text; the caret stays within what is there.
    if (!m_view.editing)
        return;
    m_view.caret = m_view.anchor = caret;
    clamp_caret();
    caret_moved();
}

void Input::insert_text(std::string_view typed)
{
    clamp_caret();
    const std::string piece = without_newlines(typed);
    const std::string& text = m_view.editing->text();
    const std::size_t from = std::min(m_view.caret, m_view.anchor), to = std::max(m_view.caret, m_view.anchor);
    if (piece.empty() && from == to)
        return;
    std::string next = text.substr(0, from) + piece + text.substr(to);
    commit_text(std::move(next), from + piece.size());
}

void Input::erase_selection_or(bool forward)
{
    clamp_caret();
    const std::string& text = m_view.editing->text();
    std::size_t from = std::min(m_view.caret, m_view.anchor), to = std::max(m_view.caret, m_view.anchor);
    if (from == to) {
        if (forward)
            to = next_boundary(text, to);
        else
            from = previous_boundary(text, from);
    }
    if (from == to)
        return;
    std::string next = text.substr(0, from) + text.substr(to);
    commit_text(std::move(next), from);
}

bool Input::on_editing_key(const SDL_KeyboardEvent& key)
{
    const SDL_Keycode sym = key.keysym.sym;
    const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    const bool shift = (key.keysym.mod & KMOD_SHIFT) != 0;
    clamp_caret();
    const std::string& text = m_view.editing->text();
    const std::size_t from = std::min(m_view.caret, m_view.anchor), to = std::max(m_view.caret, m_view.anchor);
    auto move_to = [&](std::size_t caret) {
        m_view.caret = caret;
        if (!shift)
            m_view.anchor = caret;
        caret_moved();
    };
    switch (sym) {
    case SDLK_LEFT:
        // Without Shift, a selection collapses to the side the arrow points at.
        move_to(!shift && from != to ? from : previous_boundary(text, m_view.caret));
        return true;
    case SDLK_RIGHT:
        move_to(!shift && from != to ? to : next_boundary(text, m_view.caret));
        return true;
    case SDLK_HOME:
        move_to(0);
        return true;
    case SDLK_END:
        move_to(text.size());
        return true;
    case SDLK_BACKSPACE:
        erase_selection_or(false);
        return true;
    case SDLK_DELETE:
        erase_selection_or(true);
        return true;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        // Return ends the editing and submits the text to the screen (a search opens its first
        // result); Escape only ends it.
        stop_editing();
        forward_key(key.keysym);
        return true;
    case SDLK_ESCAPE:
        stop_editing();
        return true;
    case SDLK_TAB:
        stop_editing();
        (void)m_engine.focus_next(shift);
        return true;
    default:
        break;
    }
    if (ctrl) {
        if (sym == SDLK_a) {
            m_view.anchor = 0;
            m_view.caret = text.size();
            caret_moved();
        } else if (sym == SDLK_c || sym == SDLK_x) {
            if (from != to && m_hooks.set_clipboard_text)
                m_hooks.set_clipboard_text(text.substr(from, to - from));
            if (sym == SDLK_x && from != to)
                erase_selection_or(false);
        } else if (sym == SDLK_v && m_hooks.clipboard_text) {
            insert_text(m_hooks.clipboard_text());
        }
    }
    // Every other key belongs to the field while it is edited (its text arrives as SDL_TEXTINPUT).
    return true;
}

} // namespace orv::frontends::window
