/*
 * Drives Dialogs in both modes and checks which alert shows and when its action runs. An alert is
 * reported at once and lines up behind those raised before it; current() is the front one. A press
 * by hand closes the front alert and leaves its action for the next drain of the main-thread
 * queue, while AutoDismiss queues the press itself and runs the action as part of it. The fixture
 * records reports and actions in order, so the tests can check the sequence as well as the
 * outcome.
 */
#include "platform/dialogs/dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The accented letters are several bytes each in UTF-8 and must come out of the report and
// current() unchanged.
const std::string offline_title = "Sem conexão com a internet";
const std::string offline_message =
    "Desculpe, no momento a lição em PDF requer uma conexão com a Internet para abrir.";

class DialogsTest : public ::testing::Test {
protected:
    DialogsTest()
    {
        m_events.set_handler([this](const nlohmann::json& event) { m_reports.push_back(event); });
    }

    // An action that records its name when the cancel button runs it.
    std::function<void()> action(std::string name)
    {
        // The name is captured by copy because the action runs long after this call has returned.
        return [this, name] {
            EXPECT_TRUE(m_queue.on_main_thread());
            m_ran.push_back(name);
        };
    }

    // Each test makes its Dialogs as a local, so it ends before the queue and the events it was
    // given.
    engine::MainThreadQueue m_queue;
    DeviceEvents m_events;
    std::vector<nlohmann::json> m_reports;
    std::vector<std::string> m_ran;
};

TEST_F(DialogsTest, AnAlertIsReportedAndStaysUntilItsCancelIsPressed)
{
    Dialogs dialogs(m_queue, m_events, Dialogs::Mode::Interactive);
    EXPECT_FALSE(dialogs.press_cancel()) << "no alert to dismiss";

    dialogs.alert(offline_title, offline_message, "Cancelar", action("cancel"));
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0], (nlohmann::json{{"device", "alert"},
                                            {"title", offline_title},
                                            {"message", offline_message},
                                            {"cancel", "Cancelar"}}));

    // In Interactive mode a drain must leave the alert standing.
    m_queue.drain();
    ASSERT_TRUE(dialogs.current().has_value());
    EXPECT_EQ(dialogs.current()->title, offline_title);
    EXPECT_EQ(dialogs.current()->message, offline_message);
    EXPECT_EQ(dialogs.current()->cancel_label, "Cancelar");
    EXPECT_THAT(m_ran, IsEmpty());

    EXPECT_TRUE(dialogs.press_cancel());
    EXPECT_FALSE(dialogs.current().has_value());
    EXPECT_THAT(m_ran, IsEmpty()) << "the action runs in a drain, not inside the press";
    m_queue.drain();
    EXPECT_THAT(m_ran, ElementsAre("cancel"));
}

TEST_F(DialogsTest, AlertsRaisedTogetherShowOneAfterAnother)
{
    Dialogs dialogs(m_queue, m_events, Dialogs::Mode::Interactive);
    dialogs.alert("primeiro", "a", "Cancelar", action("first"));
    dialogs.alert("segundo", "b", "Fechar", action("second"));
    dialogs.alert("terceiro", "c", "OK", nullptr);

    EXPECT_EQ(dialogs.current()->title, "primeiro");
    // The next alert becomes current within the press, with no drain in between; only the actions
    // wait.
    dialogs.press_cancel();
    EXPECT_EQ(dialogs.current()->title, "segundo");
    dialogs.press_cancel();
    EXPECT_EQ(dialogs.current()->title, "terceiro");
    EXPECT_TRUE(dialogs.press_cancel()) << "an alert without an action still closes";
    EXPECT_FALSE(dialogs.current().has_value());
    m_queue.drain();
    // The third alert had no action, so its press adds nothing here.
    EXPECT_THAT(m_ran, ElementsAre("first", "second"));
}

TEST_F(DialogsTest, AutoDismissPressesCancelInTheNextDrainAndRunsTheActionThere)
{
    Dialogs dialogs(m_queue, m_events, Dialogs::Mode::AutoDismiss);
    dialogs.alert(offline_title, offline_message, "Cancelar", action("first"));
    dialogs.alert("segundo", "b", "Cancelar", action("second"));
    ASSERT_TRUE(dialogs.current().has_value()) << "visible until the next drain";
    EXPECT_EQ(m_reports.size(), 2u);
    EXPECT_THAT(m_ran, IsEmpty());

    // One drain is enough for both alerts, presses and actions alike.
    m_queue.drain();
    EXPECT_THAT(m_ran, ElementsAre("first", "second"));
    EXPECT_FALSE(dialogs.current().has_value());
}

TEST_F(DialogsTest, AutoDismissLeavesAnAlertDismissedByHandAlone)
{
    Dialogs dialogs(m_queue, m_events, Dialogs::Mode::AutoDismiss);
    dialogs.alert("primeiro", "a", "Cancelar", action("first"));
    dialogs.alert("segundo", "b", "Cancelar", action("second"));
    // The queue already holds the automatic presses of both alerts, and this press adds the action
    // "first" behind them. The drain then skips the first automatic press, lets the second close
    // its alert and run "second" on the spot, and reaches "first" last.
    dialogs.press_cancel();
    m_queue.drain();
    // Each action ran once: the automatic press of the first found it gone and did not take the
    // second in its place.
    EXPECT_THAT(m_ran, ElementsAre("second", "first"));
    EXPECT_FALSE(dialogs.current().has_value());
}

TEST_F(DialogsTest, ActionsStillQueuedWhenTheDialogsGoAwayAreDropped)
{
    for (auto mode : {Dialogs::Mode::Interactive, Dialogs::Mode::AutoDismiss}) {
        {
            Dialogs dialogs(m_queue, m_events, mode);
            dialogs.alert("primeiro", "a", "Cancelar", action("first"));
            dialogs.press_cancel();
        }
        // The queue outlives the Dialogs and still holds the pressed action, and in AutoDismiss
        // the automatic press as well. Whatever is left must notice that its owner is gone.
        m_queue.drain();
    }
    EXPECT_THAT(m_ran, IsEmpty());
}

} // namespace
} // namespace orv::platform
