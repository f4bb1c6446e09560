#pragma once

#include "frontends/window/frame_layout.h"
#include "frontends/window/overlay.h"
#include "frontends/window/text_engine.h"

#include "engine/interaction.h"
#include "engine/scene.h"
#include "engine/theme.h"

#include <SDL.h>

#include <memory>

namespace orv::frontends::window {

class PdfPages;

// Draws a scene's widgets where the engine laid them out (each widget's geometry: its frame, cut
// to its visible part) with their styles, then the device modals sized to the window, onto an SDL
// renderer (a window's, or a software renderer on a surface for screenshots). The engine's scene
// must be laid out (Engine::lay_out) before each draw. Main thread only.
class SceneRenderer {
public:
    // `pdf` may be null: PDF viewers then show the page texture their widget holds.
    SceneRenderer(SDL_Renderer* renderer, TextEngine& text, PdfPages* pdf);
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Draws one frame: clears the target, draws every widget active in the hierarchy in scene
    // order (children over parents; the panels of a higher layer over the whole layer under them),
    // then `overlay`. `transform` maps logical pixels to the target's (the pixel ratio and the
    // canvas's scrolling); font sizes are multiplied by `text_scale` (the engine's) and the ratio.
    // Hover, press, the open dropdown's list, the edited field's caret and selection come from
    // `interaction` (the engine's; null draws none). Fills `layout` with the device modals' targets
    // and the PDF pages' shapes. `time` (engine seconds) blinks the caret.
    void draw(const engine::Scene* scene, const engine::Interaction* interaction, const Overlay& overlay,
              const CanvasTransform& transform, float text_scale, double time, FrameLayout& layout);

    // Drops what is cached for the widgets of a scene that is going away.
    void forget_scene();

    // The theme the next frames are drawn in (light until set). Styles are read again in it as
    // each widget is next drawn; covers, pictures and PDF pages keep their own colours.
    void set_theme(engine::Theme theme);
    // The keyboard focus the next frames draw (engine.h: Engine::focused), with its ring or
    // without; a field or a list with the focus shows it in its border either way.
    // `link`: the link of a focused rich label the ring goes around (engine.h: focused_link).
    void set_focus(const engine::Widget* focused, bool ring, int link = -1);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orv::frontends::window
