/*
 * Gives the screens their shared services: connectivity probing, an offline notice, links,
 * sharing, ads and the named handlers that reach them. Connectivity is held in two flags:
 * internet_connected changes only when a probe ends, while m_seen_offline is also refreshed every
 * second by the watch. watch_connectivity must run before show_offline_notice can have an effect,
 * since it looks up the notice widget. The link handlers share open_address, whose exceptions end
 * in the log through catch_all.
 */
#include "app/screens/screen_services.h"

#include "app/screens/screen_services_error_codes.h"
#include "engine/log.h"
#include "engine/scene.h"
#include "engine/widgets.h"
#include "platform/ads/ad_network.h"
#include "platform/config/config.h"
#include "platform/device/quit_request.h"
#include "platform/device/reachability.h"
#include "platform/device/url_opener.h"
#include "platform/share/share_sheet.h"

#include <stdexcept>

namespace orv::app {

void log_failure(ErrorCode code, std::string_view what)
{
    engine::log().error("Error " + std::string(code) + ": " + std::string(what));
}

ScreenServices::ScreenServices(Services& services, Screen screen) : m_services(services), m_screen(screen) {}

// A failed probe starts its successor, so probing repeats until one succeeds and then stops; a
// later loss of connection leaves internet_connected true until another probe is started. On the
// book screen a failing chain probes about every 2 seconds. Separate start_probe calls run
// separate chains.
engine::Routine ScreenServices::check_internet_connection(int retry_sec)
{
    co_await engine::wait(retry_sec);
    const bool reachable = m_services.reachability.reachable();
    saw_reachability(reachable);
    if (reachable) {
        internet_connected = true;
        engine::log().info("internet connection");
        co_return;
    }
    internet_connected = false;
    // The book screen re-probes less eagerly than the lesson list.
    start_probe(m_screen == Screen::Books ? 2 : 1);
    engine::log().info("No internet access");
}

void ScreenServices::start_probe(int retry_sec) { start_routine(check_internet_connection(retry_sec)); }

void ScreenServices::saw_reachability(bool reachable) { m_seen_offline = !reachable; }

// Has no exit of its own and runs until its routine is ended from outside. It feeds only the
// notice and leaves internet_connected alone, so regaining the network here starts no downloads.
engine::Routine ScreenServices::connectivity_watch()
{
    for (;;) {
        saw_reachability(m_services.reachability.reachable());
        co_await engine::wait(1);
    }
}

void ScreenServices::watch_connectivity()
{
    // In a scene without this widget the pointer stays null and show_offline_notice does nothing.
    // Where it exists it starts hidden, whatever state the scene gave it.
    m_offline_notice = scene().find("Offline_notice_obj");
    if (m_offline_notice)
        m_offline_notice->set_active(false);
    start_routine(connectivity_watch());
}

void ScreenServices::show_offline_notice(bool device_content)
{
    if (!m_offline_notice)
        return;
    // Being offline is not enough: with no device content to show, the notice stays hidden.
    const bool shown = m_seen_offline && device_content;
    // Returning when nothing changes makes repeated calls cheap and gives one log line per change,
    // not one per call.
    if (shown == m_offline_notice->active_self())
        return;
    m_offline_notice->set_active(shown);
    engine::log().info(shown ? "offline: the screen shows what is on the device" : "the offline notice goes");
}

void ScreenServices::Exit_Sair()
{
    try {
        engine::log().info("Sair ou Exting the app");
        m_services.quit.request();
    } catch (const std::exception& e) {
        engine::log().error(e.what());
    }
}

// Turns a failed result into an exception, so callers need a catch_all around it to get the
// failure logged under their code.
void ScreenServices::open_address(const std::string& url)
{
    if (auto opened = m_services.url_opener.open(url); !opened)
        throw std::runtime_error(opened.error());
}

void ScreenServices::open_Facebook_Page_URL()
{
    catch_all(screen_services_error::open_link, [&] { open_address(m_services.config.social_page_url); });
}

void ScreenServices::open_Donation_Page()
{
    catch_all(screen_services_error::open_link, [&] {
        const std::string link = donate_link().value_or("");
        engine::log().info("Donation Link: " + link);
        open_address(link);
    });
}

void ScreenServices::open_official_web_site()
{
    catch_all(screen_services_error::open_link,
              [&] { open_address(is_Bible_mode ? m_services.config.bible_site_url : m_services.config.site_url); });
}

void ScreenServices::Share_Lesson_Number()
{
    // Guards only the start of the routine. Share_Lesson_link resumes after the end of the frame,
    // outside this catch_all, so what share_subject throws does not arrive here.
    catch_all(screen_services_error::share, [&] { start_routine(Share_Lesson_link()); });
}

engine::Routine ScreenServices::Share_Lesson_link()
{
    const std::string link = m_services.config.share_link_url;
    engine::log().info("Trying to share: " + link);
    // The subject is asked for after this wait, so the text carries the lesson current at the end
    // of the frame rather than at the tap.
    co_await engine::end_of_frame();
    // Throws when there is nothing to share; the routine then ends here, unshared.
    const auto [number, title] = share_subject();
    m_services.share.share("Lição " + std::to_string(number) + " - " + title + "\n\n" + link,
                           [](const Status&) {}); // the user backing out of the sheet is no failure
}

void ScreenServices::ShowBannerTop()
{
    m_services.ads.show_banner(platform::banner_vertical_top, platform::banner_horizontal_centre, "default");
}

void ScreenServices::ShowBannerBottom() {}

void ScreenServices::ShowInterstitial()
{
    // When none is loaded, this call shows nothing and only requests one, which a later call can
    // show.
    if (m_services.ads.is_loaded(platform::ad_type_interstitial))
        m_services.ads.show(platform::ad_type_interstitial, 1);
    else
        m_services.ads.cache(platform::ad_type_interstitial);
}

void ScreenServices::OnInitializationFinished(const std::vector<std::string>& /*errors*/) {}

void ScreenServices::destroy_banner()
{
    catch_all(screen_services_error::destroy, [&] { m_services.ads.destroy(platform::ad_type_banner); });
}

void ScreenServices::writeExternalStorageResponse(int result)
{
    // Android reports 0 for granted and -1 for denied; any value other than 0 is logged as
    // refused.
    engine::log().info(result == 0 ? "WRITE_EXTERNAL_STORAGE permission granted"
                                   : "WRITE_EXTERNAL_STORAGE permission grant refused");
}

void ScreenServices::accessCoarseLocationResponse(int result)
{
    engine::log().info(result == 0 ? "ACCESS_COARSE_LOCATION permission granted"
                                   : "ACCESS_COARSE_LOCATION permission grant refused");
}

void ScreenServices::Back_to_Book_List_btn()
{
    catch_all(screen_services_error::Back_to_Book_List_btn, [] { engine::log().info("Open Lesson Clicked"); });
}

void ScreenServices::set_active(std::string_view widget_name, bool active)
{
    widget<engine::Widget>(widget_name).set_active(active);
}

namespace {

// Throws on a wrong type instead of falling back to 0, which the permission handlers would read as
// granted.
int int_argument(const engine::EventArg& arg)
{
    if (!arg.is_int())
        throw std::invalid_argument("expected a whole number");
    return static_cast<int>(arg.as_int());
}

} // namespace

void ScreenServices::bind_screen_services()
{
    // Each handler copies the member pointer, as the parameters are gone once plain returns. It
    // also holds a bare this, so the bindings must not outlive the screen.
    auto plain = [this](const char* name, void (ScreenServices::*fn)()) {
        bind(name, [this, fn](const engine::EventArg&) { (this->*fn)(); });
    };
    plain("ShowBannerTop", &ScreenServices::ShowBannerTop);
    plain("ShowBannerBottom", &ScreenServices::ShowBannerBottom);
    plain("ShowInterstitial", &ScreenServices::ShowInterstitial);
    // The reader gets the three ad handlers plus open_help_link, which here runs the share action;
    // the names below stay unbound there.
    if (m_screen == Screen::Reader) {
        plain("open_help_link", &ScreenServices::Share_Lesson_Number);
        return;
    }
    plain("Exit_Sair", &ScreenServices::Exit_Sair);
    plain("open_Facebook_Page_URL", &ScreenServices::open_Facebook_Page_URL);
    plain("open_Donation_Page", &ScreenServices::open_Donation_Page);
    plain("open_official_web_site", &ScreenServices::open_official_web_site);
    plain("Share_Lesson_Number", &ScreenServices::Share_Lesson_Number);
    plain("Back_to_Book_List_btn", &ScreenServices::Back_to_Book_List_btn);
    bind("writeExternalStorageResponse",
         [this](const engine::EventArg& arg) { writeExternalStorageResponse(int_argument(arg)); });
    bind("accessCoarseLocationResponse",
         [this](const engine::EventArg& arg) { accessCoarseLocationResponse(int_argument(arg)); });
}

} // namespace orv::app
