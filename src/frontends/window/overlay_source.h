#pragma once

#include "app/state/services.h"
#include "engine/result.h"
#include "frontends/window/overlay.h"

namespace orv::frontends::window {

// What the services want shown over the scene right now: the alert on screen, the pending share,
// the notification permission pre-prompt, the advert banner and interstitial.
Overlay overlay_of(const app::Services& services);

// The modals' buttons, as the window's input side presses them.
void press_alert_button(app::Services& services);
// "Copiar": the share text goes to the clipboard through `copy`, and the share completes.
void share_copied(app::Services& services);
// Closing the share sheet without choosing: the share ends with an error, as a cancelled one does.
void share_closed(app::Services& services);
void close_interstitial(app::Services& services);
// "Permitir" / "Agora não" on the notification permission pre-prompt.
void answer_permission(app::Services& services, bool allow);

} // namespace orv::frontends::window
