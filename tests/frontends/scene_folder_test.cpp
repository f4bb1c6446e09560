// The real executable against a scene folder of the test's own (`--scenes`): a broken file ends
// the run at launch with one error object naming the file, the widget and the field.
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <sstream>

using namespace orv;
using nlohmann::json;
using ::testing::HasSubstr;

namespace {

// The folder is only read; each run edits a copy.
const std::filesystem::path shipped_scenes = std::filesystem::path(ORVESSA_TEST_ASSETS) / "scenes";

struct AppRun {
    int status;
    // One value per line of standard output. A line that isn't JSON is kept as a discarded value
    // instead of throwing, so the checks on the answers can report it.
    std::vector<json> answers;
    std::string err;
};

// Copies the shipped scenes into a folder of the test, lets `edit` break one of them, and runs
// the app on it with a script that only asks for the scene.
AppRun run_with_scenes(const std::function<void(const std::filesystem::path& scenes)>& edit)
{
    test::TempDir dir{"orvessa-scenes"};
    const auto scenes = dir / "scenes";
    std::filesystem::create_directories(scenes);
    // The scene folder has to be flat, since copy_file throws on a subdirectory.
    for (const auto& entry : std::filesystem::directory_iterator(shipped_scenes))
        std::filesystem::copy_file(entry.path(), scenes / entry.path().filename());
    // The edit gets the path of the finished copy and runs before the app starts, so the app sees
    // only the changed files.
    edit(scenes);
    test::write_file(dir / "script.txt", "frames 1\nscene\nquit\n");
    // The data folder lies in the test's own directory too, so that no run picks up data from
    // another.
    auto run = test::run_child(std::string(ORVESSA_BINARY_DIR) + "/orvessa",
                               {"--headless", "--fast", "--data-dir", (dir / "data").string(), "--scenes",
                                scenes.string(), "--script", (dir / "script.txt").string()},
                               dir);
    AppRun out{run.status, {}, run.err};
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        out.answers.push_back(json::parse(line, nullptr, /*allow_exceptions=*/false));
    return out;
}

// Rewrites one scene file after `change` edits its JSON.
std::function<void(const std::filesystem::path&)> change_scene(const std::string& name,
                                                               std::function<void(json&)> change)
{
    // Captures by value because the function outlives this call: it is stored in a table of cases
    // and runs later, once the scenes have been copied.
    return [=](const std::filesystem::path& scenes) {
        const auto path = scenes / (name + ".json");
        // Parsing throws if the shipped file itself is not valid JSON, which fails the test before
        // the app is started.
        json scene = json::parse(test::read_file(path));
        change(scene);
        test::write_file(path, scene.dump(2));
    };
}

json& widget_named(json& scene, const std::string& name)
{
    // Searches the top-level widgets only, not those nested in a template, and takes the first
    // match. The result refers into the scene, so changes made through it end up in the file that
    // is written.
    for (auto& w : scene["widgets"])
        if (w.value("name", "") == name)
            return w;
    // Throwing makes a renamed widget in the shipped scenes fail the test here, rather than let it
    // go on without the intended edit.
    throw std::runtime_error("no widget " + name);
}

} // namespace

TEST(SceneFolder, ABrokenSceneFileEndsTheRunWithAnErrorNamingFileWidgetAndField)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> edit;
        // Pieces that the error message must contain, in whatever order; the rest of its wording
        // is free.
        std::vector<std::string> named;
    };
    // Each case breaks one thing and lists what the message must point to. A widget without a name
    // and a behaviour are identified by position, counted from 1, so element 0 is reported as #1.
    // The colour case also expects a valid role, splash, to be mentioned.
    const std::vector<Case> cases = {
        {"a type that is not a text",
         change_scene("Book_List", [](json& s) { widget_named(s, "Lesson_app_Title_txt")["type"] = 5; }),
         {"Book_List.json", "widget 'Lesson_app_Title_txt'", "field \"type\""}},
        {"a rect of three numbers",
         change_scene("Initialization",
                      [](json& s) {
                          // Without the layout, the rect of three numbers is the only placement
                          // the widget has left. The next case does the reverse and drops the
                          // rect.
                          widget_named(s, "Canvas").erase("layout");
                          widget_named(s, "Canvas")["rect"] = {0, 0, 1080};
                      }),
         {"Initialization.json", "widget 'Canvas'", "field \"rect\""}},
        {"a layout width that is no size",
         change_scene("Initialization",
                      [](json& s) {
                          widget_named(s, "Canvas").erase("rect");
                          widget_named(s, "Canvas")["layout"] = {{"width", "wide"}};
                      }),
         {"Initialization.json", "widget 'Canvas'", "field \"layout.width\"", "\"content\" or \"fill\""}},
        {"a missing name", change_scene("Cloud_Sample", [](json& s) { s["widgets"][0].erase("name"); }),
         {"Cloud_Sample.json", "widget #1", "field \"name\""}},
        {"an event without a handler",
         change_scene("Lesson_Body_Contents",
                      [](json& s) {
                          for (auto& w : s["widgets"])
                              if (w.contains("on_click")) {
                                  // The double braces build an object with the single key arg, so
                                  // the event exists but names no handler.
                                  w["on_click"] = {{"arg", 1}};
                                  // Stops after the first widget with a click event. Which one
                                  // that is depends on the shipped scene, so the case expects no
                                  // widget name in the message.
                                  break;
                              }
                      }),
         {"Lesson_Body_Contents.json", "field \"on_click\"", "handler"}},
        {"a template whose copies share a name",
         change_scene("Lessons_List",
                      [](json& s) {
                          // Gives the first child of each repeating template a fixed name, which
                          // all copies of that template would then share.
                          for (auto& w : s["widgets"])
                              if (w.contains("repeat"))
                                  w["widgets"][0]["name"] = "licao_obj";
                      }),
         {"Lessons_List.json", "widget 'licao_obj'", "field \"name\""}},
        {"an unknown behaviour",
         change_scene("Book_List", [](json& s) { s["behaviours"][0]["type"] = "Livros_List"; }),
         {"Book_List.json", "behaviour #1", "field \"type\"", "'Livros_List'"}},
        {"a colour instead of a theme role",
         change_scene("Initialization", [](json& s) { widget_named(s, "Canvas")["style"]["background"] = "#1b3a5c"; }),
         {"Initialization.json", "widget 'Canvas'", "field \"style.background\"", "not a colour role", "splash"}},
        {"text that is not JSON",
         [](const std::filesystem::path& scenes) { test::write_file(scenes / "Lessons_List.json", "{\"widgets\": [{"); },
         {"Lessons_List.json", "not valid JSON"}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh copy and a process of its own, so the edits don't add up.
        auto run = run_with_scenes(c.edit);
        EXPECT_EQ(run.status, 2) << c.what << "\n" << run.err;
        // Has to stop the test on failure, because the first answer is read right after it.
        ASSERT_EQ(run.answers.size(), 1u) << c.what << ": one error object and nothing else";
        const json& answer = run.answers[0];
        ASSERT_TRUE(answer.is_object() && answer.contains("error")) << c.what << ": " << answer.dump();
        EXPECT_EQ(answer["line"], 0) << c.what;
        for (const auto& part : c.named)
            EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr(part)) << c.what;
    }
}

TEST(SceneFolder, AnIntactCopyRunsAndAFolderWithoutScenesDoesNot)
{
    // The edit that changes nothing shows that copying the folder is not what makes the broken
    // cases fail.
    auto intact = run_with_scenes([](const std::filesystem::path&) {});
    EXPECT_EQ(intact.status, 0) << intact.err;
    // The run ends with the app leaving the focus, whose frame may still report what the device
    // does; the last answer to a command is the scene.
    std::vector<json> answers;
    // Device reports can come after the scene's answer, so they are left out before the last
    // answer is taken.
    for (const auto& a : intact.answers)
        if (!a.contains("device"))
            answers.push_back(a);
    ASSERT_FALSE(answers.empty());
    // Compares the whole object, so an additional key would fail as well.
    EXPECT_EQ(answers.back(), json({{"scene", "Lessons_List"}}));

    auto empty = run_with_scenes([](const std::filesystem::path& scenes) {
        // Empties the folder but leaves it in place, so the run must end because of the missing
        // files and not because of a missing path.
        for (const auto& entry : std::filesystem::directory_iterator(scenes))
            std::filesystem::remove(entry.path());
    });
    EXPECT_EQ(empty.status, 2);
    ASSERT_EQ(empty.answers.size(), 1u);
    EXPECT_THAT(empty.answers[0]["error"].get<std::string>(), HasSubstr("holds no scene files"));
}
