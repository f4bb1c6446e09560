#include "platform/device/app_files.h"
#include "platform/device/data_folder.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace orv::platform {
namespace {

using ::testing::HasSubstr;

void make_scenes(const std::filesystem::path& assets) { std::filesystem::create_directories(assets / "scenes"); }

TEST(AppFiles, FindsTheBuildFoldersFilesBesideTheExecutableAndAnInstalledPrefixsAboveIt)
{
    test::TempDir dir;
    // A build folder whose share/orvessa is a link to a source tree's assets elsewhere.
    make_scenes(dir / "source" / "assets");
    std::filesystem::create_directories(dir / "build" / "share");
    std::filesystem::create_directory_symlink(dir / "source" / "assets", dir / "build" / "share" / "orvessa");
    // An installed prefix, unpacked somewhere no build knows of.
    make_scenes(dir / "root" / "usr" / "share" / "orvessa");

    struct Case {
        std::filesystem::path executable, share;
        FilesLayout layout;
    };
    const Case cases[] = {
        {dir / "build" / "orvessa", dir / "build" / "share", FilesLayout::BuildTree},
        {dir / "root" / "usr" / "bin" / "orvessa", dir / "root" / "usr" / "share", FilesLayout::Installed},
    };
    for (const auto& c : cases) {
        auto found = locate_app_files(c.executable);
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_EQ(found->layout, c.layout) << c.executable;
        EXPECT_EQ(found->assets, c.share / "orvessa");
        // The icons sit beside the link, not beside what it points to.
        EXPECT_EQ(found->icon(256), c.share / "icons" / "hicolor" / "256x256" / "apps" / "app.orvessa.Orvessa.png");
    }
}

TEST(AppFiles, AFolderWithoutScenesDoesNotCountAndTheErrorNamesBothPlaces)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "usr" / "bin" / "share" / "orvessa");
    std::filesystem::create_directories(dir / "usr" / "share" / "orvessa");
    auto found = locate_app_files(dir / "usr" / "bin" / "orvessa");
    ASSERT_FALSE(found.ok());
    EXPECT_THAT(found.error(), HasSubstr((dir / "usr" / "bin" / "share" / "orvessa").string()));
    EXPECT_THAT(found.error(), HasSubstr((dir / "usr" / "share" / "orvessa").string()));
    EXPECT_FALSE(locate_app_files("usr/bin/orvessa").ok()) << "a relative path says nothing of where the files are";
}

TEST(AppFiles, TheRunningTestFindsItsOwnBuildFolder)
{
    const auto& found = app_files();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->layout, FilesLayout::BuildTree);
    EXPECT_TRUE(std::filesystem::is_regular_file(found->assets / "scenes" / "Book_List.json"));
}

TEST(UserConfigFile, TakesAnAbsoluteXdgConfigHomeThenHome)
{
    struct Case {
        DataFolderEnvironment environment;
        std::optional<std::filesystem::path> expected;
    };
    const Case cases[] = {
        {{std::nullopt, "/home/ana", "/etc/xdg-ana"}, "/etc/xdg-ana/orvessa/config.json"},
        {{std::nullopt, "/home/ana", std::nullopt}, "/home/ana/.config/orvessa/config.json"},
        {{std::nullopt, "/home/ana", ""}, "/home/ana/.config/orvessa/config.json"},
        {{std::nullopt, "/home/ana", "relative/cfg"}, "/home/ana/.config/orvessa/config.json"},
        {{"/data", std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(user_config_file(c.environment), c.expected);
}

} // namespace
} // namespace orv::platform
