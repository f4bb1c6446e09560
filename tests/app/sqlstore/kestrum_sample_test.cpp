/*
 * Drives the sample screen as a user would: types into its fields, clicks its buttons and reads
 * the result label, with the real store underneath. SampleFixture holds the app and unloads the
 * static store on both sides of a test, so keys do not pass from one test to the next. A test
 * calls open() first, because the other helpers look for widgets in the loaded scene.
 */
#include "app/sqlstore/kestrum_prefs.h"
#include "app/sqlstore/kestrum_sample.h"

#include "engine/widgets.h"
#include "support/app_fixture.h"
#include "support/succeeded.h"

#include <gtest/gtest.h>

#include <string>

namespace Kestrum {
namespace {

// The real app on the sample's scene, with the store starting out as in a new process.
struct SampleFixture {
    // The app member is built before this body runs, and no scene is loaded until open(), so the
    // screen meets an unloaded store.
    SampleFixture() { KestrumPrefs::Unload(); }
    ~SampleFixture() { KestrumPrefs::Unload(); }
    orv::test::AppFixture f;

    void open()
    {
        auto loaded = f.engine.load_scene_now("Kestrum_Sample");
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        f.engine.run_frame();
    }
    std::string text(const char* widget)
    {
        auto* w = f.engine.scene()->find_as<orv::engine::Widget>(widget);
        // The pointer cast gives null for a widget that is not an input field. The reference cast
        // after it throws std::bad_cast if the widget is not a label either.
        if (auto* field = dynamic_cast<orv::engine::InputField*>(w))
            return field->text();
        return dynamic_cast<orv::engine::Label&>(*w).text();
    }
    void type(const char* widget, std::string value)
    {
        ASSERT_TRUE(orv::test::succeeded(f.engine.type_text(widget, std::move(value))));
    }
    void click(const char* widget) { ASSERT_TRUE(orv::test::succeeded(f.engine.click(widget))); }
};

TEST(KestrumSample, StartsWithSampleTextsAndTheTwoFolders)
{
    SampleFixture s;
    s.open();
    EXPECT_FALSE(s.text("Input_UserName").empty());
    EXPECT_FALSE(s.text("Input_Password").empty());
    EXPECT_EQ(s.text("Text_Result"), "A1: " + s.f.application->data_folder().string() + "\n A2: " +
                                         StreamingAssetsPath().string());
    EXPECT_TRUE(std::filesystem::exists(s.f.application->data_folder() / "Common.db"));
}

TEST(KestrumSample, AnEmptyFieldStoresNothing)
{
    SampleFixture s;
    s.open();
    // A round refills both fields before emptying one, so the second round tests a blank password
    // next to a filled name.
    for (const char* emptied : {"Input_UserName", "Input_Password"}) {
        s.type("Input_UserName", "a");
        s.type("Input_Password", "b");
        s.type(emptied, "");
        s.click("Button_Add");
        EXPECT_EQ(s.text("Text_Result"), "username or password IsNullOrEmpty.") << emptied;
        s.click("Button_Modify");
        EXPECT_EQ(s.text("Text_Result"), "username or password IsNullOrEmpty.") << emptied;
        EXPECT_FALSE(KestrumPrefs::HasKey("username")) << emptied;
        EXPECT_FALSE(KestrumPrefs::HasKey("password")) << emptied;
    }
}

TEST(KestrumSample, EnteringTheScreenAgainReopensTheStore)
{
    SampleFixture s;
    s.open();
    s.type("Input_UserName", "a");
    s.type("Input_Password", "b");
    s.click("Button_Add");
    EXPECT_EQ(s.text("Text_Result"), "username is a, password is b.");

    // Leaving the screen closes the store; coming back opens it again.
    ASSERT_TRUE(s.f.engine.load_scene_now("Cloud_Sample").ok());
    s.open();
    // Emptied first, so that the "a" after the query can have come from the store alone.
    s.type("Input_UserName", "");
    s.click("Button_Query");
    EXPECT_EQ(s.text("Input_UserName"), "a");
    EXPECT_EQ(s.text("Input_Password"), "b");
    s.type("Input_Password", "c");
    s.click("Button_Modify");
    EXPECT_EQ(s.text("Text_Result"), "username is a, password is c.");
    s.click("Button_Delete");
    EXPECT_EQ(s.text("Text_Result"), "username and password is delete.");
    s.click("Button_Query");
    EXPECT_EQ(s.text("Text_Result"), "username is , password is .");
    EXPECT_EQ(s.text("Input_UserName"), "");
    // Checks the log of the whole run, so an exception line from the scene changes counts as well
    // as one from a click.
    for (const auto& line : s.f.log.lines())
        EXPECT_NE(line.level, orv::engine::LogLevel::Exception) << line.text;
}

} // namespace
} // namespace Kestrum
