#pragma once

#include "engine/engine.h"
#include "engine/result.h"
#include "engine/scene.h"
#include "engine/theme.h"
#include "frontends/window/overlay.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace orv::frontends::window {

class PdfPages;

// Writes 8-bit RGBA pixels, rows top to bottom, as a PNG file: to a temporary beside `path`,
// renamed into place once complete. Fails with a text naming the file.
Status write_png(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgba);

// Reads a PNG file into 8-bit RGBA (the window's icon, the screenshot tests).
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};
Result<Picture> read_png(const std::filesystem::path& path);

// The renderer of the window drawing on a software surface: screenshots in headless runs, the
// golden screenshot tests and the benchmarks. Needs no display or video driver.
class OffscreenRenderer {
public:
    // A target of `width` x `height` pixels.
    static Result<std::unique_ptr<OffscreenRenderer>> create(int width = 540, int height = 960,
                                                             PdfPages* pdf = nullptr);
    ~OffscreenRenderer();
    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

    // Lays out the engine's scene and draws it with the overlay as the window would, with no
    // pointer or keyboard state, at the engine's viewport one pixel per logical pixel and at its
    // text scale and theme: the target takes the viewport's size first when it has another.
    Status draw(engine::Engine& engine, const Overlay& overlay);
    // Draws a scene already laid out on the target as it is, `ratio` pixels per logical pixel.
    void draw(const engine::Scene* scene, const Overlay& overlay, float text_scale, double time, float ratio = 1,
              const engine::Interaction* interaction = nullptr);
    // The theme the next draws are in (light until set; draw(engine, …) takes the engine's).
    void set_theme(engine::Theme theme);
    // Gives the target another size (its contents are lost).
    Status resize(int width, int height);
    int width() const;
    int height() const;

    Picture pixels() const;
    Status screenshot(const std::filesystem::path& path) const;

private:
    struct Impl;
    explicit OffscreenRenderer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace orv::frontends::window
