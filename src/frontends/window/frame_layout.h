#pragma once

#include "frontends/window/geometry.h"

#include <vector>

namespace orv::frontends::window {

// What one drawn frame put where, in the engine's logical pixels, for the input side to hit-test
// the next events against exactly what the user sees. The renderer rebuilds it on every draw from
// the engine's laid-out geometry (each widget's frame and visible part, each scroll view's state).
struct FrameLayout {
    // A widget as drawn: its box after scrolling, and the part of it left visible by the clips
    // of its ancestors and the window (empty when it is scrolled out of sight), and its layer
    // (0 the screen, higher for the panels drawn over it).
    struct Placed {
        const engine::Widget* widget = nullptr;
        Rect box;
        Rect visible;
        int layer = 0;
    };
    // A scroll view: its viewport (the part that shows), the height of its content, the linked
    // scrollbar (may be null), the thumb's box when a bar is drawn, the offset it was drawn at and
    // the largest offset (content - viewport, at least 0), all as the engine laid them out.
    struct ScrollArea {
        const engine::Widget* view = nullptr;
        const engine::Scrollbar* bar = nullptr;
        Rect viewport;
        float content_height = 0;
        float max_offset = 0;
        float offset = 0;
        Rect thumb;
    };
    // Something a click can land on. Later entries lie on top of earlier ones.
    struct Target {
        enum class Kind {
            Widget,            // a button, dropdown, input field, scrollbar or slider of the scene
            DropdownOption,    // `index` of the open dropdown `widget`
            PdfPrevious,       // the page controls of the PDF viewer `widget`
            PdfNext,
            PdfZoomIn,
            PdfZoomOut,
            AlertButton,       // device modals
            ShareCopy,
            ShareClose,
            PermissionAllow,
            PermissionDeny,
            InterstitialClose,
            ModalBlocker,      // the dimmed screen behind a modal: swallows clicks
        };
        Kind kind = Kind::Widget;
        const engine::Widget* widget = nullptr;
        int index = -1;
        Rect box;
    };

    // A PDF viewer's page as drawn: the part of the viewer that shows it (above its controls) and
    // the page's size at the zoom it was drawn at, so that pans and zooms stop at its real edges.
    struct PdfPage {
        const engine::Widget* viewer = nullptr;
        Rect area;
        float width = 0, height = 0;
    };

    std::vector<Placed> widgets; // in drawing order
    std::vector<ScrollArea> scroll_areas;
    std::vector<Target> targets;
    // The box of the open dropdown's option list, when one is open.
    Rect dropdown_list;
    float dropdown_max_scroll = 0;
    std::vector<PdfPage> pdf_pages;

    void clear()
    {
        pdf_pages.clear();
        widgets.clear();
        scroll_areas.clear();
        targets.clear();
        dropdown_list = {};
        dropdown_max_scroll = 0;
    }

    // The topmost target under a point, or null.
    const Target* target_at(float x, float y) const
    {
        for (auto it = targets.rbegin(); it != targets.rend(); ++it)
            if (contains(it->box, x, y))
                return &*it;
        return nullptr;
    }
    // The innermost scroll area under a point, or null.
    const ScrollArea* scroll_area_at(float x, float y) const
    {
        for (auto it = scroll_areas.rbegin(); it != scroll_areas.rend(); ++it)
            if (contains(it->viewport, x, y))
                return &*it;
        return nullptr;
    }
    const ScrollArea* scroll_area_of(const engine::Widget* view) const
    {
        for (const auto& a : scroll_areas)
            if (a.view == view)
                return &a;
        return nullptr;
    }
    const PdfPage* pdf_page_of(const engine::Widget* viewer) const
    {
        for (const auto& p : pdf_pages)
            if (p.viewer == viewer)
                return &p;
        return nullptr;
    }
    const Placed* placed(const engine::Widget* w) const
    {
        for (const auto& p : widgets)
            if (p.widget == w)
                return &p;
        return nullptr;
    }
};

} // namespace orv::frontends::window
