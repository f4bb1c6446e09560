#include "app/state/initialization_start.h"
#include "platform/analytics/analytics.h"
#include "platform/device/manual_clock.h"
#include "support/app_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace orv;
using ::testing::ElementsAre;

TEST(Startup, LandsOnTheLessonListOnTheFirstFrameWithTheDefaults)
{
    test::AppFixture f(R"({"social_page_url": "https://social.example/orvessa"})");
    ASSERT_TRUE(f.engine.load_scene_now(std::string(app::scene_startup)).ok());
    f.engine.run_frame();
    EXPECT_EQ(f.engine.scene_name(), "Lessons_List");

    const auto& book = f.services().state.Book_List;
    const auto& lessons = f.services().state.Lessons_List_scripts;
    EXPECT_EQ(book.selected_id_livro, -1);
    EXPECT_FALSE(book.selected_titulo_do_livro.has_value());
    EXPECT_EQ(book.Donate_Link, "https://social.example/orvessa");
    EXPECT_EQ(book.App_Version_Cloud, "2.1.7");
    EXPECT_EQ(book.image_name, "capa_livro");
    EXPECT_EQ(book.id_livro[16], 0);
    EXPECT_EQ(lessons.selected_Lesson, -1);
    EXPECT_EQ(lessons.App_Version_Local, "2.1.7");
    EXPECT_FALSE(lessons.days.bodies[8].has_value());
    EXPECT_EQ(f.services().state.Lesson_Body_Content.App_Version_Local, "2.1.7");
}

TEST(Startup, AnAvailableStoreSwitchesAnalyticsOn)
{
    test::AppFixture f;
    ASSERT_TRUE(f.engine.load_scene_now(std::string(app::scene_startup)).ok());
    f.engine.run_frames(3);
    EXPECT_TRUE(f.services().analytics.collection_enabled());
    EXPECT_FALSE(f.log.contains("Could not resolve"));
}

TEST(Startup, AnyOtherStatusWritesExactlyTwoLinesAndChangesNothingElse)
{
    test::AppFixture f;
    f.log.clear();
    app::on_dependency_status(f.services(), "unavailable_corrupt", false);
    auto lines = f.log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, engine::LogLevel::Info);
    EXPECT_EQ(lines[0].text, "Could not resolve all cloud dependencies: {0}unavailable_corrupt");
    EXPECT_EQ(lines[1].level, engine::LogLevel::Error);
    EXPECT_EQ(lines[1].text, "Could not resolve all cloud dependencies: unavailable_corrupt");
    EXPECT_FALSE(f.services().analytics.collection_enabled());
}

TEST(Startup, ACorruptDocumentStoreIsRefusedAtStartWithItsPath)
{
    test::TempDir dir;
    test::write_file(dir / "data" / "cloud" / "docstore.sqlite", std::string(4096, 'x'));
    test::write_file(dir / "config.json", "{}");
    engine::MainThreadQueue queue;
    engine::Engine engine{engine::EngineOptions{app::App::scenes_folder(), engine::ClockMode::Virtual, 1.0 / 60.0}, queue};
    app::AppOptions options;
    options.config_file = dir / "config.json";
    options.data_dir = dir / "data";
    auto created = app::App::create(options, engine);
    ASSERT_FALSE(created.ok()) << "a store file that is not a database is refused when the app starts";
    EXPECT_THAT(created.error(), ::testing::HasSubstr("docstore.sqlite"));
}
