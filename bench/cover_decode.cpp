// Covers on a list screen, against the bare TurboJPEG decode of the same bytes already in memory
// into buffers made beforehand (measured in the same iterations, so under the same load):
//
// BM_ShowSavedCovers: the time from asking for the sixteen saved covers until every widget shows
// its picture (the cache looks each file up, reads it and decodes it on the workers at the size its
// 300x300 widget is shown at) against the bare whole-picture decode of the sixteen 900x900 covers,
// handed to the same worker pool and waited for the same way, so that the ratio, the first over the
// second, sets the work of showing a cover against the work of decoding it whole, whatever the
// number of cores. "serial_decode_ms" is the bare decode of the sixteen one after another.
//
// BM_FrameWhileASlowServerSendsCovers: a return visit online, where the content server trickles
// every cover out over a few hundred milliseconds, from the loader's start until every download is
// saved and shown. "worst_frame_ms" is the longest frame's work by the engine's own frame
// statistics, a wall time that also holds any time the main thread was waiting for a core on a
// busy machine; "worst_frame_cpu_ms" is the most processor time the main thread spent in one frame.
// "ratio" sets the latter against the bare decode of one cover: under 1 means no frame did as much
// work as one decode, so nothing blocking ran on the main thread.
#include "app/app.h"
#include "bench_app.h"
#include "bench_server.h"
#include "app/screens/cover_cache.h"
#include "app/screens/screen_services.h"
#include "engine/widgets.h"
#include "engine/workers.h"
#include "platform/images/jpeg.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <turbojpeg.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int cover_count = 16;
constexpr int cover_side = 900;
// Each cover widget's side on the canvas, and the side of the picture decoded for it: the
// decoder's halving that still covers the widget.
constexpr int shown_side = 300;
constexpr int decoded_side = 450;

// Sixteen 900x900 covers with gradients and noise, so the decoder does the work a photograph
// asks of it, saved in a folder that lives as long as the benchmark.
class CoverFolder {
public:
    CoverFolder()
    {
        m_folder = std::filesystem::temp_directory_path() / ("orvessa-bench-covers-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_folder);
        std::mt19937 noise(7);
        for (int n = 1; n <= cover_count; ++n) {
            orv::engine::Texture picture{cover_side, cover_side, {}};
            picture.rgba.resize(static_cast<std::size_t>(cover_side) * cover_side * 4);
            for (int y = 0; y < cover_side; ++y)
                for (int x = 0; x < cover_side; ++x) {
                    auto* pixel = &picture.rgba[(static_cast<std::size_t>(y) * cover_side + static_cast<std::size_t>(x)) * 4];
                    const auto grain = static_cast<int>(noise() % 48);
                    pixel[0] = static_cast<std::uint8_t>((x * 200 / cover_side + grain + n * 9) % 256);
                    pixel[1] = static_cast<std::uint8_t>((y * 200 / cover_side + grain) % 256);
                    pixel[2] = static_cast<std::uint8_t>(((x + y) * 100 / cover_side + grain) % 256);
                    pixel[3] = 255;
                }
            auto encoded = orv::platform::encode_jpeg(picture, 85);
            if (!encoded) {
                std::fprintf(stderr, "cannot make the benchmark covers: %s\n", encoded.error().c_str());
                std::exit(1);
            }
            const auto path = m_folder / ("capa_livro" + std::to_string(n) + ".jpg");
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
            m_paths.push_back(path);
            m_bytes.push_back(std::move(encoded).value());
        }
    }
    ~CoverFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    CoverFolder(const CoverFolder&) = delete;
    CoverFolder& operator=(const CoverFolder&) = delete;

    const std::vector<std::filesystem::path>& paths() const { return m_paths; }
    const std::vector<std::vector<std::uint8_t>>& bytes() const { return m_bytes; }

private:
    std::filesystem::path m_folder;
    std::vector<std::filesystem::path> m_paths;
    std::vector<std::vector<std::uint8_t>> m_bytes;
};

const CoverFolder& covers()
{
    static const CoverFolder folder;
    return folder;
}

// A list screen with sixteen cover pictures whose cache reads the benchmark's folder.
class CoverScreen final : public orv::app::ScreenServices {
public:
    // Covers are fetched from `base` + "/cN.jpg" when a base is given; without one they have no
    // address.
    CoverScreen(orv::app::Services& services, std::string folder, std::string base)
        : ScreenServices(services, Screen::Books), m_folder(std::move(folder)), m_base(std::move(base)),
          covers(*this, cover_set())
    {
    }

private:
    std::string m_folder;
    std::string m_base;

public:
    orv::app::CoverCache covers;

protected:
    std::pair<long long, std::string> share_subject() const override { return {1, "capa"}; }

private:
    orv::app::CoverSet cover_set()
    {
        orv::app::CoverSet set;
        set.count = cover_count;
        set.folder = [this] { return m_folder; };
        set.image_name = [] { return std::string("capa_livro"); };
        set.address = [this](int n) {
            return m_base.empty() ? orv::app::Text() : orv::app::Text(m_base + "/c" + std::to_string(n) + ".jpg");
        };
        set.widget = [this](int n) -> orv::engine::RawImage& {
            return widget<orv::engine::RawImage>("Lesson" + std::to_string(n) + "_img_cover");
        };
        return set;
    }
};

// A scene of sixteen pictures, written beside the covers, for the rig below to load.
std::filesystem::path cover_scenes()
{
    const auto folder = covers().paths().front().parent_path() / "scenes";
    std::filesystem::create_directories(folder);
    const std::string side = std::to_string(shown_side);
    std::ofstream(folder / "Covers.json") << R"({"widgets": [{"repeat": {"from": 1, "to": 16},
        "widgets": [{"name": "Lesson{n}_img_cover", "type": "raw_image", "rect": [0, 0, )" + side + ", " + side + R"(]}]}],
        "behaviours": [{"type": "CoverScreen"}]})";
    return folder;
}

// The real app composition on a virtual clock, showing that scene.
struct ScreenRig : orv::bench::BenchApp {
    CoverScreen* screen = nullptr;

    explicit ScreenRig(std::string base = {}) : BenchApp("orvessa-bench-cover-screen", "{}", cover_scenes())
    {
        const std::string root = covers().paths().front().parent_path().string();
        engine.register_behaviour("CoverScreen", [this, root, base](const nlohmann::json&) {
            auto made = std::make_unique<CoverScreen>(services(), root, base);
            screen = made.get();
            return made;
        });
        load("Covers");
        if (!screen)
            throw std::runtime_error("the benchmark scene has no cover screen");
    }

    orv::engine::RawImage& image(int n)
    {
        return *engine.scene()->find_as<orv::engine::RawImage>("Lesson" + std::to_string(n) + "_img_cover");
    }

    // Runs frames until no read, decode or download is on its way and every answer is delivered.
    bool settle()
    {
        return engine.run_until([&] { return queue.outstanding() == 0 && queue.pending() == 0; }, 30);
    }
};

// A content server that answers each cover slowly: the body goes out in eight slices with a pause
// before each, as a congested server would send it. The pauses are the server's slowness, on its
// own threads; nothing waits on them but the downloads.
class SlowCoverServer {
public:
    static constexpr auto pause = std::chrono::milliseconds(25);
    static constexpr std::size_t slices = 8;

    SlowCoverServer()
    {
        auto& server = m_http.server();
        server.new_task_queue = [] { return new httplib::ThreadPool(cover_count + 4); };
        server.Get(R"(/c(\d+)\.jpg)", [](const httplib::Request& request, httplib::Response& response) {
            const auto n = static_cast<std::size_t>(std::stoi(request.matches[1]));
            if (n < 1 || n > covers().bytes().size()) {
                response.status = 404;
                return;
            }
            const auto& body = covers().bytes()[n - 1];
            const std::size_t slice = (body.size() + slices - 1) / slices;
            response.set_content_provider(
                body.size(), "image/jpeg", [&body, slice](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(pause);
                    const auto* data = reinterpret_cast<const char*>(body.data()) + offset;
                    return sink.write(data, std::min(slice, body.size() - offset));
                });
        });
        m_http.start();
    }

    std::string base() const { return m_http.base(); }

private:
    orv::bench::BenchServer m_http;
};

// Processor time the calling thread has used so far.
double main_thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The bare decode of every cover, one after another, into one buffer.
template <class Clock>
typename Clock::duration bare_decode(tjhandle handle, std::vector<std::uint8_t>& target, benchmark::State& state)
{
    const auto start = Clock::now();
    for (const auto& bytes : covers().bytes()) {
        if (tjDecompress2(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), target.data(), cover_side,
                          cover_side * 4, cover_side, TJPF_RGBA, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(handle));
            break;
        }
        benchmark::DoNotOptimize(target.data());
    }
    return Clock::now() - start;
}

// The bare whole-picture decode of every cover, one job per cover on the rig's worker pool, each
// into a buffer of its own made beforehand, waited for as the cache's answers are: by running
// frames until every job has answered. Returns false when a decode failed.
bool bare_decode_on_pool(ScreenRig& rig, std::vector<std::vector<std::uint8_t>>& targets)
{
    int answered = 0;
    bool failed = false;
    for (std::size_t i = 0; i < covers().bytes().size(); ++i) {
        rig.services().workers.run(
            [&bytes = covers().bytes()[i], &target = targets[i]](orv::engine::WorkerPool::Job&) {
                // One handle per worker thread, made on its first job and kept, as the app does.
                thread_local const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
                const int rc = tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                                             target.data(), cover_side, cover_side * 4, cover_side, TJPF_RGBA, 0);
                benchmark::DoNotOptimize(target.data());
                return rc == 0;
            },
            [&](bool decoded) {
                ++answered;
                failed = failed || !decoded;
            });
    }
    return rig.engine.run_until([&] { return answered == cover_count; }, 30) && !failed;
}

void BM_ShowSavedCovers(benchmark::State& state)
{
    ScreenRig rig;
    tjhandle handle = tjInitDecompress();
    std::vector<std::uint8_t> target(static_cast<std::size_t>(cover_side) * cover_side * 4);
    std::vector<std::vector<std::uint8_t>> targets(cover_count, target);
    using clock = std::chrono::steady_clock;
    clock::duration ours{};
    clock::duration baseline{};
    clock::duration serial{};
    auto all_shown = [&] {
        for (int n = 1; n <= cover_count; ++n) {
            const auto& texture = rig.image(n).texture();
            if (!texture || texture->width != decoded_side)
                return false;
        }
        return rig.queue.outstanding() == 0 && rig.queue.pending() == 0;
    };

    for (auto _ : state) {
        for (int n = 1; n <= cover_count; ++n)
            rig.image(n).set_texture(nullptr);
        const auto start = clock::now();
        for (int n = 1; n <= cover_count; ++n)
            rig.screen->covers.open_cover(n);
        if (!rig.engine.run_until(all_shown, 30)) {
            state.SkipWithError("the covers were never shown");
            break;
        }
        const auto middle = clock::now();
        if (!bare_decode_on_pool(rig, targets)) {
            state.SkipWithError("the bare decode failed");
            break;
        }
        baseline += clock::now() - middle;
        serial += bare_decode<clock>(handle, target, state);
        ours += middle - start;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    tjDestroy(handle);

    const double iterations = static_cast<double>(state.iterations());
    const auto per_iteration_ms = [&](clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() / iterations;
    };
    if (iterations > 0 && baseline.count() > 0) {
        state.counters["show_ms"] = per_iteration_ms(ours);
        state.counters["bare_decode_ms"] = per_iteration_ms(baseline);
        state.counters["serial_decode_ms"] = per_iteration_ms(serial);
        state.counters["ratio"] = static_cast<double>(ours.count()) / static_cast<double>(baseline.count());
    }
    state.SetItemsProcessed(state.iterations() * cover_count);
}

BENCHMARK(BM_ShowSavedCovers)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FrameWhileASlowServerSendsCovers(benchmark::State& state)
{
    static SlowCoverServer server;
    tjhandle handle = tjInitDecompress();
    std::vector<std::uint8_t> target(static_cast<std::size_t>(cover_side) * cover_side * 4);
    using clock = std::chrono::steady_clock;
    double worst_frame_ms = 0;
    double worst_cpu_ms = 0;
    double frames = 0;
    clock::duration baseline{};

    for (auto _ : state) {
        state.PauseTiming();
        ScreenRig rig(server.base());
        // A return visit: the saved covers are there, and the device is online, so the loader
        // shows them and downloads every one again.
        rig.screen->internet_connected = true;
        rig.engine.stats().take();
        state.ResumeTiming();

        const auto start = clock::now();
        rig.screen->start_routine(rig.screen->covers.Load_all_covers());
        // Frame by frame through the loader's first wait, the downloads and the decodes of what
        // they saved, until nothing is on its way any more.
        bool settled = false;
        for (int frame = 0; frame < 3000 && !settled; ++frame) {
            const double cpu_before = main_thread_cpu_ms();
            rig.engine.run_frames(1);
            worst_cpu_ms = std::max(worst_cpu_ms, main_thread_cpu_ms() - cpu_before);
            settled = rig.engine.time() >= 1.5 && rig.queue.outstanding() == 0 && rig.queue.pending() == 0;
        }
        if (!settled) {
            state.SkipWithError("the covers never settled");
            break;
        }
        const auto summary = rig.engine.stats().take();
        state.SetIterationTime(std::chrono::duration<double>(clock::now() - start).count());
        worst_frame_ms = std::max(worst_frame_ms, summary.max);
        frames += static_cast<double>(summary.frames);
        baseline += bare_decode<clock>(handle, target, state);
    }
    tjDestroy(handle);

    const double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && baseline.count() > 0) {
        const double one_decode_ms =
            std::chrono::duration<double, std::milli>(baseline).count() / iterations / cover_count;
        state.counters["worst_frame_ms"] = worst_frame_ms;
        state.counters["worst_frame_cpu_ms"] = worst_cpu_ms;
        state.counters["frames"] = frames / iterations;
        state.counters["one_decode_ms"] = one_decode_ms;
        state.counters["ratio"] = worst_cpu_ms / one_decode_ms;
    }
}

BENCHMARK(BM_FrameWhileASlowServerSendsCovers)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
