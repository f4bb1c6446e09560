#pragma once

#include "frontends/window/frame_layout.h"
#include "frontends/window/overlay.h"
#include "frontends/window/text_engine.h"
#include "frontends/window/view_state.h"

#include "engine/scene.h"
#include "engine/theme.h"

#include <SDL.h>

#include <memory>

namespace orv::frontends::window {

class PdfPages;

// Draws a scene's widgets from their rectangles and styles, then the device modals, onto an SDL
// renderer (a window's, or a software renderer on a surface for screenshots). Main thread only.
class SceneRenderer {
public:
    // `pdf` may be null: PDF viewers then show the page texture their widget holds.
    SceneRenderer(SDL_Renderer* renderer, TextEngine& text, PdfPages* pdf);
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Draws one frame: clears the target, letterboxes the canvas by `transform`, draws every
    // widget active in the hierarchy in scene order (children over parents), then `overlay`.
    // Fills `layout` with what went where. `time` (engine seconds) blinks the caret.
    void draw(const engine::Scene* scene, const Overlay& overlay, const ViewState& view,
              const CanvasTransform& transform, double time, FrameLayout& layout);

    // Drops what is cached for the widgets of a scene that is going away.
    void forget_scene();

    // The theme the next frames are drawn in (light until set). Styles are read again in it as
    // each widget is next drawn; covers, pictures and PDF pages keep their own colours.
    void set_theme(engine::Theme theme);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orv::frontends::window
