// The window's cost when nobody uses it, and how soon it shows the first screen.
//
// BM_IdleWindow: the real app in a window (SDL's offscreen driver, so no display is needed) on its
// start-up screen, left alone for five seconds once it has settled. It runs its frames at 60 Hz
// but draws none of them, since nothing changes; the process CPU time (getrusage, every thread)
// is set beside a loop that only sleeps the same frames. The goal: under 3% of one core. The main
// thread's share is reported too, and the same app run headless: the difference is the services'
// own threads (the document store looking for commits of other processes while a screen listens).
//
// BM_FirstFrame: from nothing to the first drawn frame of the first screen (the services, the
// scene files, the window, its fonts), beside the same start without a window. The first run
// also reports the time from the process's own start. The goal: at most 250 ms.
#include "bench_app.h"

#include "app/screens/scene_names.h"
#include "engine/behaviour.h"
#include "frontends/window/window_frontend.h"
#include "platform/device/quit_request.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace orv;
using clock_type = std::chrono::steady_clock;

// Processor time of the whole process (every thread), or of the calling thread alone.
double cpu_seconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// How long this process has been running, from the kernel's record of its start (whole clock
// ticks, 10 ms on most machines).
double process_age_ms()
{
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // The fields after the name start at the third; the start time is the 22nd.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long start_ticks = 0;
    if (!(fields >> start_ticks))
        return -1;
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const double now_s = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    return (now_s - static_cast<double>(start_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK))) * 1000.0;
}

// The app as main() composes it for a window: the real clock, interactive device modals.
struct WindowApp {
    bench::ScratchFolder folder{"orvessa-bench-window"};
    engine::MainThreadQueue queue;
    std::unique_ptr<app::App> application;
    std::unique_ptr<engine::Engine> engine;

    explicit WindowApp(app::Frontend frontend)
    {
        engine = std::make_unique<engine::Engine>(
            engine::EngineOptions{app::App::scenes_folder(), engine::ClockMode::Real, 1.0 / 60.0}, queue);
        app::AppOptions options;
        options.data_dir = folder.path() / "data";
        options.frontend = frontend;
        auto created = app::App::create(options, *engine);
        if (!created)
            throw std::runtime_error(created.error());
        application = std::move(*created);
        application->register_behaviours(*engine);
        if (!engine->check_scenes().ok() || !engine->load_scene_now(std::string(app::scene_startup)).ok())
            throw std::runtime_error("the start-up scene did not load");
    }
    ~WindowApp() { engine = nullptr; }
};

std::unique_ptr<frontends::window::WindowFrontend> open_window(WindowApp& app)
{
    auto made = frontends::window::WindowFrontend::create(*app.engine, *app.application,
                                                          frontends::window::WindowOptions{app.folder.path() / "data"});
    if (!made)
        throw std::runtime_error(made.error());
    return std::move(*made);
}

// Watches the engine's time from outside any scene: notes the CPU time once the app has
// settled, and asks the app to quit when the measured span is over.
class Stopwatch : public engine::Behaviour {
public:
    Stopwatch(platform::QuitRequest& quit, double settle, double span) : m_quit(quit), m_settle(settle), m_span(span) {}
    void awake() override { set_process(true); }
    void update() override
    {
        const double t = engine().time();
        if (!started && t >= m_settle) {
            started = true;
            cpu_start = cpu_seconds();
            thread_start = cpu_seconds(RUSAGE_THREAD);
            wall_start = clock_type::now();
        } else if (started && !m_done && t >= m_settle + m_span) {
            m_done = true;
            cpu_used = cpu_seconds() - cpu_start;
            thread_used = cpu_seconds(RUSAGE_THREAD) - thread_start;
            wall_used = std::chrono::duration<double>(clock_type::now() - wall_start).count();
            m_quit.request();
        }
    }
    bool started = false;
    double cpu_start = 0, cpu_used = 0, wall_used = 0;
    double thread_start = 0, thread_used = 0; // the main thread: the window's own loop
    clock_type::time_point wall_start;

private:
    platform::QuitRequest& m_quit;
    double m_settle, m_span;
    bool m_done = false;
};

void BM_FirstFrame(benchmark::State& state)
{
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    static bool first = true;
    double window_ms = 0, headless_ms = 0;
    for (auto _ : state) {
        {
            const auto start = clock_type::now();
            WindowApp app(app::Frontend::Window);
            auto window = open_window(app);
            do
                window->step();
            while (!window->drew_last_step());
            window_ms += std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
            if (first) {
                state.counters["from_process_start_ms"] = process_age_ms();
                first = false;
            }
        }
        {
            const auto start = clock_type::now();
            WindowApp app(app::Frontend::Headless);
            app.engine->run_frame();
            headless_ms += std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["window_ms"] = window_ms / n;
    state.counters["headless_ms"] = headless_ms / n;
    state.counters["ratio"] = window_ms / headless_ms;
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IdleWindow(benchmark::State& state)
{
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    constexpr double settle = 2, span = 5;
    for (auto _ : state) {
        double window_share = 0, loop_share = 0;
        {
            WindowApp app(app::Frontend::Window);
            auto window = open_window(app);
            auto& watch = static_cast<Stopwatch&>(app.engine->add_persistent(
                std::make_unique<Stopwatch>(app.application->services().quit, settle, span), "Bench_Stopwatch"));
            window->run();
            window_share = watch.cpu_used / watch.wall_used;
            loop_share = watch.thread_used / watch.wall_used;
        }
        // The same app without a window, its frames paced the same way: what the services cost
        // on their own threads whatever the front end.
        double headless_share = 0;
        {
            WindowApp app(app::Frontend::Headless);
            auto& watch = static_cast<Stopwatch&>(app.engine->add_persistent(
                std::make_unique<Stopwatch>(app.application->services().quit, settle, span), "Bench_Stopwatch"));
            const auto period = std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(1.0 / 60));
            auto due = clock_type::now();
            while (!app.application->services().quit.requested()) {
                app.engine->run_frame();
                due += period;
                std::this_thread::sleep_until(due);
            }
            headless_share = watch.cpu_used / watch.wall_used;
        }

        // The baseline: the same frames, paced the same way, doing nothing but sleeping.
        const auto period = std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(1.0 / 60));
        const int frames = static_cast<int>(span * 60);
        const double cpu_start = cpu_seconds();
        const auto wall_start = clock_type::now();
        auto due = wall_start;
        for (int i = 0; i < frames; ++i) {
            due += period;
            std::this_thread::sleep_until(due);
        }
        const double sleep_share =
            (cpu_seconds() - cpu_start) / std::chrono::duration<double>(clock_type::now() - wall_start).count();

        state.counters["window_cpu_percent"] = window_share * 100;
        state.counters["main_thread_cpu_percent"] = loop_share * 100;
        state.counters["headless_cpu_percent"] = headless_share * 100;
        state.counters["sleep_cpu_percent"] = sleep_share * 100;
        state.counters["ratio"] = sleep_share > 0 ? window_share / sleep_share : 0;
    }
}
BENCHMARK(BM_IdleWindow)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
