#pragma once

#include "engine/texture.h"

#include <optional>
#include <string>

namespace orv::frontends::window {

// The device's own modals and adverts, drawn over the scene. Built each frame from the services
// (overlay_source.h) so that the renderer needs none of them.
struct Overlay {
    struct Alert {
        std::string title;
        std::string message;
        std::string button;
    };
    struct Share {
        std::string text;
    };
    // The notification permission pre-prompt: why the app asks, then allow or not now.
    struct Permission {
        std::string title;
        std::string message;
        std::string allow = "Permitir";
        std::string deny = "Agora não";
    };

    std::optional<Alert> alert;
    std::optional<Share> share;
    std::optional<Permission> permission;
    // The house-ad banner across the top of the canvas; an empty texture is drawn as a plain bar.
    bool banner = false;
    engine::TexturePtr banner_texture;
    // The full-screen interstitial, with its close button.
    bool interstitial = false;
    engine::TexturePtr interstitial_texture;

    bool modal() const { return alert || share || permission || interstitial; }
};

} // namespace orv::frontends::window
