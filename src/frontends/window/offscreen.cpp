#include "frontends/window/offscreen.h"

#include "frontends/window/scene_renderer.h"
#include "frontends/window/sdl_handles.h"
#include "frontends/window/text_engine.h"
#include "frontends/window/texture_cache.h"
#include "platform/files/partial_file.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

namespace orv::frontends::window {

namespace {

// libpng's simplified API keeps its state in a png_image; this frees it on every way out.
struct PngImage {
    png_image image;
    PngImage()
    {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
    std::string message() const { return image.message[0] ? std::string(image.message) : std::string("unknown error"); }
};

} // namespace

Status write_png(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgba)
{
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return make_error("cannot write " + path.string() + ": the picture's size does not match its pixels");
    // A screenshot goes into a folder that is there: a mistyped folder is an error, not a new
    // folder somewhere.
    std::error_code ec;
    if (const auto folder = path.parent_path(); !folder.empty() && !std::filesystem::is_directory(folder, ec))
        return make_error("cannot write " + path.string() + ": there is no folder " + folder.string());
    PngImage png;
    png.image.width = static_cast<png_uint_32>(width);
    png.image.height = static_cast<png_uint_32>(height);
    png.image.format = PNG_FORMAT_RGBA;
    // Encoded in memory first (the first call only measures), then put in place in one step.
    png_alloc_size_t size = 0;
    std::string bytes;
    if (png_image_write_to_memory(&png.image, nullptr, &size, 0, rgba.data(), width * 4, nullptr)) {
        bytes.resize(size);
        if (!png_image_write_to_memory(&png.image, bytes.data(), &size, 0, rgba.data(), width * 4, nullptr))
            size = 0;
    }
    if (size == 0)
        return make_error("cannot write " + path.string() + ": " + png.message());
    bytes.resize(size);
    if (auto stored = platform::replace_file(path, bytes); !stored)
        return make_error("cannot write " + path.string() + ": " + stored.error());
    return {};
}

Result<Picture> read_png(const std::filesystem::path& path)
{
    PngImage png;
    if (!png_image_begin_read_from_file(&png.image, path.c_str()))
        return make_error("cannot read " + path.string() + ": " + png.message());
    png.image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.width = static_cast<int>(png.image.width);
    picture.height = static_cast<int>(png.image.height);
    picture.rgba.resize(PNG_IMAGE_SIZE(png.image));
    if (!png_image_finish_read(&png.image, nullptr, picture.rgba.data(), 0, nullptr))
        return make_error("cannot read " + path.string() + ": " + png.message());
    return picture;
}

// Members go in reverse: the renderer's textures (scenes, text) before the renderer, the renderer
// before the surface it draws on.
struct OffscreenRenderer::Impl {
    PdfPages* pdf = nullptr;
    FontFiles fonts;
    SdlSurface surface;
    SdlRenderer renderer;
    std::unique_ptr<TextEngine> text;
    std::unique_ptr<SceneRenderer> scenes;
    FrameLayout layout;

    // A software renderer draws on the one surface it was made for: another size is a new
    // surface, renderer and text engine.
    Status make(int width, int height)
    {
        scenes.reset();
        text.reset();
        renderer.reset();
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, std::max(1, width), std::max(1, height), 32,
                                                     native_pixel_format));
        if (!surface)
            return make_error(std::string("cannot make an offscreen surface: ") + SDL_GetError());
        renderer.reset(SDL_CreateSoftwareRenderer(surface.get()));
        if (!renderer)
            return make_error(std::string("cannot make the software renderer: ") + SDL_GetError());
        TRY_ASSIGN(made, TextEngine::create(renderer.get(), fonts));
        text = std::move(made);
        scenes = std::make_unique<SceneRenderer>(renderer.get(), *text, pdf);
        return {};
    }
};

Result<std::unique_ptr<OffscreenRenderer>> OffscreenRenderer::create(int width, int height, PdfPages* pdf)
{
    auto impl = std::make_unique<Impl>();
    impl->pdf = pdf;
    TRY_ASSIGN(fonts, FontFiles::installed());
    impl->fonts = std::move(fonts);
    TRY(impl->make(width, height));
    return std::unique_ptr<OffscreenRenderer>(new OffscreenRenderer(std::move(impl)));
}

OffscreenRenderer::OffscreenRenderer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

OffscreenRenderer::~OffscreenRenderer() = default;

int OffscreenRenderer::width() const { return m_impl->surface->w; }
int OffscreenRenderer::height() const { return m_impl->surface->h; }

Status OffscreenRenderer::resize(int width, int height)
{
    if (width == this->width() && height == this->height())
        return {};
    return m_impl->make(width, height);
}

Status OffscreenRenderer::draw(engine::Engine& engine, const Overlay& overlay)
{
    const engine::Size viewport = engine.viewport();
    TRY(resize(static_cast<int>(std::ceil(viewport.width)), static_cast<int>(std::ceil(viewport.height))));
    // A resize makes the scene renderer afresh, so the theme is given after it.
    set_theme(engine.theme());
    engine.lay_out();
    // The focus names a widget of this scene only: it is not kept for the next picture.
    m_impl->scenes->set_focus(engine.focused(), engine.focus_ring_shown(), engine.focused_link());
    draw(engine.scene(), overlay, engine.text_scale(), engine.time(), 1, &engine.interaction());
    m_impl->scenes->set_focus(nullptr, false);
    return {};
}

void OffscreenRenderer::draw(const engine::Scene* scene, const Overlay& overlay, float text_scale, double time,
                             float ratio, const engine::Interaction* interaction)
{
    m_impl->scenes->draw(scene, interaction, overlay, CanvasTransform::at(ratio), text_scale, time, m_impl->layout);
    SDL_RenderFlush(m_impl->renderer.get());
}

void OffscreenRenderer::set_theme(engine::Theme theme) { m_impl->scenes->set_theme(theme); }

Picture OffscreenRenderer::pixels() const
{
    SDL_Surface* s = m_impl->surface.get();
    Picture p;
    p.width = s->w;
    p.height = s->h;
    p.rgba.resize(static_cast<std::size_t>(s->w) * static_cast<std::size_t>(s->h) * 4);
    SDL_LockSurface(s);
    SDL_ConvertPixels(s->w, s->h, s->format->format, s->pixels, s->pitch, SDL_PIXELFORMAT_RGBA32, p.rgba.data(),
                      s->w * 4);
    SDL_UnlockSurface(s);
    // What is on screen is opaque; blending antialiased text rounds the surface's own alpha a
    // shade below full, which a picture of the screen must not keep.
    for (std::size_t i = 3; i < p.rgba.size(); i += 4)
        p.rgba[i] = 255;
    return p;
}

Status OffscreenRenderer::screenshot(const std::filesystem::path& path) const
{
    const Picture p = pixels();
    return write_png(path, p.width, p.height, p.rgba);
}

} // namespace orv::frontends::window
