/*
 * Exercises four small device services: the rule for a usable network interface, the platform
 * name, the quit flag and the choice of data folder. Most inputs are built by hand, as interface
 * lists, environments and temporary folders, so the answers do not depend on the machine. The
 * override test is the exception: it takes whatever the machine measures and compares it with a
 * later measurement.
 */
#include "platform/device/data_folder.h"
#include "platform/device/quit_request.h"
#include "platform/device/reachability.h"
#include "platform/device/running_platform.h"

#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

namespace orv::platform {
namespace {

using ::testing::HasSubstr;

struct InterfaceCase {
    const char* what;
    unsigned flags;
    int family; // AF_UNSPEC: no address at all
    bool usable;
};

TEST(Reachability, AnInterfaceCountsOnlyWhenUpNotLoopbackAndAddressed)
{
    // Each refused row breaks one condition: the loopback flag, a missing IFF_UP, a family that is
    // neither IPv4 nor IPv6, or a null address. The wifi row lacks IFF_RUNNING and still counts,
    // so IFF_UP is enough.
    const InterfaceCase cases[] = {
        {"ethernet with IPv4", IFF_UP | IFF_RUNNING, AF_INET, true},
        {"wifi with IPv6 only", IFF_UP, AF_INET6, true},
        {"loopback", IFF_UP | IFF_LOOPBACK, AF_INET, false},
        {"down", 0, AF_INET, false},
        {"link layer only", IFF_UP, AF_PACKET, false},
        {"no address", IFF_UP, AF_UNSPEC, false},
    };
    for (const auto& c : cases) {
        // sockaddr_storage has room and alignment for every family, which the cast to sockaddr*
        // below relies on. The address bytes stay zero: the rule goes by the family, not by the
        // address itself.
        sockaddr_storage address{};
        address.ss_family = static_cast<sa_family_t>(c.family);
        ifaddrs entry{};
        entry.ifa_flags = c.flags;
        // getifaddrs may list an interface without an address, so a null ifa_addr is a real input
        // and must not be dereferenced.
        entry.ifa_addr = c.family == AF_UNSPEC ? nullptr : reinterpret_cast<sockaddr*>(&address);
        EXPECT_EQ(has_usable_interface(&entry), c.usable) << c.what;

        // Behind a loopback entry the answer is the same: the list is searched to the end.
        sockaddr_storage loop_address{};
        loop_address.ss_family = AF_INET;
        ifaddrs loopback{};
        loopback.ifa_flags = IFF_UP | IFF_LOOPBACK;
        loopback.ifa_addr = reinterpret_cast<sockaddr*>(&loop_address);
        // entry.ifa_next is null from its initialisation, so this makes a list of exactly two
        // entries.
        loopback.ifa_next = &entry;
        EXPECT_EQ(has_usable_interface(&loopback), c.usable) << c.what;
    }
    EXPECT_FALSE(has_usable_interface(nullptr));
}

TEST(Reachability, OverridePinsTheAnswerUntilCleared)
{
    InterfaceReachability reachability;
    // The machine may be online or not, so the value is kept and not assumed. Both overrides are
    // tried below, and one of them is sure to differ from it.
    const bool measured = reachability.reachable();
    reachability.set_override(false);
    EXPECT_FALSE(reachability.reachable());
    reachability.set_override(true);
    EXPECT_TRUE(reachability.reachable());
    reachability.set_override(std::nullopt);
    EXPECT_EQ(reachability.reachable(), measured);
}

TEST(RunningPlatform, OnlyTheTwoKnownNamesAreAccepted)
{
    RunningPlatform platform;
    EXPECT_EQ(platform.name(), "other");
    ASSERT_TRUE(test::succeeded(platform.set("iPhone")));
    EXPECT_TRUE(platform.is_iphone());
    // Case matters: "iphone" and "Other" differ from "iPhone" and "other" in nothing else. A
    // refused name leaves the earlier one in place, and the quotes in the error make even the
    // empty name visible.
    for (const char* bad : {"iphone", "Other", "android", ""}) {
        auto status = platform.set(bad);
        ASSERT_FALSE(status.ok()) << bad;
        EXPECT_THAT(status.error(), HasSubstr(std::string("\"") + bad + "\""));
        EXPECT_EQ(platform.name(), "iPhone");
    }
}

TEST(QuitRequest, RaisesTheFlagAndReportsIt)
{
    DeviceEvents events;
    std::vector<nlohmann::json> reports;
    events.set_handler([&](const nlohmann::json& event) { reports.push_back(event); });
    QuitRequest quit(events);
    EXPECT_FALSE(quit.requested());
    quit.request();
    EXPECT_TRUE(quit.requested());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (nlohmann::json{{"device", "quit"}}));
}

TEST(DataFolder, ChoosesTheOptionThenXdgThenHomeAndCreatesIt)
{
    test::TempDir dir;
    const auto xdg = (dir / "xdg").string();
    const auto home = (dir / "home").string();
    struct Case {
        std::optional<std::filesystem::path> option;
        DataFolderEnvironment environment;
        std::filesystem::path expected;
    };
    // The option is used as it stands, with no "orvessa" added, and wins over both variables. An
    // empty or relative XDG value counts as unset, so the choice falls to the home folder.
    const Case cases[] = {
        {dir / "explicit" / "deep", {xdg, home}, dir / "explicit" / "deep"},
        {std::nullopt, {xdg, home}, dir / "xdg" / "orvessa"},
        {std::nullopt, {std::nullopt, home}, dir / "home" / ".local" / "share" / "orvessa"},
        {std::nullopt, {std::string(""), home}, dir / "home" / ".local" / "share" / "orvessa"},
        {std::nullopt, {std::string("relative/xdg"), home}, dir / "home" / ".local" / "share" / "orvessa"},
    };
    // The last three rows expect the same folder, so the later two also show that one which
    // already exists is accepted.
    for (const auto& c : cases) {
        auto folder = resolve_data_folder(c.option, c.environment);
        ASSERT_TRUE(folder.ok()) << folder.error();
        EXPECT_EQ(*folder, c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(*folder));
    }
    // Without an option or either variable there is nothing to build a path from.
    EXPECT_FALSE(resolve_data_folder(std::nullopt, DataFolderEnvironment{}).ok());
}

TEST(DataFolder, AFileInThePlaceOfTheFolderIsAClearError)
{
    // Root ignores permission bits, but not a regular file standing where a folder must be.
    test::TempDir dir;
    test::write_file(dir / "blocker", "x");
    // The first path is the file itself, the second needs it as a parent; both errors must name
    // the folder that was wanted.
    for (const auto& wanted : {dir / "blocker", dir / "blocker" / "orvessa"}) {
        auto folder = resolve_data_folder(wanted, DataFolderEnvironment{});
        ASSERT_FALSE(folder.ok()) << wanted;
        EXPECT_THAT(folder.error(), HasSubstr(wanted.string()));
    }
    EXPECT_EQ(test::read_file(dir / "blocker"), "x");
}

} // namespace
} // namespace orv::platform
