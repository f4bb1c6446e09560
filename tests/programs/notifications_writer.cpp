// A running app reduced to its notification kit, for the test that kills one:
// `notifications_writer DATA_FOLDER` schedules the study reminder, waits until the kit has kept
// it in its file, prints "kept" and then waits to be killed. Exit status 1 on any failure.
#include "engine/main_thread.h"
#include "engine/workers.h"
#include "platform/device/manual_clock.h"
#include "platform/device/url_opener.h"
#include "platform/device_events.h"
#include "platform/notifications/desktop_notification_kit.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace orv;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: notifications_writer DATA_FOLDER\n");
        return 1;
    }
    engine::MainThreadQueue queue;
    engine::WorkerPool workers(queue, 1);
    platform::ManualClock clock([] { return 0.0; }, platform::Instant{});
    platform::DeviceEvents events;
    platform::UrlOpener opener(events, platform::UrlOpener::Mode::ReportOnly);
    platform::DesktopNotificationKitOptions options;
    options.data_folder = argv[1];
    platform::DesktopNotificationKit kit(options, queue, workers, clock, events, opener);
    bool accepted = false;
    kit.schedule(platform::NotificationBuilder("Bexolan_Notifications.Id")
                     .set_title("Vamos estudar a Lição de hoje?")
                     .set_badge(2)
                     .set_time_interval_trigger(86400, true)
                     .create(),
                 [&](bool ok, const std::string&) { accepted = ok; });
    const auto file = platform::DesktopNotificationKit::file_in(argv[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(accepted && std::filesystem::exists(file))) {
        if (std::chrono::steady_clock::now() > deadline)
            return 1;
        queue.wait_for_work(std::chrono::milliseconds(10));
        queue.drain();
    }
    std::puts("kept");
    std::fflush(stdout);
    while (true)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
