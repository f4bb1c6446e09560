// `screenshot FILE` through the real executable: a PNG of the whole canvas, drawn offscreen.
#include "frontends/window/offscreen.h"

#include "engine/theme.h"

#include "support/child_process.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <sstream>

using namespace orv;

// The fourth script line fails on purpose, so one run covers a relative name, an absolute name and
// a refusal. What follows it must stay unanswered.
TEST(Screenshot, WritesTheCurrentSceneAsAPngRelativeToTheScreenshotFolder)
{
    test::TempDir dir{"orvessa-screenshot"};
    const auto shots = dir / "shots";
    const auto absolute = dir / "absolute.png";
    // Script lines count from 1: `frames 2` is 1, the relative and the absolute name are 2 and 3,
    // and the path in `missing`, a folder the test does not create, is 4, the number expected
    // below.
    test::write_file(dir / "script.txt", "frames 2\n"
                                         "screenshot book-list.png\n"
                                         "screenshot " + absolute.string() + "\n"
                                         "screenshot " + (dir / "missing" / "x.png").string() + "\n"
                                         "scene\n"
                                         "quit\n");
    auto run = test::run_child(std::string(ORVESSA_BINARY_DIR) + "/orvessa",
                               {"--headless", "--fast", "--data-dir", (dir / "data").string(), "--scene", "Book_List",
                                "--screenshot-dir", shots.string(), "--script", "-"},
                               dir, dir / "script.txt");
    EXPECT_EQ(run.status, 1) << run.err;

    // The folder that cannot be written to is an error line, and the run ends there with status 1:
    // `scene` is not answered. (What the device does for the app is printed too; it is not an
    // answer.)
    std::vector<nlohmann::json> answers;
    std::istringstream lines(run.out);
    // With exceptions switched off, a line that is not JSON parses to a discarded value, for which
    // `contains` is false. It therefore counts as an answer and breaks the size check instead of
    // throwing.
    for (std::string line; std::getline(lines, line);)
        if (auto j = nlohmann::json::parse(line, nullptr, false); !j.contains("device"))
            answers.push_back(j);
    ASSERT_EQ(answers.size(), 1u) << run.out;
    EXPECT_NE(answers[0].value("error", "").find("missing"), std::string::npos) << answers[0];
    EXPECT_EQ(answers[0]["line"], 4);

    for (const auto& path : {shots / "book-list.png", absolute}) {
        auto picture = frontends::window::read_png(path);
        ASSERT_TRUE(test::succeeded(picture));
        // The window size of a headless run until a script resizes it.
        EXPECT_EQ(picture->width, 540);
        EXPECT_EQ(picture->height, 960);
        // A drawn screen, not a blank surface: several colours, all of them opaque.
        std::set<std::uint32_t> colours;
        bool opaque = true;
        // Looks at one pixel in 97, about 5,345 of the 518,400. 97 does not divide the row of 540,
        // so the samples shift across the columns from row to row.
        for (std::size_t i = 0; i < picture->rgba.size(); i += 4 * 97) {
            const auto* p = &picture->rgba[i];
            // Alpha stays out of the packed value, so pixels that differ in opacity alone count as
            // one colour.
            colours.insert((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
            opaque = opaque && p[3] == 255;
        }
        EXPECT_GT(colours.size(), 3u) << path;
        EXPECT_TRUE(opaque) << path;
    }
}

TEST(Screenshot, IsDrawnInTheThemeTheScriptChose)
{
    test::TempDir dir{"orvessa-screenshot-theme"};
    // The one widget fills the canvas with the theme's `page` colour, so a single pixel tells
    // which theme was drawn.
    test::write_file(dir / "scenes" / "Plain.json",
                     R"({"widgets": [{"name": "Canvas", "rect": [0, 0, 1080, 1920], "style": {"background": "page"}}]})");
    // light.png is taken before the first `theme` command, which pins light as the theme this run
    // starts in.
    test::write_file(dir / "script.txt", "frames 1\nscreenshot light.png\ntheme dark\nscreenshot dark.png\n"
                                         "theme sepia\nscreenshot sepia.png\nquit\n");
    auto run = test::run_child(std::string(ORVESSA_BINARY_DIR) + "/orvessa",
                               {"--headless", "--fast", "--data-dir", (dir / "data").string(), "--scenes",
                                (dir / "scenes").string(), "--scene", "Plain", "--screenshot-dir", dir.path().string(),
                                "--script", "-"},
                               dir, dir / "script.txt");
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    for (auto [file, theme] : {std::pair{"light.png", engine::Theme::Light}, {"dark.png", engine::Theme::Dark},
                               {"sepia.png", engine::Theme::Sepia}}) {
        auto picture = frontends::window::read_png(dir / file);
        ASSERT_TRUE(test::succeeded(picture));
        // Pixel (10, 10): at a width of 540 that is pixel 5,410, byte 21,640 of the RGBA data.
        const std::uint8_t* p = picture->rgba.data() + (picture->width * 10 + 10) * 4;
        // Red is widened before the shift, since 24 places would overflow a signed int from 128
        // up. The low byte is fixed at 0xff, so the pixel's own alpha is not compared.
        const std::uint32_t got = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (p[2] << 8) | 0xff;
        EXPECT_EQ(got, engine::theme_colour(theme, "page")) << file;
    }
}
