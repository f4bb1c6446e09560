/*
 * Starts real programs through ChildProcess and checks how their endings come back: an exit status
 * as a value, anything else as an error text. Each test closes by asking waitpid whether this
 * process still has a child, so one left behind by an earlier step fails it too.
 */
#include "platform/device/child_process.h"

#include "support/succeeded.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>

namespace orv::platform {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Whether this process has a child left that nobody waited for, zombie or running.
bool any_child_left()
{
    int status = 0;
    // With WNOHANG, waitpid gives 0 for a running child and the pid of a zombie, so only -1 with
    // ECHILD means none is left. Finding a zombie also reaps it.
    return !(::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD);
}

TEST(ChildProcess, AnswersHowTheProgramEnded)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;        // when it ends by itself
        const char* error; // otherwise
    };
    // In the argument case the second "sh" becomes $0 and "a b;c" becomes $1; were it split or
    // reinterpreted, exit 7 would not be reached.
    const Case cases[] = {
        {"an exit status", {"sh", "-c", "exit 3"}, 3, nullptr},
        {"arguments reach it as they are", {"sh", "-c", "test \"$1\" = 'a b;c' && exit 7", "sh", "a b;c"}, 7, nullptr},
        {"a signal", {"sh", "-c", "kill -TERM $$"}, 0, "ended by signal 15"},
        {"no such program", {"orvessa-no-such-program"}, 0, "could not start orvessa-no-such-program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto child = ChildProcess::start(c.args);
        // A failed start leaves nothing to wait for, so its error stands in for the result of
        // wait().
        Result<int> ended = child ? child->wait(5s) : Result<int>(child.take_error());
        if (c.error) {
            ASSERT_FALSE(ended);
            EXPECT_THAT(ended.error(), HasSubstr(c.error));
        } else {
            ASSERT_TRUE(ended) << ended.error();
            EXPECT_EQ(*ended, c.status);
        }
    }
    EXPECT_FALSE(any_child_left());
}

TEST(ChildProcess, AChildThatOutlivesItsPatienceOrItsOwnerIsKilledAndReaped)
{
    {
        auto child = ChildProcess::start({"sleep", "30"});
        ASSERT_TRUE(child) << child.error();
        auto ended = child->wait(50ms);
        ASSERT_FALSE(ended);
        EXPECT_THAT(ended.error(), HasSubstr("sleep did not finish within 50 ms and was stopped"));
        // The child object is still in scope, so wait() itself must have killed and reaped the
        // program.
        EXPECT_FALSE(any_child_left());
    }
    {
        auto child = ChildProcess::start({"sleep", "30"});
        ASSERT_TRUE(child) << child.error();
        // Shows the program is running, without which the check after the scope would prove
        // nothing.
        EXPECT_TRUE(any_child_left());
    }
    EXPECT_FALSE(any_child_left()) << "a child nobody waited for is reaped when it is let go";
}

} // namespace
} // namespace orv::platform
