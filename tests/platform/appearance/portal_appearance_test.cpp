// The desktop's colour scheme read from a portal on a real session bus: a dbus-daemon of the
// test's own, and a portal the test serves on it through GDBus.
#include "platform/appearance/portal_appearance.h"

#include "engine/log.h"
#include "support/desktop_portal.h"
#include "support/session_bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace orv;
using platform::ColourScheme;
using ::testing::ElementsAre;

namespace {

// The answers of a service as the main thread hears them.
struct Listener {
    engine::MainThreadQueue queue;
    std::vector<ColourScheme> heard;

    void watch(platform::Appearance& appearance)
    {
        appearance.watch([this](ColourScheme scheme) {
            EXPECT_TRUE(queue.on_main_thread());
            heard.push_back(scheme);
        });
    }
    // Drains the queue until `count` answers came, at most `seconds`.
    bool until(std::size_t count, double seconds = 5)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (heard.size() < count && std::chrono::steady_clock::now() < deadline) {
            queue.wait_for_work(std::chrono::milliseconds(20));
            queue.drain();
        }
        return heard.size() >= count;
    }
};

#define NEEDS_A_BUS(bus)                                                                                               \
    if (!test::have_dbus_daemon())                                                                                     \
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/deps.sh installs it)";                                  \
    ASSERT_FALSE((bus).address.empty()) << "the private session bus did not start"

} // namespace

TEST(PortalAppearance, ReadsTheDesktopsColourSchemeFromThePortalOfEitherAge)
{
    test::PrivateSessionBus bus;
    NEEDS_A_BUS(bus);
    struct Case {
        std::uint32_t value;
        bool has_read_one;
        ColourScheme expected;
    };
    for (Case c : {Case{0, true, ColourScheme::NoPreference}, Case{1, true, ColourScheme::Dark},
                   Case{2, true, ColourScheme::Light}, Case{1, false, ColourScheme::Dark},
                   Case{2, false, ColourScheme::Light}, Case{7, true, ColourScheme::NoPreference}}) {
        test::DesktopPortal portal(bus.address, c.value, c.has_read_one);
        ASSERT_TRUE(portal.ready());
        Listener listener;
        platform::PortalAppearance appearance(listener.queue, bus.address);
        listener.watch(appearance);
        ASSERT_TRUE(listener.until(1)) << c.value;
        EXPECT_EQ(listener.heard.front(), c.expected) << c.value << (c.has_read_one ? "" : " through Read");
    }
}

TEST(PortalAppearance, FollowsTheDesktopWhenItChangesItsSchemeAndHearsNothingOnceGone)
{
    test::PrivateSessionBus bus;
    NEEDS_A_BUS(bus);
    test::DesktopPortal portal(bus.address, 2);
    ASSERT_TRUE(portal.ready());
    Listener listener;
    auto appearance = std::make_unique<platform::PortalAppearance>(listener.queue, bus.address);
    listener.watch(*appearance);
    ASSERT_TRUE(listener.until(1));
    portal.change(1);
    ASSERT_TRUE(listener.until(2));
    portal.change(0);
    ASSERT_TRUE(listener.until(3));
    EXPECT_THAT(listener.heard, ElementsAre(ColourScheme::Light, ColourScheme::Dark, ColourScheme::NoPreference));

    // A change on its way while the service goes is dropped, never delivered to a listener gone.
    portal.change(1);
    appearance.reset();
    EXPECT_FALSE(listener.until(4, 0.3));
}

TEST(PortalAppearance, NoPortalOrNoBusIsNoPreferenceSaidOnceInTheLog)
{
    test::PrivateSessionBus bus;
    NEEDS_A_BUS(bus);
    test::TempDir nowhere{"orvessa-no-bus"};
    for (const std::string& address : {bus.address, "unix:path=" + (nowhere / "bus").string(), std::string()}) {
        engine::MemorySink log;
        auto attached = engine::log().attach(log);
        Listener listener;
        {
            platform::PortalAppearance appearance(listener.queue, address);
            listener.watch(appearance);
            ASSERT_TRUE(listener.until(1)) << address;
            EXPECT_FALSE(listener.until(2, 0.3)) << "one answer only";
        }
        EXPECT_THAT(listener.heard, ElementsAre(ColourScheme::NoPreference)) << address;
        std::size_t said = 0;
        for (const auto& line : log.lines())
            said += line.text.find("appearance: no colour scheme from the desktop") != std::string::npos &&
                    line.level == engine::LogLevel::Info;
        EXPECT_EQ(said, 1u) << address;
    }
}
