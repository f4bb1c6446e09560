#pragma once

#include "app/state/services.h"
#include "engine/behaviour.h"
#include "engine/routine.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::engine {
class Widget;
}

namespace orv::app {

// Writes "Error " + code + ": " + what to the engine log.
void log_failure(std::string_view code, std::string_view what);

// Runs `fn` inside the catch-all guard every handler of the screens uses: a failure is logged as
// "Error <code>: <text>" and goes no further. Returns whether `fn` ran to its end.
template <class F>
bool guarded(std::string_view code, F&& fn)
{
    try {
        std::forward<F>(fn)();
        return true;
    } catch (const std::exception& e) {
        log_failure(code, e.what());
    } catch (...) {
        log_failure(code, "unknown failure");
    }
    return false;
}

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

    // Logs "Sair ou Exting the app" and asks the app to quit; a failure is logged as its text.
    void Exit_Sair();
    // Guarded, code 2.
    void open_Facebook_Page_URL();
    void open_Donation_Page();
    void open_official_web_site();

    // Starts the share routine (guarded, code 2). The reader binds it as `open_help_link`.
    void Share_Lesson_Number();
    // Logs "Trying to share: " + link, waits for the end of the frame, then hands
    // "Lição " + number + " - " + title + "\n\n" + link to the share sheet. A failure after the
    // wait (nothing to share) ends the routine unshared; the engine logs it as an exception line,
    // since the handler's guard has long returned.
    engine::Routine Share_Lesson_link();

    // Advert hooks. ShowBannerTop: banner at vertical -2, horizontal -1, placement "default".
    // ShowBannerBottom: nothing. ShowInterstitial: show the loaded interstitial with style 1, or
    // ask for one to be cached.
    void ShowBannerTop();
    void ShowBannerBottom();
    void ShowInterstitial();
    // The ad network's initialisation listener: does nothing.
    void OnInitializationFinished(const std::vector<std::string>& errors);
    // Destroys ad type 2 (the banner) when the screen goes; guarded, code 2.
    void destroy_banner();

    void writeExternalStorageResponse(int result);
    void accessCoarseLocationResponse(int result);
    // Guarded, code 6: logs "Open Lesson Clicked" and nothing else.
    void Back_to_Book_List_btn();

    // Opens an address with the system's opener; a refused or failed opening throws, so that the
    // caller's guard logs it.
    void open_address(const std::string& url);

    // For the parts of a screen that live outside the controller class (the cover cache): starts
    // a routine owned by this screen.
    void run(engine::Routine routine) { start_routine(std::move(routine)); }
    // Wraps a platform callback so it is dropped once this screen is gone.
    template <class F>
    auto keep_alive(F fn) const
    {
        return guard(std::move(fn));
    }

    Services& services() const { return m_services; }
    Screen screen() const { return m_screen; }

protected:
    // Registers, under their own names, the handlers of this Part that the screen has (the
    // reader: `open_help_link` and the advert hooks only). Call from awake().
    void bind_screen_services();

    // The donation address of this screen (book screen: the book group's; lesson list: its copy).
    virtual Text donate_link() const { return std::nullopt; }
    // The number and title of the share text. Throws (std::out_of_range, std::runtime_error)
    // when there is nothing to share, e.g. no lesson selected.
    virtual std::pair<long long, std::string> share_subject() const = 0;

    // Shows or hides a widget by name; a missing one throws (so the caller's guard logs it).
    void set_active(std::string_view widget_name, bool active);

private:
    Services& m_services;
    Screen m_screen;
};

} // namespace orv::app
