#pragma once

#include "frontends/window/geometry.h"

#include <vector>

namespace orv::frontends::window {

// What one drawn frame put where of the window's own: the device's modals (the platform's UI,
// drawn over the scene), which the input side hit-tests before handing the pointer to the
// engine, and the shape of the PDF pages drawn, which the engine pans and zooms within.
struct FrameLayout {
    // Something of a device modal a click can land on. Later entries lie on top of earlier ones.
    struct Target {
        enum class Kind {
            AlertButton,
            ShareCopy,
            ShareClose,
            PermissionAllow,
            PermissionDeny,
            InterstitialClose,
            ModalBlocker, // the dimmed screen behind a modal (or the advert banner): swallows clicks
        };
        Kind kind = Kind::ModalBlocker;
        Rect box;
    };
    // A PDF viewer's page as drawn: height over width.
    struct PdfPage {
        const engine::PdfViewer* viewer = nullptr;
        float aspect = 0;
    };

    std::vector<Target> targets;
    std::vector<PdfPage> pdf_pages;

    void clear()
    {
        targets.clear();
        pdf_pages.clear();
    }

    // The topmost target under a point, or null.
    const Target* target_at(float x, float y) const
    {
        for (auto it = targets.rbegin(); it != targets.rend(); ++it)
            if (contains(it->box, x, y))
                return &*it;
        return nullptr;
    }
};

} // namespace orv::frontends::window
