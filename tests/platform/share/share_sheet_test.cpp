/*
 * Checks how a share sheet takes a text and when it tells the caller the outcome. Completions
 * travel through the main-thread queue, so the tests look once before drain, when nothing may have
 * arrived, and again after it. In Report mode a share is sent out as a device event and succeeds
 * without a user; in Interactive mode it stays in current() until resolve answers it or the sheet
 * is destroyed.
 */
#include "platform/share/share_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string lesson_text = "Lição 3 - O Verbo se fez carne\n\nhttps://orvessa.app/abre/app";

// Owns the queue and the event channel that the sheets refer to. The tests create their sheets as
// locals, so these members outlive them.
class ShareSheetTest : public ::testing::Test {
protected:
    ShareSheetTest()
    {
        m_events.set_handler([this](const nlohmann::json& event) { m_reports.push_back(event); });
    }

    // A completion that records what it was told.
    std::function<void(Status)> recorder(std::optional<Status>& outcome)
    {
        // Holds the outcome by reference, so the optional has to live until the queue is drained.
        // While it is empty the completion has not run, which keeps "not told yet" apart from
        // "told of a failure".
        return [this, &outcome](Status status) {
            EXPECT_TRUE(m_queue.on_main_thread());
            outcome = std::move(status);
        };
    }

    engine::MainThreadQueue m_queue;
    DeviceEvents m_events;
    std::vector<nlohmann::json> m_reports;
};

TEST_F(ShareSheetTest, ReportModeReportsTheTextAndSucceedsInALaterDrain)
{
    ShareSheet sheet(m_queue, m_events, ShareSheet::Mode::Report);
    std::optional<Status> first;
    std::optional<Status> second;
    sheet.share(lesson_text, recorder(first));
    sheet.share("Lição 4 - Outra\n\nhttps://orvessa.app/abre/app", recorder(second));
    EXPECT_FALSE(first.has_value()) << "completed inside the call";

    // The events are already here before any drain; only the completions wait for the queue.
    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(m_reports[0], (nlohmann::json{{"device", "share"}, {"text", lesson_text}}));
    EXPECT_FALSE(sheet.current().has_value()) << "nothing waits for a user";

    m_queue.drain();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->ok());
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->ok());
}

TEST_F(ShareSheetTest, AnEmptyTextFailsLaterAndIsNotReported)
{
    for (auto mode : {ShareSheet::Mode::Report, ShareSheet::Mode::Interactive}) {
        ShareSheet sheet(m_queue, m_events, mode);
        std::optional<Status> outcome;
        sheet.share("", recorder(outcome));
        EXPECT_FALSE(outcome.has_value());
        m_queue.drain();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->ok());
        EXPECT_FALSE(sheet.current().has_value());
    }
    EXPECT_THAT(m_reports, IsEmpty());
}

TEST_F(ShareSheetTest, AnInteractiveShareWaitsForTheUserAndAdmitsNoSecond)
{
    ShareSheet sheet(m_queue, m_events, ShareSheet::Mode::Interactive);
    std::optional<Status> first;
    std::optional<Status> second;
    sheet.share(lesson_text, recorder(first));
    ASSERT_EQ(sheet.current(), lesson_text);

    // The refusal comes through the queue like any other outcome, so this one drain completes the
    // second share while the first stays open.
    sheet.share("Lição 4 - Outra", recorder(second));
    m_queue.drain();
    EXPECT_FALSE(first.has_value()) << "still waiting for the user";
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->ok());
    EXPECT_THAT(second->error(), HasSubstr("another share"));
    EXPECT_EQ(m_reports.size(), 1u) << "the refused share never reached the sheet";

    // The user backs out: the caller hears it only in a later drain, and the sheet is free.
    sheet.resolve(make_error("cancelled"));
    EXPECT_FALSE(sheet.current().has_value());
    EXPECT_FALSE(first.has_value());
    m_queue.drain();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->error(), "cancelled");

    std::optional<Status> third;
    sheet.share(lesson_text, recorder(third));
    sheet.resolve(Status{});
    // Comes before the drain, when the third share is answered but its completion has not yet run.
    // The first answer has to stand even then.
    sheet.resolve(make_error("a second answer is ignored"));
    m_queue.drain();
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->ok());
}

TEST_F(ShareSheetTest, AShareStillPendingWhenTheSheetGoesAwayFails)
{
    // Declared outside the block because the completion runs after the sheet is gone. What the
    // sheet leaves in the queue therefore cannot rely on the sheet itself.
    std::optional<Status> outcome;
    {
        ShareSheet sheet(m_queue, m_events, ShareSheet::Mode::Interactive);
        sheet.share(lesson_text, recorder(outcome));
    }
    m_queue.drain();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->ok());
}

} // namespace
} // namespace orv::platform
