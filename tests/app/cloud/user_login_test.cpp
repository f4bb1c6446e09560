/*
 * Drives the sign-in behaviour through its three outcomes (a user, a failure, a completion without
 * a user) and checks the offline texts of the cloud database. The fixture's listeners write marker
 * lines into the same log the app writes to, so one list of lines shows whether an event came
 * before or after a message. Tests that need a special auth service build one, swap it into a copy
 * of the app's services, and clear the log before signing in. Results arrive through the engine,
 * so each login test runs frames before it checks them.
 */
#include "app/cloud/cloud_database.h"
#include "app/cloud/user_login.h"
#include "platform/auth/auth_service.h"
#include "support/app_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace orv;

namespace {

// Puts a User_Login on the engine (outside any scene) with an auth service of the test's making.
struct LoginFixture : test::AppFixture {
    int failed = 0;
    std::vector<std::string> signed_in;

    app::User_Login& login(app::Services& services)
    {
        // The cast is to a reference, so a behaviour of another type throws std::bad_cast here
        // instead of yielding a null to check. The listeners are attached before any test calls
        // user_login, so no event is missed.
        auto& l = dynamic_cast<app::User_Login&>(
            engine.add_persistent(std::make_unique<app::User_Login>(services), "User_Login"));
        l.OnSignInFailed.add_listener([this] {
            ++failed;
            // The marker gives the event a place among the log lines; the counter alone could not
            // show order.
            log.write({engine::LogLevel::Info, "<failed event>"});
        });
        l.OnUserSignedIn.add_listener([this](std::string id) {
            signed_in.push_back(id);
            log.write({engine::LogLevel::Info, "<signed in event>"});
        });
        return l;
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& l : log.lines())
            out.push_back(l.text);
        return out;
    }
};

app::Services with_auth(app::Services s, platform::AuthService& auth)
{
    // The values are matched by position, so this list must follow the order in which Services
    // takes them. Everything is passed on from s except the auth service, which is the caller's.
    return app::Services{s.config,  s.data_folder, s.state, s.clock,     s.reachability, s.running_platform, s.url_opener,
                         s.quit,    s.device,      s.analytics, auth,    s.docs,         s.http,             s.storage,
                         s.ads,     s.share,       s.dialogs,   s.workers, s.notifications};
}

} // namespace

TEST(UserLogin, SignsInOnceAndReusesTheUserAfterwards)
{
    LoginFixture f;
    auto& login = f.login(f.services());
    login.user_login();
    ASSERT_TRUE(f.engine.run_until([&] { return !f.signed_in.empty(); }, 5));
    // With a user already signed in, the call raises the event again with the same id; one frame
    // is enough for it to arrive.
    login.user_login();
    f.engine.run_frame();
    ASSERT_EQ(f.signed_in.size(), 2u);
    EXPECT_EQ(f.signed_in[0], f.signed_in[1]);
    EXPECT_FALSE(f.signed_in[0].empty());
    EXPECT_TRUE(f.log.contains("Logged in as " + f.signed_in[0]));
    EXPECT_EQ(f.failed, 0);
}

TEST(UserLogin, AFailedSignInRaisesTheFailureOnceAfterItsLogLines)
{
    LoginFixture f;
    // A plain file where the auth folder should be: the sign-in cannot store its user.
    test::write_file(f.dir / "blocked", "not a folder");
    // The auth folder's path names the plain file written above, so nothing can be created beneath
    // it.
    platform::AuthService auth(f.dir / "blocked", f.services().workers);
    auto services = with_auth(f.services(), auth);
    auto& login = f.login(services);
    // Drops what startup logged, so the three lines counted below come from the sign-in alone.
    f.log.clear();
    login.user_login();
    ASSERT_TRUE(f.engine.run_until([&] { return f.failed > 0; }, 5));
    // The wait above ends at the first failure; these extra frames give a repeated event the
    // chance to show up in the count.
    f.engine.run_frames(3);
    EXPECT_EQ(f.failed, 1);
    EXPECT_TRUE(f.signed_in.empty());
    auto lines = f.log.lines();
    ASSERT_EQ(lines.size(), 3u);
    // The order is the point: the exception, then the announcement, then the listener's own
    // marker.
    EXPECT_EQ(lines[0].level, engine::LogLevel::Exception);
    EXPECT_EQ(lines[1].text, "ERROR: OnSignInFailed.Invoke();");
    EXPECT_EQ(lines[2].text, "<failed event>");
}

TEST(UserLogin, ASignInWithoutAUserWarnsAfterTheEvent)
{
    LoginFixture f;
    platform::AuthService auth(f.dir / "nouser", f.services().workers, platform::AuthOptions{platform::AuthOptions::SignIn::CompletesWithoutUser});
    auto services = with_auth(f.services(), auth);
    auto& login = f.login(services);
    f.log.clear();
    login.user_login();
    ASSERT_TRUE(f.engine.run_until([&] { return f.failed > 0; }, 5));
    // ElementsAre demands exactly these lines in this order, so the warning must follow the event,
    // and no exception may be logged.
    EXPECT_THAT(f.texts(), ::testing::ElementsAre("<failed event>", "User still null!?"));
}

TEST(CloudDatabase, OfflineTextsFillEntriesOneToFourteen)
{
    test::AppFixture f;
    app::Cloud_Database db(f.services());
    const auto& titles = db.get_offiline_Lesson_Title_message();
    // Fifteen entries for fourteen lessons: slot 0 stays empty so that a lesson number can be used
    // directly as the index.
    ASSERT_EQ(titles.size(), 15u);
    EXPECT_EQ(titles[0], "");
    // The number is joined to the title without a space, while the descriptions carry no number.
    EXPECT_EQ(titles[1], "1Sem conexão com a internet");
    EXPECT_EQ(titles[14], "14Sem conexão com a internet");
    const auto& descriptions = db.get_offiline_Lesson_Discription_message();
    EXPECT_EQ(descriptions[0], "");
    EXPECT_EQ(descriptions[14], "Por favor, verifique sua conexão e tente de novo!");
}
