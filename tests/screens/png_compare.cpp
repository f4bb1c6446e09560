// Compares a screenshot with its golden picture within a small tolerance, since the fonts come
// from the installed package and their rasterisation may shift a little between versions.
//
//   png_compare GOLDEN ACTUAL OUT_DIR
//
// A pixel is off when any of its channels differs by more than 24; the pictures match when they
// have the same size and at most 0.5% of their pixels are off. On a mismatch the actual picture
// and a diff picture (the golden faded to grey, the pixels that are off in red) are written to
// OUT_DIR under the golden's name, and the message says where. Exit status: 0 on a match, 1 on a
// mismatch, 2 when a picture cannot be read or written.
#include "frontends/window/offscreen.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using orv::frontends::window::Picture;

constexpr int channel_tolerance = 24;
constexpr double off_fraction_allowed = 0.005;

bool channel_off(std::uint8_t a, std::uint8_t b) { return std::abs(int(a) - int(b)) > channel_tolerance; }

// The golden faded towards white, so that the red marks stand out over where they lie.
void mark(const Picture& golden, const Picture& actual, Picture& diff, long& off)
{
    diff.width = golden.width;
    diff.height = golden.height;
    diff.rgba.resize(golden.rgba.size());
    off = 0;
    for (std::size_t i = 0; i + 3 < golden.rgba.size(); i += 4) {
        bool differs = false;
        for (std::size_t c = 0; c < 4; ++c)
            differs = differs || channel_off(golden.rgba[i + c], actual.rgba[i + c]);
        if (differs) {
            ++off;
            diff.rgba[i] = 255;
            diff.rgba[i + 1] = 0;
            diff.rgba[i + 2] = 0;
        } else {
            const int grey = (golden.rgba[i] * 30 + golden.rgba[i + 1] * 59 + golden.rgba[i + 2] * 11) / 100;
            const auto faded = static_cast<std::uint8_t>(255 - (255 - grey) / 4);
            diff.rgba[i] = diff.rgba[i + 1] = diff.rgba[i + 2] = faded;
        }
        diff.rgba[i + 3] = 255;
    }
}

int write_failure(const fs::path& golden_path, const Picture& actual, const Picture* diff, const fs::path& out_dir)
{
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    const std::string stem = golden_path.stem().string();
    const fs::path actual_out = out_dir / (stem + ".actual.png");
    if (auto st = orv::frontends::window::write_png(actual_out, actual.width, actual.height, actual.rgba); !st) {
        std::fprintf(stderr, "png_compare: %s\n", st.error().c_str());
        return 2;
    }
    std::fprintf(stderr, "png_compare: the actual picture is %s\n", actual_out.c_str());
    if (diff) {
        const fs::path diff_out = out_dir / (stem + ".diff.png");
        if (auto st = orv::frontends::window::write_png(diff_out, diff->width, diff->height, diff->rgba); !st) {
            std::fprintf(stderr, "png_compare: %s\n", st.error().c_str());
            return 2;
        }
        std::fprintf(stderr, "png_compare: the differences are marked in red in %s\n", diff_out.c_str());
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: png_compare GOLDEN ACTUAL OUT_DIR\n");
        return 2;
    }
    const fs::path golden_path = argv[1];
    const fs::path actual_path = argv[2];
    const fs::path out_dir = argv[3];

    auto actual = orv::frontends::window::read_png(actual_path);
    if (!actual) {
        std::fprintf(stderr, "png_compare: %s\n", actual.error().c_str());
        return 2;
    }
    std::error_code ec;
    if (!fs::exists(golden_path, ec)) {
        std::fprintf(stderr, "png_compare: there is no golden picture %s (ORVESSA_UPDATE_GOLDEN=1 writes it)\n",
                     golden_path.c_str());
        return write_failure(golden_path, *actual, nullptr, out_dir);
    }
    auto golden = orv::frontends::window::read_png(golden_path);
    if (!golden) {
        std::fprintf(stderr, "png_compare: %s\n", golden.error().c_str());
        return 2;
    }
    if (golden->width != actual->width || golden->height != actual->height) {
        std::fprintf(stderr, "png_compare: %s is %dx%d, the screenshot %dx%d\n", golden_path.c_str(), golden->width,
                     golden->height, actual->width, actual->height);
        return write_failure(golden_path, *actual, nullptr, out_dir);
    }

    Picture diff;
    long off = 0;
    mark(*golden, *actual, diff, off);
    const long total = static_cast<long>(golden->width) * golden->height;
    const double fraction = total > 0 ? static_cast<double>(off) / static_cast<double>(total) : 0.0;
    if (fraction <= off_fraction_allowed) {
        std::printf("png_compare: %s matches (%ld of %ld pixels off)\n", golden_path.filename().c_str(), off, total);
        return 0;
    }
    std::fprintf(stderr, "png_compare: %s differs: %ld of %ld pixels (%.2f%%) are off by more than %d, at most %.2f%% may be\n",
                 golden_path.c_str(), off, total, fraction * 100, channel_tolerance, off_fraction_allowed * 100);
    return write_failure(golden_path, *actual, &diff, out_dir);
}
