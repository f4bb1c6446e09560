// PNG files as the screenshots write them: written whole or not at all.
#include "frontends/window/offscreen.h"

#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace orv;
using namespace orv::frontends::window;

TEST(Png, WhatIsWrittenReadsBackPixelForPixel)
{
    test::TempDir dir{"orvessa-png"};
    const int w = 7, h = 3; // an odd width, so rows are not a multiple of any alignment
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const auto path = dir / "shot.png";
    ASSERT_TRUE(test::succeeded(write_png(path, w, h, rgba)));
    // Written again, it replaces the first file.
    ASSERT_TRUE(test::succeeded(write_png(path, w, h, rgba)));

    auto back = read_png(path);
    ASSERT_TRUE(test::succeeded(back));
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(back->rgba, rgba);
    // Nothing but the picture is left in the folder.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST(Png, AFailedWriteLeavesNoFileAndNamesIt)
{
    test::TempDir dir{"orvessa-png"};
    const std::vector<std::uint8_t> pixel{1, 2, 3, 255};
    const auto missing = dir / "no-such-folder" / "shot.png";
    auto written = write_png(missing, 1, 1, pixel);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find(missing.string()), std::string::npos) << written.error();
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // Pixels that do not match the size are refused before anything is written.
    EXPECT_FALSE(write_png(dir / "short.png", 2, 2, pixel));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    test::write_file(dir / "not.png", "this is not a picture");
    EXPECT_FALSE(read_png(dir / "not.png"));
}
