/*
 * Routes each SDL event either to the engine or to the device modals drawn over its scene. handle
 * first checks that the scene is still the one the stored frame layout describes, then turns
 * window points into canvas units and hit-tests that layout; what lands on no target goes on to
 * the engine. Clicks and keys that answer a modal meet in activate, which tells the app's
 * services. The frame layout is shared with the drawing side, so set_transform and frame_drawn
 * have to follow each draw for hits and PDF zoom to match the picture. Wheel turns the engine
 * declines scroll the canvas through the shared view state.
 */
#include "frontends/window/input.h"

#include "frontends/window/overlay_source.h"

#include "app/state/services.h"
#include "engine/log.h"
#include "platform/share/share_sheet.h"

#include <algorithm>
#include <utility>

namespace orv::frontends::window {

// Shift+Tab gives {Tab, shift, no ctrl}. Ctrl+Shift+= gives {Plus, no shift, ctrl}, the same chord
// as Ctrl+= or the keypad's plus. A plain "a" or "0" gives nothing, while a plain "-" still gives
// Minus.
std::optional<engine::KeyChord> chord_of(const SDL_Keysym& keysym)
{
    using engine::Key;
    const bool ctrl = (keysym.mod & KMOD_CTRL) != 0;
    const bool shift = (keysym.mod & KMOD_SHIFT) != 0;
    std::optional<Key> key;
    // Marks keys that exist only together with Ctrl; without it the function returns nothing and
    // the character arrives as text input instead.
    bool shortcut = false;
    bool bare = false; // plus and minus: shortcuts with Ctrl, the PDF viewer's zoom without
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
    case SDLK_KP_PLUS: key = Key::Plus; bare = true; break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS: key = Key::Minus; bare = true; break;
    case SDLK_0:
    case SDLK_KP_0: key = Key::Zero; shortcut = true; break;
    default: break;
    }
    if (!key || (shortcut && !ctrl))
        return std::nullopt;
    // A shortcut is named by its key alone: Shift is how some layouts reach plus.
    return engine::KeyChord{*key, shortcut || bare ? false : shift, ctrl};
}

// scene_changed and text_scale_changed stay empty here: SDL has no call for them, so the caller
// fills them in before handing the hooks to Input.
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
        // SDL hands over a buffer the caller must free with SDL_free, so the text is copied out
        // first.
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
    // Either function may be empty, because Input installs this clipboard as soon as one of the
    // two hooks is there.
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

namespace {

// A device modal is on screen when its buttons are: the blocker behind it is not enough, since the
// advert banner blocks clicks too but leaves the screen in use.
bool is_modal_button(FrameLayout::Target::Kind k)
{
    using Kind = FrameLayout::Target::Kind;
    // Tested by exclusion: a kind added to the enum counts as a modal button, and so blocks keys
    // and wheel, unless it is excluded here too.
    return k != Kind::ModalBlocker;
}

} // namespace

// The engine, view and layout are held by reference and must outlive this object; the destructor
// still calls the engine.
Input::Input(engine::Engine& engine, app::Services* services, ViewState& view, FrameLayout& layout, InputHooks hooks)
    : m_engine(engine), m_services(services), m_view(view), m_layout(layout), m_hooks(std::move(hooks))
{
    if (m_hooks.clipboard_text || m_hooks.set_clipboard_text)
        m_engine.set_clipboard(std::make_shared<HookClipboard>(m_hooks.clipboard_text, m_hooks.set_clipboard_text));
}

Input::~Input()
{
    // The same condition as in the constructor, so an engine that was given no clipboard here
    // keeps what it has.
    if (m_hooks.clipboard_text || m_hooks.set_clipboard_text)
        m_engine.set_clipboard(nullptr);
}

void Input::set_transform(const CanvasTransform& transform, float pixels_per_point_x, float pixels_per_point_y)
{
    m_transform = transform;
    m_ppp_x = pixels_per_point_x;
    m_ppp_y = pixels_per_point_y;
}

// Two steps: points to target pixels, then pixels to canvas. With 2 pixels per point, scale 2 and
// the canvas scrolled by 30, offset_x is -60, and point 100 becomes pixel 200 and canvas (200 +
// 60) / 2 = 130.
float Input::canvas_x(float px) const { return m_transform.to_canvas_x(px * m_ppp_x); }
float Input::canvas_y(float py) const { return m_transform.to_canvas_y(py * m_ppp_y); }

void Input::sync_text_input()
{
    // The window's text input (and an input method's window) belongs to the field being edited.
    const bool editing = m_engine.interaction().editing().has_value();
    // The hook runs only when the state flips, so this can be called around every event without
    // restarting the text input.
    if (editing != m_text_input) {
        m_text_input = editing;
        if (m_hooks.text_input)
            m_hooks.text_input(editing);
    }
}

bool Input::sync_scene()
{
    sync_text_input();
    const engine::Scene* scene = m_engine.scene();
    // The name is compared as well because a new scene can be allocated at the address of the old
    // one. m_scene may point at a scene that is gone, so it is only compared, never followed.
    if (scene == m_scene && (!scene || scene->name() == m_scene_name))
        return false;
    m_scene = scene;
    m_scene_name = scene ? scene->name() : std::string();
    // The targets and the PDF viewer pointers belong to the old scene's frame; until the next draw
    // there is nothing to hit, and frame_drawn has no stale viewer to follow.
    m_layout.clear();
    m_modal_press.reset();
    if (m_hooks.scene_changed)
        m_hooks.scene_changed();
    return true;
}

void Input::frame_drawn()
{
    for (const FrameLayout::PdfPage& page : m_layout.pdf_pages)
        if (page.viewer)
            m_engine.interaction().set_pdf_page_aspect(*page.viewer, page.aspect);
}

bool Input::modal_shown() const
{
    return std::any_of(m_layout.targets.begin(), m_layout.targets.end(),
                       [](const FrameLayout::Target& t) { return is_modal_button(t.kind); });
}

void Input::handle(const SDL_Event& event)
{
    // Comes before any hit-test, so that an event after a scene change is not matched against the
    // previous scene's modals.
    sync_scene();
    switch (event.type) {
    case SDL_MOUSEMOTION:
        if (!m_modal_press)
            m_engine.pointer_move(canvas_x(static_cast<float>(event.motion.x)), canvas_y(static_cast<float>(event.motion.y)));
        break;
    case SDL_MOUSEBUTTONDOWN: {
        if (event.button.button != SDL_BUTTON_LEFT)
            break;
        const float x = canvas_x(static_cast<float>(event.button.x)), y = canvas_y(static_cast<float>(event.button.y));
        // The device's modals lie over the scene: a press on them (or on the dimmed screen behind
        // them) reaches nothing of it.
        if (const FrameLayout::Target* target = m_layout.target_at(x, y)) {
            // The blocker is remembered too, so that the release of such a press is also kept from
            // the engine.
            m_modal_press = target->kind;
            break;
        }
        (void)m_engine.pointer_down(x, y, std::max(1, static_cast<int>(event.button.clicks)));
        break;
    }
    case SDL_MOUSEBUTTONUP: {
        if (event.button.button != SDL_BUTTON_LEFT)
            break;
        const float x = canvas_x(static_cast<float>(event.button.x)), y = canvas_y(static_cast<float>(event.button.y));
        // The press is forgotten whatever the release hits, so pressing Allow and releasing on
        // Deny answers nothing.
        if (const std::optional<Kind> pressed = std::exchange(m_modal_press, std::nullopt)) {
            // A click is a press and a release on the same thing.
            const FrameLayout::Target* target = m_layout.target_at(x, y);
            // Kinds are compared, not pointers: a draw between press and release may have refilled
            // the layout.
            if (target && target->kind == *pressed)
                activate(*pressed);
            break;
        }
        m_engine.pointer_up(x, y);
        break;
    }
    case SDL_MOUSEWHEEL: {
        // The precise value carries fractions of a notch, as touchpads send; the whole-number
        // field serves when it is zero.
        float notches = event.wheel.preciseY != 0 ? event.wheel.preciseY : static_cast<float>(event.wheel.y);
        float sideways = event.wheel.preciseX != 0 ? event.wheel.preciseX : static_cast<float>(event.wheel.x);
        // Flipped events carry the opposite sign, so negating them gives the rest of the code one
        // direction to deal with.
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
        if (auto chord = chord_of(event.key.keysym))
            m_engine.key_up(*chord);
        break;
    case SDL_TEXTINPUT: {
        // Shortcuts are keys, not text: some platforms also report Ctrl+V as the text "v".
        const unsigned mods = modifiers();
        // Ctrl together with Alt is let through, since some platforms report AltGr that way and it
        // types real characters. The text event carries no modifiers of its own, hence the hook.
        if (!((mods & KMOD_CTRL) && !(mods & KMOD_ALT)))
            m_engine.text_input(event.text.text);
        break;
    }
    case SDL_TEXTEDITING:
        m_engine.composition(event.edit.text);
        break;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            m_engine.post_focus(true);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            m_engine.post_focus(false);
            // The releases of keys still held may go to another window, so they are let go here.
            m_engine.release_keys();
            break;
        case SDL_WINDOWEVENT_LEAVE:
            m_engine.pointer_left();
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
    // The event itself may have started or ended the editing of a field.
    sync_text_input();
}

void Input::on_wheel(float x, float y, float notches, float sideways)
{
    // The advert banner alone does not stop the wheel, as its blocker is not a modal button.
    if ((notches == 0 && sideways == 0) || modal_shown())
        return;
    const unsigned mods = modifiers();
    const bool shift = (mods & KMOD_SHIFT) != 0;
    if (m_engine.wheel(x, y, notches, sideways, (mods & KMOD_CTRL) != 0, shift))
        return;
    // Nothing scrolls there: a window smaller than the canvas moves the canvas, sideways with
    // Shift (the window keeps it within bounds).
    float dx = sideways * engine::wheel_step, dy = -notches * engine::wheel_step;
    // One notch of -1 gives dx 0 and dy wheel_step; with Shift they trade places and the canvas
    // moves sideways.
    if (shift)
        std::swap(dx, dy);
    // Only the lower bound is applied here, since the window's size is not known to this class.
    m_view.canvas_scroll_x = std::max(0.0f, m_view.canvas_scroll_x + dx);
    m_view.canvas_scroll_y = std::max(0.0f, m_view.canvas_scroll_y + dy);
    m_view.changed();
}

void Input::on_key_down(const SDL_KeyboardEvent& key)
{
    const std::optional<engine::KeyChord> chord = chord_of(key.keysym);
    if (!chord)
        return;
    const float scale = m_engine.text_scale();
    // The text scale and the theme answer behind a device modal too; nothing else of the screen.
    const bool window_wide = chord->ctrl && (chord->key == engine::Key::Plus || chord->key == engine::Key::Minus ||
                                             chord->key == engine::Key::Zero || chord->key == engine::Key::T);
    // The order matters: on_modal_key can press a button, so it is not even asked for a
    // window-wide chord. Plus without Ctrl is no such chord and stops at a modal.
    if (window_wide || !on_modal_key(*chord))
        (void)m_engine.key_down(*chord, key.repeat != 0);
    if (m_engine.text_scale() != scale && m_hooks.text_scale_changed)
        m_hooks.text_scale_changed(m_engine.text_scale());
}

// True means the key was used up, whether or not it pressed anything; false means no modal is
// shown and the engine should have it.
bool Input::on_modal_key(const engine::KeyChord& chord)
{
    if (!modal_shown())
        return false;
    const bool enter = chord.key == engine::Key::Return || chord.key == engine::Key::Space;
    const bool escape = chord.key == engine::Key::Escape;
    // The topmost modal answers: Enter takes its main button, Escape its way out.
    for (auto it = m_layout.targets.rbegin(); it != m_layout.targets.rend(); ++it) {
        const Kind k = it->kind;
        const bool main =
            k == Kind::AlertButton || k == Kind::ShareCopy || k == Kind::PermissionAllow || k == Kind::InterstitialClose;
        const bool way_out =
            k == Kind::AlertButton || k == Kind::ShareClose || k == Kind::PermissionDeny || k == Kind::InterstitialClose;
        // The first match ends the walk, so one key answers one modal: Escape with a permission
        // prompt above the share sheet denies the permission and leaves the sheet. An alert's
        // button serves both keys.
        if ((enter && main) || (escape && way_out)) {
            activate(k);
            return true;
        }
    }
    // Behind a modal the screen takes no keys, the back key included.
    return true;
}

void Input::activate(Kind kind)
{
    // Without services the click or key is still swallowed by the callers, but answers nothing.
    if (!m_services)
        return;
    switch (kind) {
    case Kind::AlertButton:
        press_alert_button(*m_services);
        break;
    case Kind::ShareCopy:
        // The text is taken before share_copied runs, so nothing that call does to the share can
        // lose it. share_copied is told even when there was no text or no clipboard hook.
        if (auto text = m_services->share.current(); text && m_hooks.set_clipboard_text)
            m_hooks.set_clipboard_text(*text);
        share_copied(*m_services);
        break;
    case Kind::ShareClose:
        share_closed(*m_services);
        break;
    case Kind::InterstitialClose:
        close_interstitial(*m_services);
        break;
    case Kind::PermissionAllow:
    case Kind::PermissionDeny:
        answer_permission(*m_services, kind == Kind::PermissionAllow);
        break;
    // A full click on the dimmed screen ends here without effect.
    case Kind::ModalBlocker:
        break;
    }
}

} // namespace orv::frontends::window
