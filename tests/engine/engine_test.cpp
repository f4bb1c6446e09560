#include "probe.h"

#include "engine/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orv;
using namespace orv::engine;
using orv::test::EngineFixture;
using orv::test::Probe;
using ::testing::ElementsAre;

namespace {

nlohmann::json two_probe_scene(const std::string& a, const std::string& b)
{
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
    ASSERT_TRUE(f.engine.load_scene_now("First").ok());
    EXPECT_THAT(f.journal, ElementsAre("a awake", "b awake"));

    f.engine.post_focus(false);
    f.engine.run_frame();
    EXPECT_THAT(f.journal, ElementsAre("a awake", "b awake", "a focus lost", "b focus lost", "a start", "b start",
                                       "a update", "b update"));

    f.journal.clear();
    f.engine.load_scene("Second");
    EXPECT_EQ(f.engine.scene_name(), "First") << "a requested load waits for the end of the frame";
    f.engine.run_frame();
    EXPECT_EQ(f.engine.scene_name(), "Second");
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
    f.engine.add_persistent(std::make_unique<Probe>(f.journal, "p"), "Probe");
    ASSERT_TRUE(f.engine.load_scene_now("First").ok());
    f.engine.run_frame();
    f.engine.load_scene("Second");
    f.engine.run_frame();
    f.journal.clear();
    f.engine.post_focus(true);
    f.engine.run_frame();
    EXPECT_THAT(f.journal, ElementsAre("p focus gained", "c focus gained", "d focus gained", "c start", "d start",
                                       "c update", "d update"));
}

TEST(EngineScenes, LoadingFailsLoudlyWithTheNameAndKeepsTheCurrentScene)
{
    EngineFixture f;
    f.scene_file("Good", two_probe_scene("a", "b"));
    f.scene_file("Broken", {{"widgets", {{{"name", "x"}, {"parent", "nowhere"}}}}});
    f.scene_file("Twice", {{"widgets", {{{"name", "x"}}, {{"name", "x"}}}}});
    f.scene_file("Alien", {{"behaviours", {{{"type", "NoSuchBehaviour"}}}}});
    ASSERT_TRUE(f.engine.load_scene_now("Good").ok());

    struct Case {
        std::string scene;
        std::string message;
    };
    for (const Case& c : {Case{"Missing", "scene 'Missing' not found"}, Case{"Broken", "parent 'nowhere'"},
                          Case{"Twice", "'x' is defined twice"}, Case{"Alien", "unknown behaviour 'NoSuchBehaviour'"},
                          Case{"../Good", "not a valid scene name"}}) {
        auto st = f.engine.load_scene_now(c.scene);
        ASSERT_FALSE(st.ok()) << c.scene;
        EXPECT_THAT(st.error(), ::testing::HasSubstr(c.message)) << c.scene;
        EXPECT_EQ(f.engine.scene_name(), "Good") << c.scene;
    }
}

TEST(EngineScenes, ABehaviourMissingAWidgetNamesIt)
{
    struct NeedsWidget : Behaviour {
        void awake() override { widget<Label>("Lesson1_Title_txt"); }
    };
    EngineFixture f;
    f.engine.register_behaviour("NeedsWidget", [](const nlohmann::json&) { return std::make_unique<NeedsWidget>(); });
    f.scene_file("Screen", {{"behaviours", {{{"type", "NeedsWidget"}}}}});
    auto st = f.engine.load_scene_now("Screen");
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error(), ::testing::HasSubstr("'Lesson1_Title_txt'"));
}

TEST(EngineScenes, RepeatTemplatesStampNumberedWidgetsWithIntegerArguments)
{
    auto parsed = parse_scene(
        {{"widgets",
          {{{"name", "list"}},
           {{"repeat", {{"from", 1}, {"to", 3}, {"step", {0, 100}}}},
            {"widgets",
             {{{"name", "livro{n}_obj"}, {"parent", "list"}, {"rect", {10, 20, 300, 90}}},
              {{"name", "Lesson{n}_Title_txt"}, {"type", "label"}, {"parent", "livro{n}_obj"}, {"rect", {5, 5, 50, 50}},
               {"text", "slot {n}"}},
              {{"name", "open{n}"}, {"type", "button"}, {"parent", "livro{n}_obj"},
               {"on_click", {{"handler", "open_Livro"}, {"arg", "{n}"}}}}}}}}}},
        "List");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_EQ(parsed->widgets.size(), 10u);
    const auto& third = parsed->widgets[7];
    EXPECT_EQ(third.name, "livro3_obj");
    EXPECT_FLOAT_EQ(third.rect.y, 220.0f);
    EXPECT_EQ(parsed->widgets[8].text, "slot 3");
    EXPECT_FLOAT_EQ(parsed->widgets[8].rect.y, 5.0f) << "children follow their parent and do not move";
    EXPECT_EQ(parsed->widgets[9].event.arg, EventArg(3));
}

TEST(EngineEvents, ClicksReachTheNamedHandlerOnlyWhenTheButtonIsShown)
{
    EngineFixture f;
    f.scene_file("First", two_probe_scene("a", "b"));
    ASSERT_TRUE(f.engine.load_scene_now("First").ok());
    f.journal.clear();
    ASSERT_TRUE(f.engine.click("go").ok());
    EXPECT_THAT(f.journal, ElementsAre("a ping 7")) << "the first behaviour with the handler takes it";

    f.engine.scene()->find("root")->set_active(false);
    auto refused = f.engine.click("go");
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("not active"));
    EXPECT_FALSE(f.engine.click("nothing").ok());
    EXPECT_FALSE(f.engine.click("root").ok()) << "an object is not a button";
}

TEST(EngineEvents, AThrowingHandlerIsLoggedAndTheLoopGoesOn)
{
    struct Thrower : Behaviour {
        void awake() override
        {
            bind("boom", [](const EventArg&) { throw std::runtime_error("kaput"); });
        }
    };
    EngineFixture f;
    MemorySink sink;
    auto attached = log().attach(sink);
    f.engine.register_behaviour("Thrower", [](const nlohmann::json&) { return std::make_unique<Thrower>(); });
    f.scene_file("S", {{"widgets", {{{"name", "b"}, {"type", "button"}, {"on_click", {{"handler", "boom"}}}}}},
                       {"behaviours", {{{"type", "Thrower"}}}}});
    ASSERT_TRUE(f.engine.load_scene_now("S").ok());
    EXPECT_TRUE(f.engine.click("b").ok());
    f.engine.run_frame();
    auto lines = sink.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, LogLevel::Exception);
    EXPECT_THAT(lines.back().text, ::testing::HasSubstr("kaput"));
}

TEST(EngineQueue, WorkerResultsAreDeliveredOnTheMainThreadDuringTheFrame)
{
    EngineFixture f;
    f.scene_file("First", two_probe_scene("a", "b"));
    ASSERT_TRUE(f.engine.load_scene_now("First").ok());
    f.engine.run_frame();
    f.journal.clear();

    std::thread::id delivered_on;
    std::thread worker([&] { f.queue.post([&] { delivered_on = std::this_thread::get_id(); f.journal.push_back("delivered"); }); });
    worker.join();
    EXPECT_TRUE(f.journal.empty()) << "nothing runs before the engine drains the queue";
    f.engine.run_frame();
    EXPECT_EQ(delivered_on, std::this_thread::get_id());
    EXPECT_EQ(f.journal.front(), "delivered") << "the queue drains before updates";
}

TEST(EngineQueue, ACallbackGuardedByADestroyedBehaviourIsDropped)
{
    EngineFixture f;
    f.scene_file("First", two_probe_scene("a", "b"));
    f.scene_file("Second", two_probe_scene("c", "d"));
    ASSERT_TRUE(f.engine.load_scene_now("First").ok());
    int calls = 0;
    f.queue.post(f.probe().guard([&] { ++calls; }));
    auto late = f.probe().guard([&] { ++calls; });
    f.engine.run_frame();
    EXPECT_EQ(calls, 1);
    f.engine.load_scene("Second");
    f.engine.run_frame();
    f.queue.post(late);
    f.engine.run_frame();
    EXPECT_EQ(calls, 1);
}

TEST(EngineClock, VirtualFramesAdvanceByTheFrameDuration)
{
    EngineFixture f;
    f.engine.set_delta_time(0.5);
    f.engine.run_frames(4);
    EXPECT_DOUBLE_EQ(f.engine.time(), 2.0);
    EXPECT_DOUBLE_EQ(f.engine.delta_time(), 0.5);
    f.engine.set_delta_time(-1);
    EXPECT_DOUBLE_EQ(f.engine.delta_time(), 0.5) << "a nonsensical duration is ignored";
    EXPECT_TRUE(f.engine.run_until([&] { return f.engine.time() >= 3.0; }, 5));
    EXPECT_FALSE(f.engine.run_until([] { return false; }, 1));
}

TEST(EngineQueue, AVirtualClockWaitsForTrackedWorkBeforeTimeMovesOn)
{
    EngineFixture f;
    std::atomic<bool> delivered{false};
    std::thread worker([&, token = f.queue.track()]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a read that takes a while
        f.queue.post([&] { delivered = true; }, std::move(token));
    });
    f.engine.run_frame();
    EXPECT_TRUE(delivered) << "the first frame waited for the read instead of running ahead";
    EXPECT_EQ(f.queue.outstanding(), 0u);
    worker.join();
}
