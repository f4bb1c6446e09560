/*
 * Drives coroutines on a virtual clock and checks the exact frame in which each one goes on. The
 * routines below write to the fixture's journal before or after each wait, the tests start them on
 * a behaviour and step the engine frame by frame, and the journal's order is the result. Covered
 * are timed waits, the end of a frame, values resolved from outside, and the loss of the owner.
 */
#include "probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::engine;
using orv::test::EngineFixture;
using orv::test::Probe;
using ::testing::ElementsAre;

namespace {

nlohmann::json probe_scene(const std::string& id)
{
    // json::array states outright that the single entry sits in an array, instead of leaving a
    // list of one to the brace rules.
    return {{"behaviours", nlohmann::json::array({{{"type", "Probe"}, {"params", {{"id", id}}}}})}};
}

// Each test starts with probe "a" past its start and both noted updates and with an empty journal,
// so later entries come from the test itself.
struct RoutineFixture : EngineFixture {
    RoutineFixture()
    {
        scene_file("One", probe_scene("a"));
        scene_file("Two", probe_scene("b"));
        EXPECT_TRUE(test::succeeded(engine.load_scene_now("One")));
        engine.run_frames(2); // the probe notes only its first two updates
        journal.clear();
    }
};

// The coroutine keeps only a reference to the journal across its wait, so the journal must outlive
// the routine.
Routine waits(std::vector<std::string>& j, double seconds)
{
    j.push_back("began");
    co_await wait(seconds);
    j.push_back("resumed");
}

Routine end_of_frame_twice(std::vector<std::string>& j)
{
    co_await end_of_frame();
    j.push_back("eof 1");
    co_await end_of_frame();
    j.push_back("eof 2");
}

// The value is held by copy in the coroutine; resolving the caller's object still reaches it,
// since copies share one result.
Routine awaits(std::vector<std::string>& j, Async<int> value)
{
    int v = co_await value;
    j.push_back("got " + std::to_string(v));
}

} // namespace

TEST(Routines, StartEagerlyAndResumeWhenTheirWaitIsOver)
{
    struct Case {
        double seconds;
        int frames_until_resumed; // at 60 frames a second
    };
    // Frames are seconds times 60, so 0.5 gives 30, but a wait of 0 still costs one frame.
    for (Case c : {Case{0, 1}, Case{1, 60}, Case{3, 180}, Case{0.5, 30}}) {
        RoutineFixture f;
        f.probe().start_routine(waits(f.journal, c.seconds));
        ASSERT_THAT(f.journal, ElementsAre("began")) << "runs up to its first wait at once";
        int frames = 0;
        // The cap of 1000 frames turns a routine that never resumes into a failed count instead of
        // an endless loop.
        while (f.journal.size() < 2 && frames < 1000) {
            f.engine.run_frame();
            ++frames;
        }
        EXPECT_EQ(frames, c.frames_until_resumed) << "wait(" << c.seconds << ")";
    }
}

TEST(Routines, WaitZeroFromUpdateResumesInTheNextFrameNotTheSameOne)
{
    struct Starter : Behaviour {
        std::vector<std::string>* j = nullptr;
        bool done = false;
        void awake() override { set_process(true); }
        void update() override
        {
            // exchange returns the old flag, so only the first update starts a routine; a second
            // start would put another "began" into the journal.
            if (!std::exchange(done, true))
                start_routine(waits(*j, 0));
        }
    };
    RoutineFixture f;
    auto& s = dynamic_cast<Starter&>(f.engine.add_persistent(std::make_unique<Starter>(), "Starter"));
    s.j = &f.journal;
    f.engine.run_frame();
    EXPECT_THAT(f.journal, ElementsAre("began"));
    f.engine.run_frame();
    EXPECT_THAT(f.journal, ElementsAre("began", "resumed"));
}

TEST(Routines, EndOfFrameResumesAfterRenderingOncePerFrame)
{
    RoutineFixture f;
    f.engine.set_render_hook([&] { f.journal.push_back("render"); });
    f.probe().start_routine(end_of_frame_twice(f.journal));
    f.engine.run_frame();
    f.engine.run_frame();
    EXPECT_THAT(f.journal, ElementsAre("render", "eof 1", "render", "eof 2"));
}

TEST(Routines, AwaitAnAsyncResultResolvedThroughTheMainThreadQueue)
{
    RoutineFixture f;
    Async<int> value;
    f.probe().start_routine(awaits(f.journal, value));
    f.engine.run_frames(3);
    EXPECT_THAT(f.journal, ::testing::IsEmpty()) << "an unresolved value keeps the routine waiting";
    // The worker only posts; the value is resolved when the queue is drained. Joining first makes
    // sure the post is in the queue before the next frame.
    std::thread([&, resolve = value.resolver()] { f.queue.post([resolve] { resolve(42); }); }).join();
    f.engine.run_frame();
    EXPECT_THAT(f.journal, ElementsAre("got 42"));

    Async<int> ready;
    ready.resolve(5);
    f.probe().start_routine(awaits(f.journal, ready));
    EXPECT_THAT(f.journal, ElementsAre("got 42", "got 5")) << "an already resolved value does not suspend";
}

TEST(Routines, DieWithTheirOwnerAndLateResultsAreDropped)
{
    RoutineFixture f;
    Async<int> value;
    f.probe().start_routine(waits(f.journal, 2));
    f.probe().start_routine(awaits(f.journal, value));
    f.probe().start_routine(end_of_frame_twice(f.journal));
    // All three are suspended now: one on the clock, one on the value, one on the end of the
    // frame.
    EXPECT_EQ(f.engine.scheduler().live_count(), 3u);
    f.engine.load_scene("Two");
    f.engine.run_frame(); // eof 1 runs before the load at the end of this frame
    EXPECT_EQ(f.engine.scheduler().live_count(), 0u);
    value.resolve(1);
    // The two-second wait would be due after 120 frames, so 200 frames would reveal a survivor
    // through "resumed", "got 1" or "eof 2".
    f.engine.run_frames(200);
    EXPECT_THAT(f.journal, ElementsAre("began", "eof 1", "a destroy", "b awake", "b start", "b update",
                                       "b update"));
}
