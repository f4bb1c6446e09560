#pragma once

#include "engine/widgets.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace orv::frontends::window {

// The bounds of the text scale: Ctrl+plus and Ctrl+minus stop at them, a kept scale outside them
// is not used, and the renderer draws no text beyond them.
inline constexpr float min_text_scale = 0.75f;
inline constexpr float max_text_scale = 2.0f;

// What the window shows beyond the widgets' own state: pointer and keyboard focus, scroll
// positions, an open dropdown, the caret of the field being edited, the PDF viewer's page and
// zoom, the text scale. The input side writes it, the renderer reads it. Pointers name widgets of
// the current scene; the window clears the state whenever the scene changes.
struct ViewState {
    const engine::Widget* hovered = nullptr;
    const engine::Widget* pressed = nullptr;
    // Keyboard focus; drawn as a ring only once the keyboard has been used (Tab), as desktop
    // toolkits do, so a mouse user never sees it.
    const engine::Widget* focused = nullptr;
    bool focus_visible = false;

    // Scroll offset, in canvas pixels from the top of the content, of each scroll view that has
    // no linked scrollbar. A view with a scrollbar takes its position from the bar's value
    // (1 = top) instead, so that a behaviour resetting the bar scrolls the view.
    std::unordered_map<const engine::Widget*, float> scroll_offset;
    // The scroll view whose scrollbar thumb is being dragged, if any.
    const engine::Widget* dragging_scroll = nullptr;

    // The dropdown whose option list is open, the option under the pointer or the keyboard, and
    // the list's own scroll offset in canvas pixels.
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

    // Multiplies every font size, within [min_text_scale, max_text_scale]; Ctrl+plus/minus/0
    // change it, the data folder keeps it.
    float text_scale = 1;

    // Bumped by every change above, so that the window knows a redraw is due.
    std::uint64_t revision = 0;

    void changed() { ++revision; }
    // Forgets everything that names widgets (a new scene), keeping the text scale.
    void reset_for_scene()
    {
        const float scale = text_scale;
        const std::uint64_t next = revision + 1;
        *this = ViewState{};
        text_scale = scale;
        revision = next;
    }
};

} // namespace orv::frontends::window
