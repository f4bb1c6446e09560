/*
 * Follows an address through UrlOpener: is_openable filters it, DeviceEvents carries the report,
 * and in Spawn mode a child program receives it. The fixture collects the reports and attaches a
 * log kept in memory. Together they tell a refusal, which is logged but not reported, from a
 * failed start, which is both.
 */
#include "platform/device/url_opener.h"

#include "engine/log.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

namespace orv::platform {
namespace {

using ::testing::HasSubstr;

class UrlOpenerTest : public ::testing::Test {
protected:
    UrlOpenerTest()
    {
        m_events.set_handler([this](const nlohmann::json& event) { m_reports.push_back(event); });
    }

    DeviceEvents m_events;
    std::vector<nlohmann::json> m_reports;
    engine::MemorySink m_log;
    // Declared after m_log because members are destroyed in reverse order: the attachment goes
    // before the sink it was given.
    engine::Log::Attachment m_attachment = engine::log().attach(m_log);
};

TEST_F(UrlOpenerTest, OnlyWebAndMailAddressesAreAccepted)
{
    // The scheme is matched without regard to case, but must stand at the very start: a leading
    // space or '-' refuses the address. A program could take an argument beginning with '-' for an
    // option. Control characters refuse it wherever they stand, and so does a scheme with nothing
    // after it.
    const std::pair<const char*, bool> cases[] = {
        {"https://orvessa.app", true},
        {"http://127.0.0.1:8080/abre/app", true},
        {"HTTPS://ORVESSA.APP", true},
        {"mailto:contato@orvessa.app", true},
        {"MailTo:a@b", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://orvessa.app", false},
        {"-https://orvessa.app", false},
        {" https://orvessa.app", false},
        {"https://orvessa.app/\nsecond", false},
        {"https://orvessa.app/\x7f", false},
        {"https:", false},
        {"https://", false},
        {"mailto:", false},
        {"", false},
        {"orvessa.app", false},
    };
    for (const auto& [url, accepted] : cases)
        EXPECT_EQ(UrlOpener::is_openable(url), accepted) << url;
}

TEST_F(UrlOpenerTest, AcceptedAddressesAreReportedAndRefusedOnesLogged)
{
    UrlOpener opener(m_events, UrlOpener::Mode::ReportOnly);
    EXPECT_TRUE(test::succeeded(opener.open("https://orvessa.app/abre/app")));
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0], (nlohmann::json{{"device", "open_url"}, {"url", "https://orvessa.app/abre/app"}}));
    EXPECT_TRUE(m_log.lines().empty());

    // The scheme alone is enough for a refusal. The trailing CR and LF show how the log writes
    // them: byte 0x0d becomes the four characters \x0d, so this address stays on one line.
    auto refused = opener.open("file:///etc/passwd\r\n");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(m_reports.size(), 1u);
    const auto lines = m_log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, engine::LogLevel::Error);
    // The refused address is named, with its control characters made visible.
    EXPECT_THAT(lines[0].text, HasSubstr("file:///etc/passwd\\x0d\\x0a"));
}

TEST_F(UrlOpenerTest, SpawnModeStartsTheProgramWithTheAddressAsItsOnlyArgument)
{
    test::TempDir dir;
    // A stand-in for xdg-open that records its arguments, one per line.
    const auto program = dir / "opener";
    const auto record = dir / "args";
    // The quoted "$@" keeps each argument whole, so an extra or a split argument would show up as
    // another line in the record.
    test::write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
    // The script is started as a program of its own, which needs the execute bit.
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);

    UrlOpener opener(m_events, UrlOpener::Mode::Spawn, program.string());
    // Shell metacharacters reach the program untouched because no shell is involved.
    const std::string url = "https://orvessa.app/a?b=1&c=$(touch x);d";
    ASSERT_TRUE(test::succeeded(opener.open(url)));
    // The script writes its record at its own pace, so the file may be read only after the child
    // has ended.
    opener.wait_for_children();

    EXPECT_EQ(test::read_file(record), url + "\n");
    ASSERT_EQ(m_reports.size(), 1u);
    // Every child has been reaped: nothing is left for waitpid.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // errno is still the one waitpid left; a call put between these two checks could change it.
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(UrlOpenerTest, AMissingOpenerProgramIsAnErrorButTheAddressIsStillReported)
{
    UrlOpener opener(m_events, UrlOpener::Mode::Spawn, "orvessa-no-such-opener-program");
    // Nothing waits for a child here, so the failed start must already be known when open()
    // returns.
    auto status = opener.open("https://orvessa.app");
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error(), HasSubstr("orvessa-no-such-opener-program"));
    EXPECT_EQ(m_reports.size(), 1u);
    EXPECT_TRUE(m_log.contains("orvessa-no-such-opener-program"));
}

} // namespace
} // namespace orv::platform
