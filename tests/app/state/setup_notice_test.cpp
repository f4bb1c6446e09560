/*
 * Checks which config an app starts on, whether its list screens then show the notice about an
 * absent user file, and how a path is shortened for display. The first test builds a complete app
 * and engine for a case, loads both list scenes and looks at the notice there. The second calls
 * shown_path directly with a path and a home folder.
 */
#include "app/app.h"
#include "app/screens/scene_names.h"
#include "app/state/setup_notice.h"
#include "engine/widgets.h"
#include "platform/config/config.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace orv;

namespace {

// Which config an app starts on, given the command line's file and the user's, and what its list
// screens then show: the notice naming the user's file only when it runs on defaults it was
// never given.
TEST(SetupNotice, ShowsOnTheListScreensOnlyWhenTheUsersConfigFileWasLookedForAndIsAbsent)
{
    test::TempDir dir;
    test::write_file(dir / "given.json", R"({"site_display_text": "given"})");
    test::write_file(dir / "present" / "config.json", R"({"site_display_text": "user's"})");
    const auto absent = dir / "absent" / "config.json";
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> given, user;
        std::string site;
        bool notice;
    };
    // The last two cases run on the same defaults and differ in the user path: a path to an absent
    // file brings up the notice, while nullopt means nobody looked, so there is nothing to report.
    // A file from the command line suppresses the notice even if the user's is absent.
    const Case cases[] = {
        {"the command line's file wins", dir / "given.json", dir / "present" / "config.json", "given", false},
        {"the command line's file, with the user's absent", dir / "given.json", absent, "given", false},
        {"the user's file when present", std::nullopt, dir / "present" / "config.json", "user's", false},
        {"defaults and the notice when absent", std::nullopt, absent, "orvessa.app", true},
        {"defaults and no notice when not looked for", std::nullopt, std::nullopt, "orvessa.app", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine::MainThreadQueue queue;
        // Declared before the engine but filled after it, because App::create needs the engine.
        // Locals are destroyed in reverse order, so the engine goes first, while the app that
        // registered behaviours with it still exists.
        std::unique_ptr<app::App> application;
        engine::Engine engine{engine::EngineOptions{app::App::scenes_folder(), engine::ClockMode::Virtual, 1.0 / 60.0},
                              queue};
        app::AppOptions options;
        options.config_file = c.given;
        options.user_config_file = c.user;
        options.data_dir = dir / "data";
        auto created = app::App::create(options, engine);
        ASSERT_TRUE(created.ok()) << created.error();
        application = std::move(*created);
        application->register_behaviours(engine);
        EXPECT_EQ(application->services().config.site_display_text, c.site);
        for (auto scene : {app::scene_Lessons_List, app::scene_Book_List}) {
            ASSERT_TRUE(test::succeeded(engine.load_scene_now(std::string(scene))));
            // The notice object is found in both outcomes; what differs is whether it is active.
            EXPECT_EQ(engine.scene()->find("Setup_notice_obj")->active_self(), c.notice) << scene;
            if (c.notice) {
                const std::string shown = engine.scene()->find_as<engine::Label>("Setup_notice_path_txt")->text();
                // Compares the end of the path, since its start depends on where the temporary
                // folder lies and may be shortened to a tilde.
                EXPECT_TRUE(shown.ends_with("/absent/config.json")) << shown;
            }
        }
    }
}

TEST(SetupNotice, ShowsAPathInTheHomeFolderFromTheTilde)
{
    struct Case {
        std::filesystem::path path;
        std::optional<std::string> home;
        std::string shown;
    };
    // A slash at the end of the home folder makes no difference. /home/anabela starts with the
    // same letters as /home/ana but is another folder, so the match must end at a path part. A
    // home of "/" shortens nothing, or /etc would be shown as ~/etc, and without a home the path
    // stays whole.
    const Case cases[] = {
        {"/home/ana/.config/orvessa/config.json", "/home/ana", "~/.config/orvessa/config.json"},
        {"/home/ana/.config/orvessa/config.json", "/home/ana/", "~/.config/orvessa/config.json"},
        {"/home/anabela/.config/orvessa/config.json", "/home/ana", "/home/anabela/.config/orvessa/config.json"},
        {"/etc/orvessa/config.json", "/home/ana", "/etc/orvessa/config.json"},
        {"/etc/orvessa/config.json", "/", "/etc/orvessa/config.json"},
        {"/home/ana/.config/orvessa/config.json", std::nullopt, "/home/ana/.config/orvessa/config.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::shown_path(c.path, c.home), c.shown) << c.path << " in " << c.home.value_or("(none)");
}

} // namespace
