/*
 * Drives the engine through small scenes written as JSON and reads back what happened from the
 * fixture's journal, to which Probe behaviours append a line for each callback. A test writes
 * scene files, loads one, steps frames and compares the journal, often clearing it between phases.
 * The kind of load matters: load_scene_now acts at once, load_scene waits for the end of the next
 * frame, and in both cases start runs only in the frame after the load. Failures are followed
 * through returned statuses, or through a log sink when they happen inside a frame.
 */
#include "probe.h"

#include "engine/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace orv;
using namespace orv::engine;
using orv::test::EngineFixture;
using orv::test::Probe;
using orv::test::succeeded;
using ::testing::ElementsAre;

namespace {

// Builds a scene whose journal lines can be told apart by the ids `a` and `b`, listed in the order
// in which the two behaviours are called. The button `go` sits under `root`, so a test can hide it
// through its parent, and it sends `ping` with 7.
nlohmann::json two_probe_scene(const std::string& a, const std::string& b)
{
    // nlohmann::json has to infer from nested braces whether a list is an array or an object;
    // json::array settles it for both lists.
    return {{"widgets", nlohmann::json::array({{{"name", "root"}},
                                               {{"name", "go"}, {"type", "button"}, {"parent", "root"},
                                                {"on_click", {{"handler", "ping"}, {"arg", 7}}}}})},
            {"behaviours", nlohmann::json::array({{{"type", "Probe"}, {"params", {{"id", a}}}},
                                                  {{"type", "Probe"}, {"params", {{"id", b}}}}})}};
}

} // namespace

TEST(EngineLifecycle, RunsCallbacksInFrameOrderAndReplacesScenesAtTheEndOfTheFrame)
{
    EngineFixture f;
    f.scene_file("First", two_probe_scene("a", "b"));
    f.scene_file("Second", two_probe_scene("c", "d"));
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("First")));
    EXPECT_THAT(f.journal, ElementsAre("a awake", "b awake"));

    // Posted before the first frame, so it reaches behaviours that are awake but not yet started:
    // focus comes ahead of start. Each callback goes through both behaviours before the next kind
    // begins.
    f.engine.post_focus(false);
    f.engine.run_frame();
    EXPECT_THAT(f.journal, ElementsAre("a awake", "b awake", "a focus lost", "b focus lost", "a start", "b start",
                                       "a update", "b update"));

    f.journal.clear();
    f.engine.load_scene("Second");
    EXPECT_EQ(f.engine.scene_name(), "First") << "a requested load waits for the end of the frame";
    f.engine.run_frame();
    EXPECT_EQ(f.engine.scene_name(), "Second");
    // The old scene still gets its update in the frame that replaces it. All of it is destroyed
    // before the new scene awakes, and start is left for the next frame.
    EXPECT_THAT(f.journal, ElementsAre("a update", "b update", "a destroy", "b destroy", "c awake", "d awake"));

    f.journal.clear();
    f.engine.run_frame();
    EXPECT_THAT(f.journal, ElementsAre("c start", "d start", "c update", "d update"));
}

TEST(EngineLifecycle, PersistentBehavioursSurviveSceneLoadsAndHearFocus)
{
    EngineFixture f;
    f.scene_file("First", two_probe_scene("a", "b"));
    f.scene_file("Second", two_probe_scene("c", "d"));
    // The engine takes ownership of this Probe, which belongs to no scene and is therefore not
    // destroyed with First.
    f.engine.add_persistent(std::make_unique<Probe>(f.journal, "p"), "Probe");
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("First")));
    f.engine.run_frame();
    f.engine.load_scene("Second");
    f.engine.run_frame();
    f.journal.clear();
    f.engine.post_focus(true);
    f.engine.run_frame();
    // The persistent `p` hears the focus before the scene's own behaviours, which still have their
    // start ahead of them in this frame.
    EXPECT_THAT(f.journal, ElementsAre("p focus gained", "c focus gained", "d focus gained", "c start", "d start",
                                       "c update", "d update"));
}

TEST(EngineScenes, LoadingFailsLoudlyWithTheNameAndKeepsTheCurrentScene)
{
    EngineFixture f;
    f.scene_file("Good", two_probe_scene("a", "b"));
    f.scene_file("Broken", {{"widgets", {{{"name", "x"}, {"parent", "nowhere"}}}}});
    f.scene_file("Alien", {{"behaviours", {{{"type", "NoSuchBehaviour"}}}}});
    // Written as raw text, because scene_file takes a JSON value and could not produce a document
    // cut off in the middle.
    test::write_file(f.dir / "Garbled.json", "{\"widgets\": [");
    auto good = f.engine.load_scene_now("Good");
    ASSERT_TRUE(good.ok()) << good.error();

    struct Case {
        std::string scene;
        std::string message;
    };
    // Each case stops at a different point: no such file, a parent that does not exist, an
    // unregistered type, bad syntax, and a name that is really a path. Entries are counted from 1
    // in the messages, so the first behaviour is #1.
    for (const Case& c : {Case{"Missing", "scene 'Missing' not found"},
                          Case{"Broken", "widget 'x', field \"parent\": names 'nowhere'"},
                          Case{"Alien", "behaviour #1, field \"type\": unknown behaviour 'NoSuchBehaviour'"},
                          Case{"Garbled", "Garbled.json): not valid JSON"}, Case{"../Good", "not a valid scene name"}}) {
        auto st = f.engine.load_scene_now(c.scene);
        ASSERT_FALSE(st.ok()) << c.scene;
        EXPECT_THAT(st.error(), ::testing::HasSubstr(c.message)) << c.scene;
        // Checked after each case because all of them share one engine: a failed load that had
        // already torn down Good would show up here.
        EXPECT_EQ(f.engine.scene_name(), "Good") << c.scene;
    }
}

TEST(EngineScenes, ABehaviourMissingAWidgetLoadsTheSceneAndAnswersNotFoundNamingIt)
{
    // Asks for a Label, while the scene below has a button under that name, so the lookup fails on
    // the type and not on the name.
    struct NeedsWidget : Behaviour {
        void awake() override { widget<Label>("Lesson1_Title_txt"); }
    };
    // A plain exception, to show that only a missing widget turns into a failed load.
    struct Fails : Behaviour {
        void awake() override { throw std::runtime_error("not a missing widget"); }
    };
    EngineFixture f;
    f.engine.register_behaviour("NeedsWidget", [](const nlohmann::json&) { return std::make_unique<NeedsWidget>(); });
    f.engine.register_behaviour("Fails", [](const nlohmann::json&) { return std::make_unique<Fails>(); });
    // The order matters: Fails throws first, so the not-found answer must come from the second
    // behaviour, and Probe comes last to show that awaking goes on after both.
    f.scene_file("Screen", {{"widgets", {{{"name", "Lesson1_Title_txt"}, {"type", "button"}}}},
                            {"behaviours", {{{"type", "Fails"}}, {{"type", "NeedsWidget"}}, {{"type", "Probe"}}}}});
    f.scene_file("Calm", {{"behaviours", {{{"type", "Fails"}}, {{"type", "Probe"}}}}});

    auto st = f.engine.load_scene_now("Screen");
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.is_not_found()) << st.error();
    EXPECT_THAT(st.error(), ::testing::HasSubstr("'Lesson1_Title_txt'"));
    EXPECT_THAT(st.error(), ::testing::HasSubstr("of another type"));
    // Unlike with a broken file, the scene is in place even though the status is an error, so
    // callers cannot take a failed status to mean that the old scene remains.
    EXPECT_EQ(f.engine.scene_name(), "Screen");
    EXPECT_THAT(f.journal, ElementsAre("probe awake")) << "the behaviours after it still awoke";

    auto calm = f.engine.load_scene_now("Calm");
    EXPECT_TRUE(calm.ok()) << "a failing awake is the screen's fault, not a broken scene: " << calm.error();
}

TEST(EngineScenes, CheckingTheFolderFindsTheFirstBrokenFileWithoutLoadingAnything)
{
    EngineFixture f;
    f.scene_file("A_Good", two_probe_scene("a", "b"));
    auto fine = f.engine.check_scenes();
    ASSERT_TRUE(fine.ok()) << fine.error();

    // Broken in its second behaviour, hence #2 in the message. The A, B, C prefixes fix which file
    // counts as first by name.
    f.scene_file("B_Alien", {{"behaviours", {{{"type", "Probe"}}, {{"type", "Stranger"}}}}});
    f.scene_file("C_Broken", {{"widgets", {{{"name", 3}}}}});
    auto st = f.engine.check_scenes();
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error(), ::testing::HasSubstr("B_Alien.json): behaviour #2, field \"type\": unknown behaviour"));
    // Only one fault is reported per call, so the error in C_Broken shows once this file is gone.
    std::filesystem::remove(f.dir / "B_Alien.json");
    st = f.engine.check_scenes();
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error(), ::testing::HasSubstr("C_Broken.json): widget #1, field \"name\""));
    EXPECT_THAT(f.journal, ::testing::IsEmpty()) << "checking creates no behaviour";
    EXPECT_EQ(f.engine.scene(), nullptr);

    // B_Alien is already removed, so these two leave the folder empty, which is an error too and
    // not a pass.
    std::filesystem::remove(f.dir / "A_Good.json");
    std::filesystem::remove(f.dir / "C_Broken.json");
    EXPECT_THAT(f.engine.check_scenes().error(), ::testing::HasSubstr("holds no scene files"));
}

namespace {

// Throws from the one step named by its "step" parameter, the first time it runs, and from
// nowhere else.
class Fragile : public Behaviour {
public:
    // Throwing here means throwing inside the registered factory, before any Fragile exists to
    // receive later callbacks.
    explicit Fragile(std::string step) : m_step(std::move(step))
    {
        if (m_step == "create")
            throw std::runtime_error("boom in create");
    }
    void awake() override
    {
        // Done before boom, so that even when awake throws, the handler and the processing are
        // already set up.
        set_process(true);
        bind("poke", [this](const EventArg&) { boom("poke"); });
        boom("awake");
        // The two routine cases differ in when they throw: crash_later after waiting for a frame,
        // crash_at_once before its first wait.
        if (m_step == "routine")
            start_routine(crash_later());
        if (m_step == "eager routine")
            start_routine(crash_at_once());
    }
    void start() override
    {
        boom("start");
        // The lambda captures nothing and is posted without a guard, so its failure belongs to no
        // behaviour, and the expected log line names neither Fragile nor the scene.
        if (m_step == "continuation")
            engine().queue().post([] { throw std::runtime_error("boom in continuation"); });
    }
    void update() override { boom("update"); }
    void on_application_focus(bool) override { boom("on_application_focus"); }
    void on_destroy() override { boom("on_destroy"); }

private:
    // m_thrown changes only when the step matches, since && stops at the first false. With the
    // step "update", the first frame throws and later frames find the flag set and pass, so one
    // log line is expected however many frames run.
    void boom(const std::string& step)
    {
        if (step == m_step && !std::exchange(m_thrown, true))
            throw std::runtime_error("boom in " + step);
    }
    Routine crash_later()
    {
        co_await next_frame();
        throw std::runtime_error("boom in routine");
    }
    Routine crash_at_once()
    {
        if (m_step == "eager routine")
            throw std::runtime_error("boom in eager routine");
        // Never reached in the throwing case, but it makes this function a coroutine: with no
        // co_await it would be an ordinary function that returns no Routine.
        co_await next_frame();
    }
    std::string m_step;
    bool m_thrown = false;
};

} // namespace

TEST(EngineCatchPoint, AThrowingStepIsLoggedOnceWithItsBehaviourAndSceneAndTheLoopGoesOn)
{
    struct Case {
        std::string step;
        std::string line;
    };
    // Both routine cases are logged under the name `routine`, and the continuation has a prefix of
    // its own.
    for (const Case& c : {
             Case{"create", "Fragile.create in scene 'S': boom in create"},
             Case{"awake", "Fragile.awake in scene 'S': boom in awake"},
             Case{"start", "Fragile.start in scene 'S': boom in start"},
             Case{"update", "Fragile.update in scene 'S': boom in update"},
             Case{"on_application_focus", "Fragile.on_application_focus in scene 'S': boom in on_application_focus"},
             Case{"poke", "Fragile.poke in scene 'S': boom in poke"},
             Case{"routine", "Fragile.routine in scene 'S': boom in routine"},
             Case{"eager routine", "Fragile.routine in scene 'S': boom in eager routine"},
             Case{"continuation", "main-thread continuation: boom in continuation"},
             Case{"on_destroy", "Fragile.on_destroy in scene 'S': boom in on_destroy"},
         }) {
        // A new fixture and sink for each case, so that no journal or log line carries over.
        EngineFixture f;
        MemorySink sink;
        auto attached = log().attach(sink);
        f.engine.register_behaviour("Fragile", [](const nlohmann::json& params) {
            return std::make_unique<Fragile>(params.at("step").get<std::string>());
        });
        // Fragile is listed before the Probe, so a throw that stopped the round of callbacks would
        // keep `p` from its turn.
        f.scene_file("S", {{"widgets", {{{"name", "poke"}, {"type", "button"}, {"on_click", {{"handler", "poke"}}}}}},
                           {"behaviours", {{{"type", "Fragile"}, {"params", {{"step", c.step}}}},
                                           {{"type", "Probe"}, {"params", {{"id", "p"}}}}}}});
        f.scene_file("Next", two_probe_scene("n", "m"));
        (void)f.engine.load_scene_now("S");
        // Together with the load above, these calls reach every step in the table: the load
        // creates and awakes, the first frame delivers focus, start and update, the click pokes,
        // two more frames let the routine and the continuation run, and the change to Next
        // destroys. The click's status is dropped because in the "create" case there is no Fragile
        // to take it.
        f.engine.post_focus(false);
        f.engine.run_frame();
        (void)f.engine.click("poke");
        f.engine.run_frames(2);
        f.engine.load_scene("Next");
        f.engine.run_frame();

        std::vector<std::string> exceptions;
        // Other levels are ignored; the exact match below then fails on a missing line as well as
        // on a repeated one.
        for (const auto& line : sink.lines())
            if (line.level == LogLevel::Exception)
                exceptions.push_back(line.text);
        EXPECT_THAT(exceptions, ElementsAre(c.line)) << c.step;
        // A superset, because `p` also writes lines that do not matter here, such as one for each
        // further update.
        EXPECT_THAT(f.journal, ::testing::IsSupersetOf({"p focus lost", "p start", "p update", "p destroy", "n awake"}))
            << c.step << ": the other behaviour lived its whole life";
        EXPECT_EQ(f.engine.scene_name(), "Next") << c.step;
    }
}

TEST(EngineCatchPoint, ADeferredLoadThatFailsKeepsTheSceneAndTheFramesRunning)
{
    EngineFixture f;
    MemorySink sink;
    auto attached = log().attach(sink);
    f.scene_file("First", two_probe_scene("a", "b"));
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("First")));
    // Cut off after a key, so parsing fails at the end of the file.
    test::write_file(f.dir / "Torn.json", "{\"widgets\": [{\"name\": ");
    // The load is only carried out inside run_frame, so its failure has no caller to return to and
    // must be looked for in the log.
    f.engine.load_scene("Torn");
    f.engine.run_frame();
    EXPECT_EQ(f.engine.scene_name(), "First");
    EXPECT_TRUE(sink.contains("Torn.json): not valid JSON")) << "the failure is logged with the file";
    const auto frames = f.engine.frame_count();
    f.engine.run_frames(3);
    EXPECT_EQ(f.engine.frame_count(), frames + 3);
}

TEST(EngineScenes, TheSceneCountsAsStartedOnlyAfterItsBehavioursStarted)
{
    EngineFixture f;
    f.scene_file("First", two_probe_scene("a", "b"));
    f.scene_file("Second", two_probe_scene("c", "d"));
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("First")));
    // Loading awakes the behaviours but does not start them; that takes the first frame.
    EXPECT_FALSE(f.engine.scene_started());
    f.engine.run_frame();
    EXPECT_TRUE(f.engine.scene_started());
    f.engine.load_scene("Second");
    f.engine.run_frame();
    EXPECT_EQ(f.engine.scene_name(), "Second");
    EXPECT_FALSE(f.engine.scene_started()) << "loaded at the end of the frame, started in the next";
    f.engine.run_frame();
    EXPECT_TRUE(f.engine.scene_started());
}

TEST(EngineEvents, ClicksReachTheNamedHandlerOnlyWhenTheButtonIsShown)
{
    EngineFixture f;
    f.scene_file("First", two_probe_scene("a", "b"));
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("First")));
    f.journal.clear();
    ASSERT_TRUE(succeeded(f.engine.click("go")));
    // Both probes have a ping handler, yet only `a` answers: a click goes to one behaviour and is
    // not broadcast.
    EXPECT_THAT(f.journal, ElementsAre("a ping 7")) << "the first behaviour with the handler takes it";

    // Hides the parent and leaves the button's own flag alone, so the refusal shows that a button
    // counts as active only if what holds it is active too.
    f.engine.scene()->find("root")->set_active(false);
    auto refused = f.engine.click("go");
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("not active"));
    auto missing = f.engine.click("nothing");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error(), ::testing::HasSubstr("has no widget 'nothing'"));
    auto object = f.engine.click("root");
    ASSERT_FALSE(object.ok()) << "an object is not a button";
    EXPECT_THAT(object.error(), ::testing::HasSubstr("widget 'root' is a"));
}

TEST(EngineQueue, WorkerResultsAreDeliveredOnTheMainThreadDuringTheFrame)
{
    EngineFixture f;
    f.scene_file("First", two_probe_scene("a", "b"));
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("First")));
    f.engine.run_frame();
    f.journal.clear();

    std::thread::id delivered_on;
    std::thread worker([&] { f.queue.post([&] { delivered_on = std::this_thread::get_id(); f.journal.push_back("delivered"); }); });
    // Joining first makes sure the post has happened, so an empty journal means the callback is
    // waiting and not that the worker was slow. It also rules out a race on the journal.
    worker.join();
    EXPECT_THAT(f.journal, ::testing::IsEmpty()) << "nothing runs before the engine drains the queue";
    f.engine.run_frame();
    EXPECT_EQ(delivered_on, std::this_thread::get_id());
    EXPECT_EQ(f.journal.front(), "delivered") << "the queue drains before updates";
}

TEST(EngineQueue, ACallbackGuardedByADestroyedBehaviourIsDropped)
{
    EngineFixture f;
    f.scene_file("First", two_probe_scene("a", "b"));
    f.scene_file("Second", two_probe_scene("c", "d"));
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("First")));
    int calls = 0;
    // Run while its behaviour is alive, so it counts; it shows that a guard does not block calls
    // as such.
    f.queue.post(f.probe().guard([&] { ++calls; }));
    auto late = f.probe().guard([&] { ++calls; });
    f.engine.run_frame();
    EXPECT_EQ(calls, 1);
    f.engine.load_scene("Second");
    f.engine.run_frame();
    // Guarded while the behaviour lived but posted after Second replaced it. The frame takes it
    // from the queue without running the body, and the count stays at 1.
    f.queue.post(late);
    f.engine.run_frame();
    EXPECT_EQ(calls, 1);
}

TEST(EngineClock, VirtualFramesAdvanceByTheFrameDuration)
{
    EngineFixture f;
    f.engine.set_delta_time(0.5);
    f.engine.run_frames(4);
    // Four frames of 0.5 s make 2.0 s, with no real time involved.
    EXPECT_DOUBLE_EQ(f.engine.time(), 2.0);
    EXPECT_DOUBLE_EQ(f.engine.delta_time(), 0.5);
    f.engine.set_delta_time(-1);
    EXPECT_DOUBLE_EQ(f.engine.delta_time(), 0.5) << "a nonsensical duration is ignored";
    // From 2.0 s, two more frames of 0.5 s reach 3.0 s, well inside the limit.
    EXPECT_TRUE(f.engine.run_until([&] { return f.engine.time() >= 3.0; }, 5)) << "time reaches 3 s within 5 s";
    const double before = f.engine.time();
    EXPECT_FALSE(f.engine.run_until([] { return false; }, 1)) << "a condition that never holds times out";
    // The tolerance is one frame, since time moves in steps of 0.5 s and the limit is noticed only
    // between steps.
    EXPECT_NEAR(f.engine.time() - before, 1.0, 0.5) << "after the time it was given, not sooner or later";
}

TEST(EngineQueue, AVirtualClockWaitsForTrackedWorkBeforeTimeMovesOn)
{
    EngineFixture f;
    std::atomic<bool> delivered{false};
    // The token is taken on this thread while the lambda is built, before the worker runs, so the
    // queue already knows of the work when the frame begins. The lambda is mutable because the
    // token is moved out of it.
    std::thread worker([&, token = f.queue.track()]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a read that takes a while
        // The token travels with the callback, which keeps the work counted until its result is
        // delivered and brings outstanding back to 0.
        f.queue.post([&] { delivered = true; }, std::move(token));
    });
    f.engine.run_frame();
    EXPECT_TRUE(delivered) << "the first frame waited for the read instead of running ahead";
    EXPECT_EQ(f.queue.outstanding(), 0u);
    worker.join();
}

TEST(EngineTheme, AButtonNamingCycleThemeTurnsTheThemesWithNoBehaviourAndTheHookHearsEachChange)
{
    EngineFixture f;
    // The scene has no behaviours at all, so only the engine itself can answer `cycle_theme`.
    f.scene_file("First", {{"widgets", nlohmann::json::array({{{"name", "Theme_btn"},
                                                               {"type", "button"},
                                                               {"on_click", {{"handler", "cycle_theme"}}}}})}});
    ASSERT_TRUE(succeeded(f.engine.load_scene_now("First")));
    std::vector<std::string> heard;
    f.engine.on_theme_changed = [&](Theme t) { heard.emplace_back(to_string(t)); };
    EXPECT_EQ(f.engine.theme(), Theme::Light);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(succeeded(f.engine.click("Theme_btn")));
    // Three clicks go once round from light, and the revision grows by one for each change.
    EXPECT_THAT(heard, ElementsAre("dark", "sepia", "light"));
    EXPECT_EQ(f.engine.theme_revision(), 3u);

    f.engine.set_theme(Theme::Light);
    EXPECT_EQ(heard.size(), 3u) << "the theme it already has is no change";
    EXPECT_EQ(f.engine.theme_revision(), 3u);

    f.engine.on_theme_changed = [](Theme) { throw std::runtime_error("hook failed"); };
    // This must return normally although the hook throws; the exception may not reach the caller
    // or undo the change.
    f.engine.set_theme(Theme::Sepia);
    EXPECT_EQ(f.engine.theme(), Theme::Sepia) << "a failing hook is logged, the theme still changes";
}
