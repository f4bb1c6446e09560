// Cost of showing saved covers the way a list screen does (the cover cache finds each file, reads
// and decodes it, and hands the texture to its picture widget) against the bare TurboJPEG decode
// of the same bytes already in memory into a buffer made beforehand. Both run in every iteration,
// interleaved, so the "ratio" counter compares them under the same load.
#include "app/app.h"
#include "bench_app.h"
#include "app/screens/cover_cache.h"
#include "app/screens/screen_services.h"
#include "engine/widgets.h"
#include "platform/images/jpeg.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int cover_count = 16;
constexpr int cover_side = 900;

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
    CoverScreen(orv::app::Services& services, std::string folder)
        : ScreenServices(services, Screen::Books), m_folder(std::move(folder)), covers(*this, cover_set())
    {
    }

private:
    std::string m_folder;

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
        set.address = [](int) { return orv::app::Text(); };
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
    std::ofstream(folder / "Covers.json") << R"({"widgets": [{"repeat": {"from": 1, "to": 16},
        "widgets": [{"name": "Lesson{n}_img_cover", "type": "raw_image"}]}],
        "behaviours": [{"type": "CoverScreen"}]})";
    return folder;
}

// The real app composition on a virtual clock, showing that scene.
struct ScreenRig : orv::bench::BenchApp {
    CoverScreen* screen = nullptr;

    ScreenRig() : BenchApp("orvessa-bench-cover-screen", "{}", cover_scenes())
    {
        const std::string root = covers().paths().front().parent_path().string();
        engine.register_behaviour("CoverScreen", [this, root](const nlohmann::json&) {
            auto made = std::make_unique<CoverScreen>(services(), root);
            screen = made.get();
            return made;
        });
        load("Covers");
        if (!screen)
            throw std::runtime_error("the benchmark scene has no cover screen");
    }
};

void BM_ShowSavedCovers(benchmark::State& state)
{
    const auto& folder = covers();
    ScreenRig rig;
    tjhandle handle = tjInitDecompress();
    std::vector<std::uint8_t> target(static_cast<std::size_t>(cover_side) * cover_side * 4);
    using clock = std::chrono::steady_clock;
    clock::duration ours{};
    clock::duration baseline{};

    for (auto _ : state) {
        const auto start = clock::now();
        for (int n = 1; n <= cover_count; ++n)
            rig.screen->covers.open_cover(n);
        benchmark::DoNotOptimize(rig.engine.scene());
        const auto middle = clock::now();
        for (const auto& bytes : folder.bytes()) {
            if (tjDecompress2(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), target.data(), cover_side,
                              cover_side * 4, cover_side, TJPF_RGBA, 0) != 0) {
                state.SkipWithError(tjGetErrorStr2(handle));
                break;
            }
            benchmark::DoNotOptimize(target.data());
        }
        const auto end = clock::now();
        ours += middle - start;
        baseline += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    tjDestroy(handle);

    const double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && baseline.count() > 0) {
        state.counters["show_ms"] = std::chrono::duration<double, std::milli>(ours).count() / iterations;
        state.counters["bare_decode_ms"] = std::chrono::duration<double, std::milli>(baseline).count() / iterations;
        state.counters["ratio"] = static_cast<double>(ours.count()) / static_cast<double>(baseline.count());
    }
    state.SetItemsProcessed(state.iterations() * cover_count);
}

BENCHMARK(BM_ShowSavedCovers)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
