#pragma once

#include <cstdint>

namespace orv::frontends::window {

// What the window shows beyond the engine's own state (whose hover, press, open list, edited
// field and PDF views are the engine's interaction, engine/interaction.h): how far the canvas is
// scrolled in a window smaller than it. The input side writes it, the window draws with it.
struct ViewState {
    // Logical pixels of the canvas scrolled out at the left and the top, when the window is
    // narrower or lower than the engine's canvas (engine.h); the window keeps them within it.
    float canvas_scroll_x = 0, canvas_scroll_y = 0;

    // Bumped by every change above, so that the window knows a redraw is due.
    std::uint64_t revision = 0;

    void changed() { ++revision; }
};

} // namespace orv::frontends::window
