/*
 * Checks the script language of the headless front end, from single lines up to whole runs. The
 * first tests call the splitter and the parser directly; the later ones hand a script to a
 * HeadlessRunner that drives an engine, then read back the JSON lines it printed and the state
 * left in the scene. RunnerFixture ties this together: it writes two small scenes, whose buttons
 * reach the handlers bound by Counter and Closer, and loads the first. Its engine and output
 * stream are kept between runs, so a test that needs a clean start builds another fixture.
 */
#include "frontends/headless.h"
#include "frontends/script.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace orv;
using namespace orv::frontends;
using ::testing::HasSubstr;
using ::testing::ElementsAre;

TEST(ScriptLines, SplitOnBlanksWithQuotesEscapesAndComments)
{
    // In a raw string the backslashes reach the splitter as typed: it turns `\"` into a quote and
    // `\n` into a newline, and drops everything from the unquoted `#`.
    auto line = split_script_line(R"(type Nome_input "Maria \"da\" Silva\n" # comentário)", 3);
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line->words, (std::vector<std::string>{"type", "Nome_input", "Maria \"da\" Silva\n"}));
    // Quotes do not end a word by themselves: `a`, `"b c"` and `d` touch, so they make one word
    // with a blank inside.
    auto glued = split_script_line(R"(until text a"b c"d)", 1);
    ASSERT_TRUE(glued.ok()) << glued.error();
    EXPECT_EQ(glued->words.back(), "ab cd");
    // An empty pair of quotes is still a word. If it were dropped, the last word would be `x`.
    auto empty = split_script_line(R"(x "")", 1);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->words.back(), "");
}

TEST(ScriptCommands, BadInputIsAnErrorNamingTheLine)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // The rows mix wrong words, wrong counts and values out of range. Each expected message is a
    // fragment, so the rest of the wording may change without touching the table.
    for (Case c : {Case{"jump 3", "unknown command 'jump'"}, Case{"frames", "wrong number of arguments"},
                   Case{"frames 1 2", "wrong number of arguments"}, Case{"frames many", "'many' is not a number"},
                   Case{"frames 1.5", "not a whole number"}, Case{"wait -1", "negative"},
                   Case{"dt 0", "above 0"}, Case{"click \"open", "unterminated quote"},
                   Case{"key home down", "usage: key NAME"},
                   Case{"key PgDn", "unknown key 'PgDn'"}, Case{"key A", "unknown key 'A'"},
                   Case{"key back", "usage: key back down|up"}, Case{"online maybe", "not yes or no"},
                   Case{"until active x yes", "not true or false"}, Case{"until weather sunny", "unknown condition"},
                   Case{"until text w", "wrong number of arguments"}, Case{"scroll bar nan", "not a number"},
                   Case{"platform android", "not iPhone or other"}, Case{"resize 540", "wrong number of arguments"},
                   Case{"resize 0 960", "between 1 and 100000"}, Case{"resize 540 tall", "'tall' is not a number"},
                   Case{"scale 0", "above 0"}, Case{"scale big", "not a number"},
                   Case{"theme blue", "not light, dark or sepia"}, Case{"theme", "usage: theme light|dark|sepia"},
                   Case{"pointer press 1 2", "not down, move or up"}, Case{"pointer down 1", "wrong number"},
                   Case{"pointer up 1 2 3", "wrong number"}, Case{"pointer down 1 2 4", "1, 2 or 3 clicks"},
                   Case{"pointer move x 2", "'x' is not a number"}, Case{"wheel 1 2", "wrong number"},
                   Case{"text", "wrong number"}, Case{"link refs 0", "counted from 1"},
                   Case{"link refs first", "not a number"}}) {
        // 12 is an arbitrary line number; it has to come back as the prefix of the message.
        auto r = parse_script_text(c.text, 12);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_THAT(r.error(), HasSubstr("line 12: ")) << c.text;
        EXPECT_THAT(r.error(), HasSubstr(c.message)) << c.text;
    }
    // A line without a command gives a failed result with an empty message. A caller has to look
    // at the message to tell a line to skip from a mistake.
    auto comment = parse_script_text("# only a comment", 1);
    ASSERT_FALSE(comment.ok()) << "a comment is no command";
    EXPECT_EQ(comment.error(), "") << "and no error either";
}

TEST(ScriptCommands, ArgumentsAreTaken)
{
    // The quotes keep `Lição 1` together as one argument, which leaves 4.5 to be read as the
    // timeout.
    auto until = parse_script_text("until text Lesson1_Title_txt \"Lição 1\" 4.5", 1);
    ASSERT_TRUE(until.ok()) << until.error();
    EXPECT_EQ(until->kind, CommandKind::UntilText);
    EXPECT_EQ(until->widget, "Lesson1_Title_txt");
    EXPECT_EQ(until->text, "Lição 1");
    EXPECT_DOUBLE_EQ(until->timeout, 4.5);
    auto active = parse_script_text("until active Downloading_Panel false", 1);
    ASSERT_TRUE(active.ok()) << active.error();
    EXPECT_EQ(active->kind, CommandKind::UntilActive);
    EXPECT_EQ(active->flag, false);
    // No timeout was written, so the default of 10 applies.
    EXPECT_DOUBLE_EQ(active->timeout, 10);
    auto key = parse_script_text("key Shift+Tab", 1);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->kind, CommandKind::Key);
    EXPECT_EQ(key->key, (engine::KeyChord{engine::Key::Tab, true, false}));
    auto back = parse_script_text("key back down", 1);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->kind, CommandKind::KeyBack);
    // The same flag that holds true or false for `until active` holds down for `key back`.
    EXPECT_TRUE(back->flag);
    auto resize = parse_script_text("resize 1600 900.5", 1);
    ASSERT_TRUE(resize.ok()) << resize.error();
    EXPECT_EQ(resize->kind, CommandKind::Resize);
    // The width travels in the general `number` field, while the height has one of its own.
    // Fractions are accepted for both.
    EXPECT_DOUBLE_EQ(resize->number, 1600);
    EXPECT_DOUBLE_EQ(resize->height, 900.5);
    auto down = parse_script_text("pointer down 10 20.5 2", 1);
    ASSERT_TRUE(down.ok()) << down.error();
    EXPECT_EQ(down->kind, CommandKind::PointerDown);
    EXPECT_DOUBLE_EQ(down->x, 10);
    EXPECT_DOUBLE_EQ(down->y, 20.5);
    EXPECT_EQ(down->clicks, 2);
    auto wheel = parse_script_text("wheel 5 6 -1.5 2", 1);
    ASSERT_TRUE(wheel.ok()) << wheel.error();
    EXPECT_EQ(wheel->kind, CommandKind::Wheel);
    // After the position come the notches, which may be fractional and negative, and then the
    // optional sideways amount.
    EXPECT_DOUBLE_EQ(wheel->notches, -1.5);
    EXPECT_DOUBLE_EQ(wheel->sideways, 2);
    auto link = parse_script_text("link refs 2", 1);
    ASSERT_TRUE(link.ok()) << link.error();
    EXPECT_EQ(link->kind, CommandKind::Link);
    EXPECT_EQ(link->widget, "refs");
    // The number is kept as written, counted from 1; whoever uses it as an index has to subtract
    // one.
    EXPECT_DOUBLE_EQ(link->number, 2);
    auto scale = parse_script_text("scale 1.5", 1);
    ASSERT_TRUE(scale.ok()) << scale.error();
    EXPECT_EQ(scale->kind, CommandKind::Scale);
    EXPECT_DOUBLE_EQ(scale->number, 1.5);
}

namespace {

// The behaviour of the Main scene. Its handlers leave traces in two places, the `total` label and
// the log, so that a script can check either.
class Counter : public engine::Behaviour {
public:
    void awake() override
    {
        set_process(true);
        bind("count", [this](const engine::EventArg&) {
            // The count goes up here, and the log line below reads the new value: the first click
            // shows 1 and logs `counted 1`.
            widget<engine::Label>("total").set_text(std::to_string(++m_count));
            engine::log().info("counted " + std::to_string(m_count));
        });
        bind("leave", [this](const engine::EventArg&) { engine().load_scene("Other"); });
        bind("garble", [this](const engine::EventArg&) {
            // 0xe7 and 0xe3 are lead bytes with no continuation byte after them, and 0xff cannot
            // occur in UTF-8 at all. The log line ends in a lone lead byte in the same way.
            widget<engine::Label>("total").set_text("Li\xe7\xe3o \xff");
            engine::log().info("garbled \xc3");
        });
    }
    // Right counts like the button; other keys are not its business.
    bool on_key(const engine::KeyChord& key) override
    {
        // The whole chord is compared, modifiers included, so Shift+Right is not taken. Returning
        // false reports the key as unhandled.
        if (key != engine::KeyChord{engine::Key::Right})
            return false;
        widget<engine::Label>("total").set_text(std::to_string(++m_count));
        return true;
    }

private:
    int m_count = 0;
};

// Closes its sheet when it starts, as the screens close their panels; "open" shows it.
class Closer : public engine::Behaviour {
public:
    void awake() override
    {
        bind("open", [this](const engine::EventArg&) { widget<engine::Widget>("sheet").set_active(true); });
    }
    // A click on `open` that came before this call would be undone by it, which is what makes the
    // moment `until scene` holds matter.
    void start() override { widget<engine::Widget>("sheet").set_active(false); }
};

// The engine is declared after the folder and the queue it is built from, so it is destroyed
// before them.
struct RunnerFixture {
    test::TempDir dir{"orvessa-headless"};
    engine::MainThreadQueue queue;
    // The step handed to the virtual clock is 1/60 s, at which a script timeout of 0.5 spans about
    // 30 frames.
    engine::Engine engine{engine::EngineOptions{dir.path(), engine::ClockMode::Virtual, 1.0 / 60.0}, queue};
    std::ostringstream out;
    // Starts true, so that a script's `online no` leaves a visible change.
    bool online = true;

    RunnerFixture()
    {
        // The scene files name these types, so both have to be registered before a scene that uses
        // them is loaded.
        engine.register_behaviour("Counter", [](const nlohmann::json&) { return std::make_unique<Counter>(); });
        engine.register_behaviour("Closer", [](const nlohmann::json&) { return std::make_unique<Closer>(); });
        // `total` and `plus` sit under `panel`, while `away` and `garble` do not. A test can
        // switch the panel off and still have a button that works.
        test::write_file(dir / "Main.json", R"({"widgets": [
            {"name": "panel"},
            {"name": "total", "type": "label", "parent": "panel", "text": "0"},
            {"name": "plus", "type": "button", "parent": "panel", "on_click": {"handler": "count"}},
            {"name": "away", "type": "button", "on_click": {"handler": "leave"}},
            {"name": "garble", "type": "button", "on_click": {"handler": "garble"}}],
            "behaviours": [{"type": "Counter"}]})");
        test::write_file(dir / "Other.json", R"({"widgets": [
            {"name": "hello", "type": "label", "text": "Olá"},
            {"name": "sheet"},
            {"name": "open", "type": "button", "on_click": {"handler": "open"}}],
            "behaviours": [{"type": "Closer"}]})");
        auto loaded = engine.load_scene_now("Main");
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions cannot be used in a
        // constructor.
        EXPECT_TRUE(loaded.ok()) << loaded.error();
    }

    // Runs the script on the fixture's engine and returns the exit status. The runner is new for
    // each call, but the scene and the printed output carry over from one call to the next.
    int run(const std::string& script, bool interactive = false)
    {
        // Just the online switch is connected. The controls left empty are what make `permission`
        // and `now` refusals in the tests below.
        DeviceControls controls;
        controls.set_online = [this](bool v) { online = v; };
        HeadlessRunner runner(engine, controls, out);
        std::istringstream in(script);
        return runner.run(in, interactive);
    }

    // Parses everything printed so far, one JSON value per line. A line that is not valid JSON
    // throws and so fails the test that asked.
    std::vector<nlohmann::json> answers() const
    {
        std::vector<nlohmann::json> all;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);)
            all.push_back(nlohmann::json::parse(line));
        return all;
    }
};

} // namespace

TEST(HeadlessRunner, RunsADemoSceneEndToEnd)
{
    RunnerFixture f;
    int status = f.run("click plus\nclick plus\nuntil log \"counted 2\" 1\nuntil text total 2 1\n"
                       "dump total\nonline no\nclick away\nuntil scene Other 1\nscene\nlog\nstats\n");
    EXPECT_EQ(status, exit_ok) << f.out.str();
    auto a = f.answers();
    // One answer from `dump`, one from `scene`, two from `log` for the two clicks, and one from
    // `stats`. The clicks, the `until` lines and `online` print nothing when they succeed.
    ASSERT_EQ(a.size(), 5u) << f.out.str();
    EXPECT_EQ(a[0]["widgets"][0]["text"], "2");
    EXPECT_EQ(a[0]["widgets"][0]["parent"], "panel");
    EXPECT_EQ(a[1]["scene"], "Other");
    EXPECT_EQ(a[2]["text"], "counted 1");
    EXPECT_EQ(a[3]["text"], "counted 2");
    EXPECT_GT(a[4]["frames"].get<int>(), 0);
    EXPECT_EQ(f.online, false) << "online no reached the device controls";
}

TEST(HeadlessRunner, ACommandTheAppRefusesEndsTheRunWithStatusOne)
{
    struct Case {
        const char* command;
        const char* message;
    };
    // The fixture's device has no permission prompt, no settable clock and no renderer.
    const Case cases[] = {
        {"click plus", "not active"},
        {"select total 1", "total"},
        {"type total hello", "total"},
        {"scroll total 0.5", "total"},
        {"permission allow", "no notification permission prompt"},
        {"now 2024-03-30T09:00:00-03:00", "no settable device clock"},
        {"screenshot shot.png", "renderer"},
        {"focus plus", "not active"},
        {"focus total", "takes no keyboard focus"},
    };
    // A refusal has to end a typed session as well as a file, with the same status and the same
    // line number.
    for (const bool interactive : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.command) + (interactive ? " (typed)" : " (file)"));
            RunnerFixture f;
            // Makes `plus` inactive through its parent. `garble` lies outside the panel, so the
            // click after the refused command would work if it were reached.
            f.engine.scene()->find("panel")->set_active(false);
            EXPECT_EQ(f.run("frames 1\n" + std::string(c.command) + "\nclick garble\nscene\n", interactive),
                      exit_condition_failed);
            auto a = f.answers();
            // A second answer would mean that `scene`, the last line, had still run.
            ASSERT_EQ(a.size(), 1u) << f.out.str();
            EXPECT_EQ(a[0]["line"], 2);
            EXPECT_THAT(a[0]["error"].get<std::string>(), HasSubstr(c.message));
            EXPECT_EQ(f.engine.scene()->find_as<engine::Label>("total")->text(), "0")
                << "nothing after the refused command ran";
        }
    }
}

TEST(HeadlessRunner, EndsWithAnErrorObjectOnBadScriptsAndFailedConditions)
{
    struct Case {
        const char* script;
        int status;
        int line;
        const char* message;
    };
    // A name that no widget has counts as a bad script, while a condition that does not come true
    // in time is a failed condition. In the first row `scene` is correct and comes first, yet just
    // the error is printed, because the file is checked before it runs.
    for (Case c : {Case{"scene\nfly away\n", exit_bad_script, 2, "unknown command"},
                   Case{"click nothing_here\nscene\n", exit_bad_script, 1, "no widget 'nothing_here'"},
                   Case{"until text total 5 0.5\nscene\n", exit_condition_failed, 1, "widget 'total' is \"0\""},
                   Case{"until scene Other 0.2\n", exit_condition_failed, 1, "not 'Other'"},
                   Case{"frames 1\nkey Hyper+Left\n", exit_bad_script, 2, "unknown key 'Hyper+Left'"},
                   Case{"frames 1\nfocus nothing_here\nscene\n", exit_bad_script, 2, "no widget 'nothing_here'"}}) {
        RunnerFixture f;
        EXPECT_EQ(f.run(c.script), c.status) << c.script;
        auto a = f.answers();
        ASSERT_EQ(a.size(), 1u) << c.script << f.out.str();
        EXPECT_EQ(a[0]["line"], c.line) << c.script;
        EXPECT_THAT(a[0]["error"].get<std::string>(), HasSubstr(c.message)) << c.script;
    }
}

TEST(HeadlessRunner, AClickOnADisabledButtonIsRefusedWithStatusOne)
{
    RunnerFixture f;
    // Disabled is not the same as inactive: the widget stays in view, and the refusal has a
    // message of its own.
    f.engine.scene()->find("plus")->set_disabled(true);
    EXPECT_EQ(f.run("frames 1\nclick plus\n"), exit_condition_failed);
    auto a = f.answers();
    ASSERT_EQ(a.size(), 1u) << f.out.str();
    EXPECT_EQ(a[0]["line"], 2);
    EXPECT_THAT(a[0]["error"].get<std::string>(), HasSubstr("widget 'plus' is disabled"));
    EXPECT_EQ(f.engine.scene()->find_as<engine::Label>("total")->text(), "0");
}

TEST(HeadlessRunner, AKeyGoesToTheScreenAndOneNobodyTakesDoesNothing)
{
    RunnerFixture f;
    // The plain Right keys count, one each, which makes 2. Left and Shift+Right find no taker, and
    // that must not change the exit status.
    EXPECT_EQ(f.run("frames 1\nkey Right\nkey Left\nkey Shift+Right\nkey Right\ndump total\n"), exit_ok) << f.out.str();
    auto a = f.answers();
    ASSERT_EQ(a.size(), 1u) << f.out.str();
    EXPECT_EQ(a[0]["widgets"][0]["text"], "2");
}

TEST(HeadlessRunner, FocusGivesAWidgetTheKeyboardWhichTabMovesAndReturnPresses)
{
    RunnerFixture f;
    // `focus lost` and `focus gained` stay the app's; any other word names a widget.
    EXPECT_EQ(f.run("frames 1\nfocus plus\ndump plus\nkey Return\nkey Space\nkey Tab\nframes 1\ndump\n"), exit_ok)
        << f.out.str();
    auto a = f.answers();
    ASSERT_EQ(a.size(), 2u) << f.out.str();
    EXPECT_EQ(a[0]["widgets"][0]["focused"], true);
    std::vector<std::string> focused;
    std::string total;
    for (const auto& w : a[1]["widgets"]) {
        // The default covers widgets whose entry has no `focused` field.
        if (w.value("focused", false))
            focused.push_back(w["name"]);
        if (w["name"] == "total")
            total = w["text"];
    }
    EXPECT_THAT(focused, ElementsAre("away")) << "one widget has the focus: the one after plus";
    EXPECT_EQ(total, "2") << "Return and Space pressed plus";
}

TEST(HeadlessRunner, ClipboardPrintsWhatCtrlCCopiedFromASelectableText)
{
    RunnerFixture f;
    // Set before the run, so that Ctrl+A has a text to select; labels in the scene file do not ask
    // for it.
    f.engine.scene()->find("total")->style["selectable"] = true;
    EXPECT_EQ(f.run("frames 1\nclipboard\nkey Ctrl+A\nkey Ctrl+C\nclipboard\n"), exit_ok) << f.out.str();
    auto a = f.answers();
    ASSERT_EQ(a.size(), 2u) << f.out.str();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The first answer is empty because nothing has been copied yet.
    EXPECT_EQ(a[0], (nlohmann::json{{"clipboard", ""}}));
    EXPECT_EQ(a[1], (nlohmann::json{{"clipboard", "0"}}));
}

TEST(HeadlessRunner, AFileIsCheckedWholeBeforeItRunsButStdinRunsLineByLine)
{
    RunnerFixture file;
    EXPECT_EQ(file.run("click plus\nfly\n"), exit_bad_script);
    EXPECT_EQ(file.engine.scene()->find_as<engine::Label>("total")->text(), "0");

    RunnerFixture typed;
    // Typed lines are carried out as they arrive: the click has counted by the time `fly` is read,
    // and the status is the same as for the file.
    EXPECT_EQ(typed.run("click plus\nfly\n", /*interactive=*/true), exit_bad_script);
    EXPECT_EQ(typed.engine.scene()->find_as<engine::Label>("total")->text(), "1");
}

TEST(HeadlessRunner, UntilSceneHoldsOnceTheSceneHasStartedSoAClickIsNotUndone)
{
    RunnerFixture f;
    // If the condition already held once the scene was loaded, `open` would show the sheet and
    // start() would close it again before the dump.
    EXPECT_EQ(f.run("click away\nuntil scene Other 1\nclick open\nframes 1\ndump sheet\n"), exit_ok) << f.out.str();
    auto a = f.answers();
    ASSERT_EQ(a.size(), 1u) << f.out.str();
    EXPECT_EQ(a[0]["widgets"][0]["active"], true) << "the sheet was opened after the screen closed it in start()";

    // Loaded at the end of that frame, started only in the next one.
    RunnerFixture early;
    // A timeout of 0 leaves no time for the frame that would start the scene, so the condition
    // fails although Other is already loaded.
    EXPECT_EQ(early.run("click away\nframes 1\nuntil scene Other 0\n"), exit_condition_failed);
    auto b = early.answers();
    ASSERT_EQ(b.size(), 1u) << early.out.str();
    EXPECT_THAT(b[0]["error"].get<std::string>(), HasSubstr("scene 'Other' has not started"));
}

TEST(HeadlessRunner, AnswersStayJsonWhenTextsAreNotUtf8)
{
    RunnerFixture f;
    // The widget's text and a log line carry bytes that are not UTF-8; the `until` then times
    // out and describes the text it found.
    EXPECT_EQ(f.run("click garble\ndump total\nlog\nuntil text total x 0.1\n"), exit_condition_failed) << f.out.str();
    auto a = f.answers();
    ASSERT_EQ(a.size(), 3u) << f.out.str();
    // The UTF-8 form of U+FFFD, the replacement character.
    const std::string replaced = "\xef\xbf\xbd";
    // 0xe7 and 0xe3 are replaced one by one, the `o` and the blank survive, and 0xff becomes the
    // third replacement.
    EXPECT_EQ(a[0]["widgets"][0]["text"], "Li" + replaced + replaced + "o " + replaced);
    EXPECT_EQ(a[1]["text"], "garbled " + replaced);
    EXPECT_THAT(a[2]["error"].get<std::string>(), HasSubstr("widget 'total' is \"Li" + replaced));
}

namespace {

// Hears the focus changes from outside any scene, as the study reminders do.
struct FocusProbe : engine::Behaviour {
    // The list belongs to the test; the probe just appends to it.
    std::vector<std::string>& heard;
    explicit FocusProbe(std::vector<std::string>& h) : heard(h) {}
    void on_application_focus(bool focused) override { heard.push_back(focused ? "gained" : "lost"); }
};

} // namespace

TEST(HeadlessRunner, HoweverARunEndsTheAppFirstLosesTheFocusUnlessItAlreadyHas)
{
    struct Case {
        const char* script;
        bool interactive;
        std::vector<std::string> heard;
    };
    // The ways to end: `quit`, the end of typed input, the end of a file after the focus came
    // back, the end of a file with the focus already lost, and a failed condition. The fourth
    // expects a single "lost", as the run must not report the loss twice.
    const Case cases[] = {
        {"frames 1\nquit\nframes 5\n", false, {"lost"}},
        {"frames 1\n", true, {"lost"}},
        {"focus lost\nfocus gained\nframes 1\n", false, {"lost", "gained", "lost"}},
        {"focus lost\nframes 1\n", false, {"lost"}},
        {"frames 1\nuntil text total never 0.1\n", false, {"lost"}},
    };
    for (const auto& c : cases) {
        RunnerFixture f;
        std::vector<std::string> heard;
        // Added as persistent, so it belongs to the engine and not to the Main scene.
        f.engine.add_persistent(std::make_unique<FocusProbe>(heard), "FocusProbe");
        // The status is not checked here, since the last case fails by design.
        f.run(c.script, c.interactive);
        EXPECT_EQ(heard, c.heard) << c.script;
    }
}

TEST(HeadlessRunner, PermissionAnswersThePromptThroughTheDeviceControls)
{
    RunnerFixture f;
    std::vector<bool> answers;
    DeviceControls controls;
    // Stands in for a device that accepts two answers. The call is recorded before the check, so
    // the refused third one appears in the list too.
    controls.answer_permission = [&](bool allow) -> Status {
        answers.push_back(allow);
        if (answers.size() > 2)
            return make_error("no notification permission prompt is showing");
        return {};
    };
    // Built by hand because the fixture's run() connects no permission control.
    HeadlessRunner runner(f.engine, controls, f.out);
    std::istringstream in("permission allow\npermission deny\npermission allow\n");
    EXPECT_EQ(runner.run(in, false), exit_condition_failed);
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true}));
    auto a = f.answers();
    // The two accepted answers print nothing; the third turns the returned error into the run's
    // one answer, with its line number.
    ASSERT_EQ(a.size(), 1u) << f.out.str();
    EXPECT_EQ(a[0]["error"], "no notification permission prompt is showing");
    EXPECT_EQ(a[0]["line"], 3);
    EXPECT_FALSE(parse_script_text("permission maybe", 1).ok());
}

TEST(HeadlessRunner, ResizeAndScaleChangeTheLayoutThatDumpShows)
{
    RunnerFixture f;
    test::write_file(f.dir / "Boxes.json", R"({"widgets": [
        {"name": "wide", "rect": [0, 10, 500, 100]},
        {"name": "far", "rect": [0, 900, 10, 10]}]})");
    ASSERT_TRUE(f.engine.load_scene_now("Boxes").ok());
    // The first dump sees the starting size. The second comes after both changes, so it shows the
    // layout they led to.
    EXPECT_EQ(f.run("dump wide\nresize 400 800\nscale 9\ndump\n"), exit_ok) << f.out.str();
    auto a = f.answers();
    ASSERT_EQ(a.size(), 2u) << f.out.str();
    EXPECT_EQ(a[0]["widgets"][0]["rect"], nlohmann::json({0, 10, 500, 100}));
    EXPECT_EQ(a[0]["widgets"][0]["visible"], nlohmann::json({0, 10, 500, 100}));
    EXPECT_EQ(a[0]["widgets"][0]["layer"], 0);
    // Rects are x, y, width, height: a box 500 wide that starts at 0 keeps 400 of it in a window
    // of 400. Its bottom edge at 110 is well inside the 800.
    EXPECT_EQ(a[1]["widgets"][0]["visible"], nlohmann::json({0, 10, 400, 100})) << "cut by the narrower window";
    // `far` starts at 900, past the new height of 800, so nothing of it is left to show and the
    // field is null.
    EXPECT_TRUE(a[1]["widgets"][1]["visible"].is_null()) << "below the shorter window";
    EXPECT_EQ(f.engine.viewport(), (engine::Size{400, 800}));
    EXPECT_EQ(f.engine.text_scale(), engine::max_text_scale) << "clamped";
}
