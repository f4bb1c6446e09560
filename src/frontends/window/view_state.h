#pragma once

#include "engine/widgets.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace orv::frontends::window {

// What the window shows beyond the widgets' own state: the widgets under the pointer, scroll
// position of the canvas in a window smaller than it, an open dropdown, the caret of the field
// being edited, the PDF viewer's page and zoom. (The scroll views' offsets, the text scale and the
// keyboard focus are the engine's.) The input side writes it, the renderer reads it. Pointers name
// widgets of the current scene; the window clears the state whenever the scene changes.
struct ViewState {
    const engine::Widget* hovered = nullptr;
    const engine::Widget* pressed = nullptr;

    // Logical pixels of the canvas scrolled out at the left and the top, when the window is
    // narrower or lower than the engine's canvas (engine.h); the window keeps them within it.
    float canvas_scroll_x = 0, canvas_scroll_y = 0;
    // The scroll view whose scrollbar thumb is being dragged, if any.
    const engine::Widget* dragging_scroll = nullptr;

    // The dropdown whose option list is open, the option under the pointer or the keyboard, and
    // the list's own scroll offset in logical pixels.
    const engine::Dropdown* open_dropdown = nullptr;
    int dropdown_highlight = -1;
    float dropdown_scroll = 0;

    // The input field being edited: caret and selection anchor as byte offsets into its text
    // (always on UTF-8 character boundaries), and the text being composed by an input method.
    const engine::InputField* editing = nullptr;
    std::size_t caret = 0;
    std::size_t anchor = 0;
    std::string composition;
    // Engine time of the last caret move; the caret blinks from there.
    double caret_moved_at = 0;

    // Page (0-based) and zoom (1 = the page fits the viewer's width, the default) of each PDF
    // viewer, and the offsets into the zoomed page: how far its left edge lies left of the
    // viewer's, and its top edge above the viewer's, both within the page. A viewer whose source
    // changes starts again at its widget's page.
    struct PdfView {
        std::string source;
        int page = 0;
        float zoom = 1;
        float offset_x = 0;
        float offset_y = 0;
    };
    std::unordered_map<const engine::PdfViewer*, PdfView> pdf;

    // Bumped by every change above, so that the window knows a redraw is due.
    std::uint64_t revision = 0;

    void changed() { ++revision; }
    // Forgets everything that names widgets (a new scene).
    void reset_for_scene()
    {
        const std::uint64_t next = revision + 1;
        *this = ViewState{};
        revision = next;
    }
};

} // namespace orv::frontends::window
