/*
 * Copies what the device services are showing into a plain snapshot, and passes each button press
 * back to the service it concerns.
 */
#include "frontends/window/overlay_source.h"

#include "platform/ads/ad_network.h"
#include "platform/dialogs/dialogs.h"
#include "platform/notifications/notification_kit.h"
#include "platform/share/share_sheet.h"

namespace orv::frontends::window {

Overlay overlay_of(const app::Services& services)
{
    Overlay o;
    // The single button carries the cancel label, which is why press_alert_button presses cancel.
    if (auto alert = services.dialogs.current())
        o.alert = Overlay::Alert{alert->title, alert->message, alert->cancel_label};
    if (auto prompt = services.notifications.pending_prompt()) {
        // The default Permission brings its own button captions; the prompt supplies only title
        // and message.
        o.permission = Overlay::Permission{};
        o.permission->title = prompt->title;
        o.permission->message = prompt->message;
    }
    if (auto text = services.share.current())
        o.share = Overlay::Share{*text};
    o.banner = services.ads.banner_shown();
    // Taken even while the banner is hidden: the flag alone decides whether it is drawn.
    o.banner_texture = services.ads.banner_texture();
    o.interstitial = services.ads.interstitial_shown();
    o.interstitial_texture = services.ads.interstitial_texture();
    return o;
}

void press_alert_button(app::Services& services) { (void)services.dialogs.press_cancel(); }

// The default Status, against share_closed's error, tells the two outcomes apart.
void share_copied(app::Services& services) { services.share.resolve(Status{}); }

void share_closed(app::Services& services) { services.share.resolve(make_error("share cancelled")); }

void close_interstitial(app::Services& services) { services.ads.close_interstitial(); }

void answer_permission(app::Services& services, bool allow) { (void)services.notifications.answer_prompt(allow); }

} // namespace orv::frontends::window
