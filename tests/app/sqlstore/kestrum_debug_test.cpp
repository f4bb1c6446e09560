/*
 * Captures the engine log in memory to check the tag and level that Log and LogError write, and
 * that the bDebug switch silences Log alone.
 */
#include "app/sqlstore/kestrum_debug.h"

#include "engine/log.h"

#include <gtest/gtest.h>

namespace Kestrum {
namespace {

using orv::engine::LogLevel;

struct KestrumDebugTest : ::testing::Test {
    orv::engine::MemorySink sink;
    orv::engine::Log::Attachment attachment = orv::engine::log().attach(sink);
    // bDebug is a static shared by the whole process, so it is put back even when a test fails
    // after switching it off; otherwise later tests would miss their Log lines.
    ~KestrumDebugTest() override { KestrumDebug::bDebug = true; }
};

TEST_F(KestrumDebugTest, LinesCarryTheTagWithTwoBlanks)
{
    KestrumDebug::Log("opened");
    KestrumDebug::LogError("col Count != col Type Count.");
    const auto lines = sink.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LogLevel::Info);
    EXPECT_EQ(lines[0].text, "[ Kestrum ]  opened");
    EXPECT_EQ(lines[1].level, LogLevel::Error);
    EXPECT_EQ(lines[1].text, "[ Kestrum ]  col Count != col Type Count.");
}

TEST_F(KestrumDebugTest, SwitchingDebugOffSilencesLogButNotLogError)
{
    KestrumDebug::bDebug = false;
    KestrumDebug::Log("quiet");
    KestrumDebug::LogError("loud");
    const auto lines = sink.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Error);
    EXPECT_EQ(lines[0].text, "[ Kestrum ]  loud");
}

} // namespace
} // namespace Kestrum
