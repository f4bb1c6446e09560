#include "frontends/window/window_frontend.h"

#include "frontends/window/frame_layout.h"
#include "frontends/window/input.h"
#include "frontends/window/overlay_source.h"
#include "frontends/window/pdf_pages.h"
#include "frontends/window/scene_renderer.h"
#include "frontends/window/sdl_handles.h"
#include "frontends/window/text_engine.h"
#include "frontends/window/text_scale.h"
#include "frontends/window/view_state.h"

#include "frontends/window/offscreen.h"

#include "engine/log.h"
#include "engine/workers.h"
#include "platform/appearance/portal_appearance.h"
#include "platform/device/app_files.h"
#include "platform/device/quit_request.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

namespace orv::frontends::window {

namespace {

// SDL's video subsystem, started for as long as the window lives. SDL counts its starts, so a
// renderer of screenshots in the same process keeps its own.
class VideoSubsystem {
public:
    VideoSubsystem() = default;
    ~VideoSubsystem()
    {
        if (m_started)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    VideoSubsystem(const VideoSubsystem&) = delete;
    VideoSubsystem& operator=(const VideoSubsystem&) = delete;

    Status start()
    {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return make_error(std::string("no video driver can open a window: ") + SDL_GetError());
        m_started = true;
        return {};
    }

private:
    bool m_started = false;
};

// The caret shows for half a second and hides for half a second, counted from its last move, so
// a frame is only due at each change of phase.
constexpr double caret_half_period = 0.5;

// Whether two overlays draw the same. Pictures compare by identity, which is sound because the
// window holds the last drawn overlay, and with it its pictures, until the next one is drawn.
bool same_overlay(const Overlay& a, const Overlay& b)
{
    auto same_alert = [](const std::optional<Overlay::Alert>& x, const std::optional<Overlay::Alert>& y) {
        return x.has_value() == y.has_value() &&
               (!x || (x->title == y->title && x->message == y->message && x->button == y->button));
    };
    auto same_share = [](const std::optional<Overlay::Share>& x, const std::optional<Overlay::Share>& y) {
        return x.has_value() == y.has_value() && (!x || x->text == y->text);
    };
    auto same_permission = [](const std::optional<Overlay::Permission>& x,
                              const std::optional<Overlay::Permission>& y) {
        return x.has_value() == y.has_value() && (!x || (x->title == y->title && x->message == y->message &&
                                                         x->allow == y->allow && x->deny == y->deny));
    };
    return same_alert(a.alert, b.alert) && same_share(a.share, b.share) && same_permission(a.permission, b.permission) &&
           a.banner == b.banner && a.banner_texture == b.banner_texture && a.interstitial == b.interstitial &&
           a.interstitial_texture == b.interstitial_texture;
}

// The ORVESSA_PIXEL_RATIO override of the display's density (tests, and displays that misreport
// their size), when it is set to a ratio.
std::optional<float> forced_ratio()
{
    const char* forced = std::getenv("ORVESSA_PIXEL_RATIO");
    if (!forced)
        return std::nullopt;
    char* end = nullptr;
    const float value = std::strtof(forced, &end);
    if (end == forced || !std::isfinite(value) || value < 0.5f || value > 8) {
        engine::log().warning(std::string("ORVESSA_PIXEL_RATIO is not a ratio from 0.5 to 8: ") + forced);
        return std::nullopt;
    }
    return value;
}

// The display's density as a multiple of 96 dots per inch, in quarters, at least 1.
float display_factor(SDL_Window* window)
{
    if (const auto forced = forced_ratio())
        return *forced;
    const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
    float ddpi = 0, hdpi = 0, vdpi = 0;
    if (SDL_GetDisplayDPI(std::max(0, display), &ddpi, &hdpi, &vdpi) != 0 || !(hdpi > 0))
        return 1;
    return std::max(1.0f, std::round(hdpi / 96.0f * 4) / 4);
}

// Whether the system itself gives the window more pixels than points (a scaled desktop): its
// points are then logical pixels, and the display's density is already in the ratio. An
// override of the ratio applies in any case.
bool system_scales(int pixels, int points)
{
    return pixels > points && !std::getenv("ORVESSA_PIXEL_RATIO");
}

// What a drawn frame showed: a frame whose inputs are all equal would draw the same picture, so
// the window skips it. Each part is a change counter or a value, never an address.
struct FrameInputs {
    std::uint64_t scene_serial = 0; // counts the scenes shown
    std::uint64_t scene_revision = 0;
    std::uint64_t view_revision = 0;
    std::uint64_t interaction_revision = 0;
    std::uint64_t pdf_revision = 0;
    std::uint64_t theme_revision = 0;
    std::uint64_t focus_revision = 0;
    int pixels_w = 0, pixels_h = 0;
    float ratio = 1;
    float viewport_w = 0, viewport_h = 0;
    float text_scale = 1;
    float scroll_x = 0, scroll_y = 0;
    int caret_phase = -1;

    bool operator==(const FrameInputs&) const = default;
};

} // namespace

struct WindowFrontend::Impl {
    engine::Engine& engine;
    app::App& app;
    WindowOptions options;

    // Declared in the order they are made; torn down the other way round, the window last.
    VideoSubsystem video;
    SdlWindow window;
    SdlRenderer renderer;
    std::unique_ptr<TextEngine> text;
    std::unique_ptr<PdfPages> pdf;
    std::unique_ptr<SceneRenderer> scene_renderer;
    std::unique_ptr<TextScaleFile> scale_file;
    // The theme: the one the user chose (kept in window.json), else the desktop's preference.
    std::optional<engine::Theme> chosen_theme;
    bool following_desktop = false;
    // Until the desktop has answered, or a moment has passed, nothing is drawn: a dark desktop's
    // window does not open in the light theme for a frame or two.
    bool theme_settled = false;
    std::chrono::steady_clock::time_point theme_deadline;
    std::unique_ptr<platform::Appearance> appearance;
    ViewState view;
    FrameLayout layout;
    std::unique_ptr<Input> input;

    FrameInputs last_drawn;
    Overlay last_overlay;
    std::uint64_t scene_serial = 0;
    // The display's density when the system does not scale the window itself (display_factor).
    float density = 1;
    bool drawn_once = false;
    // Set by what the frame's inputs do not show: the window was uncovered or resized by the system.
    bool must_draw = true;
    bool drew = false;
    bool quit = false;
    // Whether SDL_WaitEventTimeout sleeps in the video driver until an event comes, rather than
    // polling every millisecond (SDL 2.26 does so for these drivers).
    bool native_wait = false;
    // Last, so that the icon's answer from the workers finds nothing once the window is going.
    engine::Lifetime lifetime;

    Impl(engine::Engine& e, app::App& a, WindowOptions o) : engine(e), app(a), options(std::move(o)) {}
    ~Impl()
    {
        engine.set_render_hook({});
        engine.interaction().pdf_page_count = {};
        engine.on_theme_changed = {};
    }

    Status open();
    void pump_events();
    void step();
    void render();
    void follow_theme(std::optional<engine::Theme> chosen);
    void set_icon(const Result<Picture>& picture);
};

void name_windows_for_desktop()
{
    const std::string id(platform::desktop_id);
    ::setenv("SDL_VIDEO_X11_WMCLASS", id.c_str(), 0);
    ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", id.c_str(), 0);
}

void WindowFrontend::Impl::set_icon(const Result<Picture>& picture)
{
    if (!picture) {
        engine::log().warning("window: no icon: " + picture.error());
        return;
    }
    // SDL copies the pixels it keeps as the icon, so the surface only borrows the picture's.
    SdlSurface surface(SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(picture->rgba.data()),
                                                          picture->width, picture->height, 32, picture->width * 4,
                                                          SDL_PIXELFORMAT_RGBA32));
    if (!surface) {
        engine::log().warning(std::string("window: no icon: ") + SDL_GetError());
        return;
    }
    SDL_SetWindowIcon(window.get(), surface.get());
}

Status WindowFrontend::Impl::open()
{
    // The first click on a window that is not yet focused should press what it lands on, as
    // a tap would, rather than only bring the window forward.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    TRY(video.start());
    // With no display SDL falls back to drivers that draw where nobody sees; those serve the
    // tests, which ask for them by name, but a user would be left looking at nothing.
    const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if ((driver == "offscreen" || driver == "dummy") && !(asked && driver == asked))
        return make_error("there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    native_wait = driver == "x11" || driver == "wayland" || driver == "windows" || driver == "cocoa";
    window.reset(SDL_CreateWindow("Orvessa", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, options.width,
                                  options.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window)
        return make_error(std::string("the window cannot be created: ") + SDL_GetError());
    renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_ACCELERATED));
    if (!renderer) {
        engine::log().debug(std::string("window: no accelerated renderer (") + SDL_GetError() +
                            "); drawing in software");
        renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    }
    if (!renderer)
        return make_error(std::string("the window has no renderer: ") + SDL_GetError());
    // Where the system gives the window more pixels than points (a scaled desktop), the points
    // are logical pixels already. Elsewhere a dense display's window is made larger by its
    // density, so that the logical size stays what was asked for.
    density = display_factor(window.get());
    int pixels_w = 0, pixels_h = 0;
    SDL_GetRendererOutputSize(renderer.get(), &pixels_w, &pixels_h);
    const float grow = system_scales(pixels_w, options.width) ? 1 : density;
    if (grow != 1)
        SDL_SetWindowSize(window.get(), static_cast<int>(std::lround(static_cast<float>(options.width) * grow)),
                          static_cast<int>(std::lround(static_cast<float>(options.height) * grow)));
    // No smaller than the engine's smallest canvas.
    SDL_SetWindowMinimumSize(window.get(), static_cast<int>(std::lround(engine::min_canvas_width * grow)),
                             static_cast<int>(std::lround(engine::min_canvas_height * grow)));
    // The first frame lays the screen out for the window already; each draw follows it from there.
    engine.set_viewport(static_cast<float>(options.width), static_cast<float>(options.height));

    TRY_ASSIGN(fonts, FontFiles::installed());
    TRY_ASSIGN(made_text, TextEngine::create(renderer.get(), fonts));
    text = std::move(made_text);
    app::Services& services = app.services();
    if (!options.icon.empty())
        services.workers.run([file = options.icon](engine::WorkerPool::Job&) { return read_png(file); },
                             lifetime.guard([this](Result<Picture> picture) { set_icon(picture); }));
    pdf = std::make_unique<PdfPages>(services.workers, engine.queue());
    scene_renderer = std::make_unique<SceneRenderer>(renderer.get(), *text, pdf.get());

    scale_file = std::make_unique<TextScaleFile>(options.data_folder, &services.workers);
    const WindowSettings settings = scale_file->load_settings();
    engine.set_text_scale(settings.text_scale);
    follow_theme(settings.theme);

    InputHooks hooks = InputHooks::sdl();
    hooks.scene_changed = [this] {
        scene_renderer->forget_scene();
        ++scene_serial;
    };
    hooks.text_scale_changed = [this](float scale) { scale_file->save(scale); };
    input = std::make_unique<Input>(engine, &services, view, layout, std::move(hooks));
    engine.interaction().pdf_page_count = [this](const engine::PdfViewer& viewer) {
        return pdf->page_count(viewer.source());
    };
    // SDL starts with text input on; it belongs to the field being edited only.
    SDL_StopTextInput();
    engine.set_render_hook([this] { render(); });
    return {};
}

void WindowFrontend::Impl::follow_theme(std::optional<engine::Theme> chosen)
{
    chosen_theme = chosen;
    if (chosen_theme)
        engine.set_theme(*chosen_theme);
    // A theme chosen in the app (Ctrl+T, a theme button) is the user's from then on, and kept.
    engine.on_theme_changed = [this](engine::Theme theme) {
        if (following_desktop)
            return;
        chosen_theme = theme;
        scale_file->save_theme(theme);
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string bus = options.session_bus.value_or(platform::session_bus_address(runtime ? runtime : ""));
    theme_settled = chosen_theme || bus.empty();
    theme_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    appearance = std::make_unique<platform::PortalAppearance>(engine.queue(), bus);
    appearance->watch([this](platform::ColourScheme scheme) {
        theme_settled = true;
        if (chosen_theme)
            return;
        following_desktop = true;
        engine.set_theme(scheme == platform::ColourScheme::Dark ? engine::Theme::Dark : engine::Theme::Light);
        following_desktop = false;
    });
}

void WindowFrontend::Impl::pump_events()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_WINDOWEVENT &&
            (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
             event.window.event == SDL_WINDOWEVENT_RESTORED))
            must_draw = true;
        // Moved to another display: its density may differ (the ratio is in the next frame's inputs).
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED)
            density = display_factor(window.get());
        input->handle(event);
    }
}

void WindowFrontend::Impl::step()
{
    drew = false;
    if (quit)
        return;
    input->sync_scene();
    pump_events();
    if (input->close_requested()) {
        // Closing is first a focus loss, which the behaviours hear in one last frame, then a quit.
        engine.post_focus(false);
        engine.run_frame();
        quit = true;
        return;
    }
    engine.run_frame();
    if (app.services().quit.requested()) {
        // Quitting from the app leaves it as closing the window does: focus first, then the end.
        engine.post_focus(false);
        engine.run_frame();
        quit = true;
    }
}

void WindowFrontend::Impl::render()
{
    drew = false;
    input->sync_scene();
    if (!theme_settled && std::chrono::steady_clock::now() < theme_deadline)
        return;
    int pixels_w = 0, pixels_h = 0, points_w = 0, points_h = 0;
    if (SDL_GetRendererOutputSize(renderer.get(), &pixels_w, &pixels_h) != 0 || pixels_w <= 0 || pixels_h <= 0)
        return; // minimised
    SDL_GetWindowSize(window.get(), &points_w, &points_h);
    const float system_x = points_w > 0 ? static_cast<float>(pixels_w) / static_cast<float>(points_w) : 1;
    const float system_y = points_h > 0 ? static_cast<float>(pixels_h) / static_cast<float>(points_h) : 1;
    // The pixel ratio: the system's own scaling of the window, times the display's density where
    // the system does not scale it.
    const float ratio = system_x * (system_scales(pixels_w, points_w) ? 1.0f : density);
    const float logical_w = static_cast<float>(pixels_w) / ratio, logical_h = static_cast<float>(pixels_h) / ratio;
    if (const engine::Size now = engine.viewport(); now.width != logical_w || now.height != logical_h)
        engine.set_viewport(logical_w, logical_h);
    engine.lay_out();

    // A window smaller than the canvas shows part of it, scrolled within bounds.
    const engine::Rect canvas = engine.canvas();
    view.canvas_scroll_x = std::clamp(view.canvas_scroll_x, 0.0f, std::max(0.0f, canvas.w - logical_w));
    view.canvas_scroll_y = std::clamp(view.canvas_scroll_y, 0.0f, std::max(0.0f, canvas.h - logical_h));
    const CanvasTransform transform = CanvasTransform::at(ratio, view.canvas_scroll_x, view.canvas_scroll_y);
    input->set_transform(transform, system_x, system_y);

    Overlay overlay = overlay_of(app.services());
    FrameInputs inputs;
    inputs.scene_serial = scene_serial;
    inputs.scene_revision = engine.scene() ? engine.scene()->revision() : 0;
    inputs.view_revision = view.revision;
    inputs.interaction_revision = engine.interaction().revision();
    inputs.pdf_revision = pdf->revision();
    inputs.theme_revision = engine.theme_revision();
    inputs.focus_revision = engine.focus_revision();
    inputs.pixels_w = pixels_w;
    inputs.pixels_h = pixels_h;
    inputs.ratio = ratio;
    inputs.viewport_w = logical_w;
    inputs.viewport_h = logical_h;
    inputs.text_scale = engine.text_scale();
    inputs.scroll_x = view.canvas_scroll_x;
    inputs.scroll_y = view.canvas_scroll_y;
    if (const auto& editing = engine.interaction().editing())
        inputs.caret_phase = static_cast<int>(
            static_cast<std::int64_t>(std::floor((engine.time() - editing->caret_moved_at) / caret_half_period)) % 2);
    if (drawn_once && !must_draw && inputs == last_drawn && same_overlay(overlay, last_overlay))
        return;
    scene_renderer->set_theme(engine.theme());
    scene_renderer->set_focus(engine.focused(), engine.focus_ring_shown(), engine.focused_link());
    scene_renderer->draw(engine.scene(), &engine.interaction(), overlay, transform, engine.text_scale(), engine.time(),
                         layout);
    input->frame_drawn();
    SDL_RenderPresent(renderer.get());
    last_drawn = inputs;
    last_overlay = std::move(overlay);
    drawn_once = true;
    must_draw = false;
    drew = true;
}

Result<std::unique_ptr<WindowFrontend>> WindowFrontend::create(engine::Engine& engine, app::App& app,
                                                               WindowOptions options)
{
    auto impl = std::make_unique<Impl>(engine, app, std::move(options));
    TRY(impl->open());
    return std::unique_ptr<WindowFrontend>(new WindowFrontend(std::move(impl)));
}

WindowFrontend::WindowFrontend(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
WindowFrontend::~WindowFrontend() = default;

int WindowFrontend::run()
{
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(m_impl->engine.nominal_delta_time()));
    auto due = clock::now();
    while (!m_impl->quit) {
        step();
        if (m_impl->quit)
            break;
        // The next frame is due one period after this one was; after a stall it starts from now
        // instead of running the missed frames back to back.
        due += period;
        const auto now = clock::now();
        if (due < now)
            due = now;
        // Until then the loop sleeps. Where the video driver can wait on its own events, an event
        // that arrives meanwhile is taken in at once, so a click reaches the engine without
        // waiting for the frame. Elsewhere SDL's wait would poll every millisecond, which costs
        // more than the idle frames themselves; there the loop sleeps to the frame, and the events
        // wait for it.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - clock::now());
            if (left.count() < 1 || m_impl->input->close_requested())
                break;
            if (!m_impl->native_wait) {
                std::this_thread::sleep_until(due);
                break;
            }
            if (SDL_WaitEventTimeout(nullptr, static_cast<int>(left.count())) == 1)
                m_impl->pump_events();
        }
    }
    return 0;
}

void WindowFrontend::step() { m_impl->step(); }
bool WindowFrontend::drew_last_step() const { return m_impl->drew; }
bool WindowFrontend::quit_requested() const { return m_impl->quit; }
SDL_Window* WindowFrontend::sdl_window() const { return m_impl->window.get(); }

} // namespace orv::frontends::window
