#include "platform/auth/auth_service.h"

#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace orv::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Records every completion; a completion is only ever delivered by draining the queue.
struct Outcomes {
    std::vector<Result<std::optional<User>>> results;

    AuthService::Completion record()
    {
        return [this](Result<std::optional<User>> result) { results.push_back(std::move(result)); };
    }
};

class AuthServiceTest : public ::testing::Test {
protected:
    // Drains the queue until every sign-in in flight has delivered its completion.
    void settle()
    {
        while (m_queue.outstanding() > 0 || m_queue.pending() > 0) {
            m_queue.wait_for_tracked_work(std::chrono::milliseconds(100));
            m_queue.drain();
        }
    }

    test::TempDir m_dir;
    engine::MainThreadQueue m_queue;
    engine::WorkerPool m_workers{m_queue, 2};
    Outcomes m_outcomes;
};

TEST_F(AuthServiceTest, TheFirstSignInCreatesAnIdThatLaterProcessesReuse)
{
    std::string id;
    {
        AuthService auth(m_dir.path(), m_workers);
        EXPECT_FALSE(auth.current_user());
        auth.sign_in_anonymously(m_outcomes.record());
        // Completion is asynchronous: nothing is delivered and nobody is signed in until the drain.
        EXPECT_TRUE(m_outcomes.results.empty());
        EXPECT_FALSE(auth.current_user());
        settle();

        ASSERT_EQ(m_outcomes.results.size(), 1u);
        ASSERT_TRUE(m_outcomes.results[0].ok()) << m_outcomes.results[0].error();
        ASSERT_TRUE(m_outcomes.results[0].value().has_value());
        id = m_outcomes.results[0].value()->id;
        EXPECT_THAT(id, MatchesRegex("[A-Za-z0-9_-]{28}"));
        EXPECT_EQ(auth.current_user(), User{id});
    }

    // A later process knows the user before signing in, and signing in keeps it.
    AuthService again(m_dir.path(), m_workers);
    EXPECT_EQ(again.current_user(), User{id});
    again.sign_in_anonymously(m_outcomes.record());
    settle();
    ASSERT_EQ(m_outcomes.results.size(), 2u);
    EXPECT_EQ(m_outcomes.results[1].value(), User{id});

    // Another data folder is another user.
    test::TempDir other;
    AuthService elsewhere(other.path(), m_workers);
    elsewhere.sign_in_anonymously(m_outcomes.record());
    settle();
    EXPECT_NE(m_outcomes.results[2].value()->id, id);
}

TEST_F(AuthServiceTest, OverlappingSignInsShareOneStoredUser)
{
    AuthService auth(m_dir.path(), m_workers);
    auth.sign_in_anonymously(m_outcomes.record());
    auth.sign_in_anonymously(m_outcomes.record());
    settle();
    ASSERT_EQ(m_outcomes.results.size(), 2u);
    EXPECT_EQ(m_outcomes.results[0].value(), m_outcomes.results[1].value());
    EXPECT_EQ(AuthService(m_dir.path(), m_workers).current_user(), m_outcomes.results[0].value());
}

TEST_F(AuthServiceTest, AnUnwritableDataFolderFailsTheSignIn)
{
    // Root writes through permission bits, but not through a regular file in a folder's place.
    test::write_file(m_dir / "data", "not a folder");
    AuthService auth(m_dir / "data", m_workers);
    auth.sign_in_anonymously(m_outcomes.record());
    settle();
    ASSERT_EQ(m_outcomes.results.size(), 1u);
    ASSERT_FALSE(m_outcomes.results[0].ok());
    EXPECT_THAT(m_outcomes.results[0].error(), HasSubstr((m_dir / "data").string()));
    EXPECT_FALSE(auth.current_user());
    EXPECT_EQ(test::read_file(m_dir / "data"), "not a folder");
}

TEST_F(AuthServiceTest, ACorruptUserFileFailsEverySignInAndIsLeftAlone)
{
    const std::string cases[] = {
        "",
        "{\"id\": \"abc",
        "[\"AAAAAAAAAAAAAAAAAAAAAAAAAAAA\"]",
        "{\"id\": 42}",
        "{\"id\": \"too-short\"}",
        "{\"id\": \"AAAAAAAAAAAAAAAAAAAAAAAAAA/.\"}",
        "{\"user\": \"AAAAAAAAAAAAAAAAAAAAAAAAAAAA\"}",
    };
    for (const auto& contents : cases) {
        test::TempDir dir;
        test::write_file(dir / "auth" / "user.json", contents);
        AuthService auth(dir.path(), m_workers);
        EXPECT_FALSE(auth.current_user()) << contents;
        ASSERT_TRUE(auth.corrupt_file_error().has_value()) << contents;

        Outcomes outcomes;
        auth.sign_in_anonymously(outcomes.record());
        settle();
        ASSERT_EQ(outcomes.results.size(), 1u);
        ASSERT_FALSE(outcomes.results[0].ok()) << contents;
        EXPECT_THAT(outcomes.results[0].error(), HasSubstr("user.json"));
        EXPECT_EQ(test::read_file(dir / "auth" / "user.json"), contents);
    }
}

TEST_F(AuthServiceTest, TheNoUserModeCompletesSuccessfullyWithoutAUser)
{
    AuthService auth(m_dir.path(), m_workers, AuthOptions{AuthOptions::SignIn::CompletesWithoutUser});
    auth.sign_in_anonymously(m_outcomes.record());
    settle();
    ASSERT_EQ(m_outcomes.results.size(), 1u);
    ASSERT_TRUE(test::succeeded(m_outcomes.results[0]));
    EXPECT_FALSE(m_outcomes.results[0].value().has_value());
    EXPECT_FALSE(auth.current_user());
    EXPECT_FALSE(std::filesystem::exists(auth.user_file()));
}

TEST_F(AuthServiceTest, ASignInInFlightWhenTheServiceEndsIsStillDelivered)
{
    {
        AuthService auth(m_dir.path(), m_workers);
        auth.sign_in_anonymously(m_outcomes.record());
    }
    settle();
    ASSERT_EQ(m_outcomes.results.size(), 1u);
    EXPECT_TRUE(test::succeeded(m_outcomes.results[0]));
}

} // namespace
} // namespace orv::platform
