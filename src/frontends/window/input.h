#pragma once

#include "frontends/window/frame_layout.h"
#include "frontends/window/geometry.h"
#include "frontends/window/view_state.h"

#include "engine/engine.h"

#include <SDL.h>

#include <functional>
#include <optional>
#include <string>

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
    std::function<unsigned()> key_modifiers;          // the modifier keys held now (SDL_Keymod bits)

    // SDL_StartTextInput / SDL_StopTextInput and SDL's clipboard.
    static InputHooks sdl();
};

// The engine's name for an SDL key and its modifiers, for the keys the screens may hear; nothing
// for the others (letters without Ctrl are text, not keys).
std::optional<engine::KeyChord> chord_of(const SDL_Keysym& keysym);

// Turns SDL events into the engine's raw-event calls (engine.h: pointer_down, wheel, key_down,
// text_input …), in logical pixels through the transform of the last drawn frame; the engine does
// the rest against its own layout. What stays here is the window's own: the device's modals of the
// platform overlay (hit-tested against the last drawn frame), the canvas of a window smaller than
// it, the window's text input, clipboard and close button. Pure logic: it reads the events as
// plain data and opens nothing, so the tests drive it without a display.
//
// Main thread only. Engine calls run inside handle(), between frames.
class Input {
public:
    // `services` may be null (an engine without the app): the device modals are then ignored.
    // Empty hooks do nothing. The engine copies through the hooks' clipboard while this lives.
    Input(engine::Engine& engine, app::Services* services, ViewState& view, FrameLayout& layout, InputHooks hooks);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Window points to canvas units: the transform of the last drawn frame, and how many output
    // pixels one window point covers (2 on a high-density screen).
    void set_transform(const CanvasTransform& transform, float pixels_per_point_x = 1, float pixels_per_point_y = 1);

    // Checks whether the engine's scene is still the one seen last; when it is not, the frame
    // layout is cleared and scene_changed runs. Returns whether it changed. Also starts or stops
    // the window's text input as the engine starts or stops editing a field.
    bool sync_scene();
    // After a draw: the engine learns the shape of the PDF pages the frame showed.
    void frame_drawn();

    void handle(const SDL_Event& event);

    // The user closed the window (SDL_QUIT or the window's close button).
    bool close_requested() const { return m_close; }

private:
    using Kind = FrameLayout::Target::Kind;
    void on_key_down(const SDL_KeyboardEvent& key);
    bool on_modal_key(const engine::KeyChord& chord);
    void on_wheel(float x, float y, float notches, float sideways);
    void activate(Kind kind);
    bool modal_shown() const;
    void sync_text_input();
    unsigned modifiers() const { return m_hooks.key_modifiers ? m_hooks.key_modifiers() : 0u; }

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
    // A press on a device modal, which its release on the same target answers.
    std::optional<Kind> m_modal_press;
    bool m_text_input = false;
    bool m_close = false;
};

} // namespace orv::frontends::window
