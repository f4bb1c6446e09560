#pragma once

#include "frontends/window/frame_layout.h"
#include "frontends/window/geometry.h"
#include "frontends/window/view_state.h"

#include "engine/engine.h"

#include <SDL.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace orv::app {
struct Services;
}

namespace orv::frontends::window {

// What the input side asks of the desktop beyond the engine: the text input of the window, the
// clipboard, and a word when the scene changed. The window fills these with SDL's own calls; the
// tests with recorders, so that no display is needed.
struct InputHooks {
    std::function<void(bool)> text_input;             // start (true) or stop the window's text input
    std::function<std::string()> clipboard_text;      // empty when the clipboard holds no text
    std::function<void(const std::string&)> set_clipboard_text;
    std::function<void()> scene_changed;              // the renderer drops what it held for the old one
    std::function<void(float)> text_scale_changed;    // keep the new scale (text_scale.h)
    std::function<int(const std::string&)> pdf_page_count; // pages of a PDF once known, else 0
    std::function<unsigned()> key_modifiers;           // the modifier keys held now (SDL_Keymod bits)

    // SDL_StartTextInput / SDL_StopTextInput and SDL's clipboard.
    static InputHooks sdl();
};

// Turns SDL events into engine calls and ViewState changes, hit-testing them against the layout
// of the last drawn frame, which is what the user saw when they clicked. Pure logic: it reads the
// events as plain data and opens nothing, so the tests drive it with hand-built layouts.
//
// Main thread only. Engine calls (click, select, type_text, scroll) run inside handle(), between
// frames; their handlers may change widgets but the scene itself is only replaced by a frame, after
// which sync_scene() forgets every pointer into the old one.
class Input {
public:
    // `services` may be null (an engine without the app): the device modals are then ignored.
    // Empty hooks do nothing.
    // The engine copies through the hooks' clipboard while this lives.
    Input(engine::Engine& engine, app::Services* services, ViewState& view, FrameLayout& layout, InputHooks hooks);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Window points to canvas units: the transform of the last drawn frame, and how many output
    // pixels one window point covers (2 on a high-density screen).
    void set_transform(const CanvasTransform& transform, float pixels_per_point_x = 1, float pixels_per_point_y = 1);

    // Checks whether the engine's scene is still the one the view and layout describe; when it is
    // not, both are cleared, editing stops and scene_changed runs. Returns whether it changed.
    bool sync_scene();

    void handle(const SDL_Event& event);

    // The user closed the window (SDL_QUIT or the window's close button).
    bool close_requested() const { return m_close; }
    // After each engine frame: a back key let go before any frame saw it held is let go now.
    void frame_ran();

    // The text scale step of Ctrl+plus / Ctrl+minus (the bounds are in view_state.h).
    static constexpr float scale_step = 1.1f;

private:
    struct Press {
        FrameLayout::Target target;
        bool has_target = false;
        float x = 0, y = 0;
        // The scroll view under the press, which a drag of the content scrolls.
        const engine::Widget* scroll_view = nullptr;
        float start_offset = 0;
        bool dragging = false;
        // Where in the thumb the pointer took hold of it, when the press is on a scrollbar's thumb.
        std::optional<float> thumb_grab;
        // The PDF viewer whose page is under the press, which a drag pans, and its offsets then.
        const engine::PdfViewer* pdf = nullptr;
        float pdf_x = 0, pdf_y = 0;
        // A press on selectable text, which the engine selects in until the release.
        bool selecting = false;
    };
    // Where a PDF viewer shows its page, and the page's size at the view's zoom.
    struct PdfFrame {
        Rect area;
        float page_w = 0, page_h = 0;
    };

    void on_mouse_down(float x, float y, int clicks = 1);
    void on_mouse_up(float x, float y);
    void on_motion(float x, float y);
    // `notches` down the page (negative: towards its end), `sideways` across it.
    void on_wheel(float x, float y, float notches, float sideways);
    void on_key_down(const SDL_KeyboardEvent& key);
    void on_key_up(const SDL_KeyboardEvent& key);
    bool on_editing_key(const SDL_KeyboardEvent& key);
    bool on_modal_key(SDL_Keycode key);
    // Hands a key the window did not use to the screen's behaviours.
    void forward_key(const SDL_Keysym& keysym);

    void activate(const FrameLayout::Target& target);
    void activate_widget(const engine::Widget* widget);
    // Whether a modal panel shows and the widget lies outside it (the engine's topmost modal):
    // it then answers neither the pointer nor the keyboard.
    bool behind_modal(const engine::Widget* widget) const;
    void set_hovered(const engine::Widget* widget);

    void open_dropdown(const engine::Dropdown* dropdown);
    void close_dropdown();
    void move_highlight(int delta);

    void start_editing(const engine::InputField* field);
    void stop_editing();
    void insert_text(std::string_view text);
    void erase_selection_or(bool forward);
    void commit_text(std::string text, std::size_t caret);
    void caret_moved();
    void clamp_caret();

    // The topmost target under a point, unless a panel of the scene covers it there.
    const FrameLayout::Target* target_at(float x, float y) const;
    bool obscured(const engine::Widget* widget, float x, float y) const;
    // The widget drawn last under a point, and the scroll view that holds it.
    const FrameLayout::Placed* topmost_at(float x, float y) const;
    const FrameLayout::ScrollArea* scroll_area_under(float x, float y) const;
    const FrameLayout::Placed* shown_pdf_viewer() const;
    ViewState::PdfView& pdf_view(const engine::PdfViewer* viewer);
    PdfFrame pdf_frame(const engine::PdfViewer* viewer, const ViewState::PdfView& view) const;
    // Moves the page by the given canvas distances within its edges; returns whether it moved.
    bool pan_pdf(const engine::PdfViewer* viewer, float dx, float dy);
    // Zooms to `zoom` (clamped) keeping the page's point under the canvas point (x, y) where it
    // is; without a point, around the middle of what is shown.
    void zoom_pdf(const engine::PdfViewer* viewer, float zoom, std::optional<std::pair<float, float>> around);
    // One page on or back; `from_bottom` opens it at its end, for paging backwards.
    bool turn_pdf_page(const engine::PdfViewer* viewer, int delta, bool from_bottom);
    bool on_pdf_key(const engine::PdfViewer* viewer, SDL_Keycode sym);
    unsigned modifiers() const { return m_hooks.key_modifiers ? m_hooks.key_modifiers() : 0u; }

    // A scroll view's offset in canvas pixels from the top: from its bar when it has one.
    float offset_of(const FrameLayout::ScrollArea& area) const;
    void set_offset(const FrameLayout::ScrollArea& area, float offset);
    void drag_thumb(const FrameLayout::ScrollArea& area, float y, float grab);

    void set_text_scale(float scale);
    void hold_back(SDL_Keycode key, bool held);

    float canvas_x(float px) const;
    float canvas_y(float py) const;

    engine::Engine& m_engine;
    app::Services* m_services;
    ViewState& m_view;
    FrameLayout& m_layout;
    InputHooks m_hooks;
    CanvasTransform m_transform;
    float m_ppp_x = 1, m_ppp_y = 1;

    const engine::Scene* m_scene = nullptr;
    std::string m_scene_name;
    std::optional<Press> m_press;
    float m_pointer_x = -1, m_pointer_y = -1;
    // The keys now holding the back key down; it is released when the last of them comes up.
    bool m_back_escape = false, m_back_backspace = false;
    // A tap quicker than a frame (both events taken in before the next frame) is still a tap: the
    // back key stays held until one frame has run with it.
    bool m_back_unseen = false, m_back_release_pending = false;
    bool m_close = false;
};

} // namespace orv::frontends::window
