#pragma once

#include "engine/result.h"
#include "platform/device_events.h"

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orv::platform {

// Opens an address in the browser or the app that handles it, as the screens' link buttons ask.
// Only http, https and mailto addresses are opened (the scheme is compared without regard to
// case) and none with a control character: anything else is refused, written to the engine log
// as an error line, and never reaches another program.
//
// An accepted address is reported as {"device":"open_url","url":…} through DeviceEvents. In
// Mode::Spawn it is then handed to the opener program (xdg-open) as its only argument, started
// with posix_spawnp and no shell; a background thread waits for the child so no zombie remains.
// Mode::ReportOnly (headless runs) reports and opens nothing.
//
// open() may be called from any thread. The destructor waits for the children still running.
class UrlOpener {
public:
    enum class Mode { Spawn, ReportOnly };

    UrlOpener(DeviceEvents& events, Mode mode, std::string program = "xdg-open");
    ~UrlOpener();
    UrlOpener(const UrlOpener&) = delete;
    UrlOpener& operator=(const UrlOpener&) = delete;

    // Fails when the address is refused or the opener program cannot be started; both are
    // logged. An accepted address is reported even when the program then fails to start.
    Status open(std::string_view url);

    // Blocks until every child started so far has exited and been reaped.
    void wait_for_children();

    // True for the addresses open() accepts.
    static bool is_openable(std::string_view url);

private:
    Status spawn(const std::string& url);

    DeviceEvents& m_events;
    Mode m_mode;
    std::string m_program;
    std::mutex m_mutex;
    std::vector<std::thread> m_reapers;
};

} // namespace orv::platform
