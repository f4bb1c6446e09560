#pragma once

#include "app/screens/catch_all.h"
#include "app/state/services.h"
#include "engine/behaviour.h"
#include "engine/routine.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::engine {
class Widget;
}

namespace orv::app {

// The services the book screen, the lesson list and the reader share under the same names:
// the connectivity probe, quitting, the external links, sharing a lesson, the advert hooks, the
// permission callbacks and `Back_to_Book_List_btn`. Each screen controller derives from it and
// says which screen it is; the differences between the screens' versions are in here.
class ScreenServices : public engine::Behaviour {
public:
    enum class Screen { Books, Lessons, Reader };

    ScreenServices(Services& services, Screen screen);

    // Set by the connectivity probe; starts false on every screen start.
    bool internet_connected = false;

    // The probe routine: waits `retry_sec` whole seconds, then reads the device's reachability.
    // Online: internet_connected = true, logs "internet connection". Offline: internet_connected
    // = false, starts a new probe (2 seconds on the book screen, 1 on the lesson list) and logs
    // "No internet access".
    engine::Routine check_internet_connection(int retry_sec);
    // Starts a probe chain owned by this screen.
    void start_probe(int retry_sec);
    // What the last reading of the reachability said, by a probe or by the connectivity watch;
    // false until the first reading.
    bool seen_offline() const { return m_seen_offline; }

    // Logs "Sair ou Exting the app" and asks the app to quit; a failure is logged as its text.
    void Exit_Sair();
    // Links: failures are logged under screen_services_error::open_link.
    void open_Facebook_Page_URL();
    void open_Donation_Page();
    void open_official_web_site();

    // Starts the share routine inside the catch-all. The reader binds it as `open_help_link`.
    void Share_Lesson_Number();
    // Logs "Trying to share: " + link, waits for the end of the frame, then hands
    // "Lição " + number + " - " + title + "\n\n" + link to the share sheet. A failure after the
    // wait (nothing to share) ends the routine unshared; the engine logs it as an exception line,
    // since the handler's catch-all has long returned.
    engine::Routine Share_Lesson_link();

    // Advert hooks. ShowBannerTop: banner at vertical -2, horizontal -1, placement "default".
    // ShowBannerBottom: nothing. ShowInterstitial: show the loaded interstitial with style 1, or
    // ask for one to be cached.
    void ShowBannerTop();
    void ShowBannerBottom();
    void ShowInterstitial();
    // The ad network's initialisation listener: does nothing.
    void OnInitializationFinished(const std::vector<std::string>& errors);
    // Destroys ad type 2 (the banner) when the screen goes.
    void destroy_banner();

    void writeExternalStorageResponse(int result);
    void accessCoarseLocationResponse(int result);
    // Logs "Open Lesson Clicked" and nothing else.
    void Back_to_Book_List_btn();

    // Opens an address with the system's opener; a refused or failed opening throws, so that the
    // caller's catch-all logs it.
    void open_address(const std::string& url);

    // The parts of a screen that live outside the controller class (the cover cache, the PDF
    // edition) start their routines and wrap their platform callbacks through the screen that
    // owns them, under the engine's own names:
    //   start_routine(r)  hands a routine to the engine; it belongs to this screen and stops with it.
    //   guard(fn)         wraps a callback (a download, a read, a listener) so that an answer
    //                     arriving after this screen was destroyed is dropped, never delivered.
    using engine::Behaviour::guard;
    using engine::Behaviour::start_routine;

    Services& services() const { return m_services; }
    Screen screen() const { return m_screen; }

protected:
    // Registers, under their own names, the shared handlers this screen has (the reader:
    // `open_help_link` and the advert hooks only). Call from awake().
    void bind_screen_services();

    // The donation address of this screen (book screen: the book group's; lesson list: its copy).
    virtual Text donate_link() const { return std::nullopt; }
    // The number and title of the share text. Throws (std::out_of_range, std::runtime_error)
    // when there is nothing to share, e.g. no lesson selected.
    virtual std::pair<long long, std::string> share_subject() const = 0;

    // Shows or hides a widget by name; a missing one throws (so the caller's catch-all logs it).
    void set_active(std::string_view widget_name, bool active);

    // The offline notice ("Sem conexão — a mostrar o que está no dispositivo", the scene's
    // Offline_notice_obj): call watch_connectivity() from start(), which reads the reachability
    // then and every second while the screen lives (the probes stop once they reach the network,
    // and the notice must follow it all the same), and show_offline_notice() every frame with
    // whether the screen shows content the device has (from the store's replica, the kept books or
    // the embedded store). The notice shows while both hold, and goes with the next reading that
    // finds the network. A scene without the notice has none to show.
    void watch_connectivity();
    void show_offline_notice(bool device_content);

private:
    engine::Routine connectivity_watch();
    void saw_reachability(bool reachable);

    Services& m_services;
    Screen m_screen;
    bool m_seen_offline = false;
    engine::Widget* m_offline_notice = nullptr;
};

} // namespace orv::app
