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

#include "engine/log.h"
#include "platform/appearance/portal_appearance.h"
#include "platform/device/quit_request.h"

#include <SDL.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdint>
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

// A 64-bit mix of everything a frame would draw; equal fingerprints draw equal frames.
class Fingerprint {
public:
    void add(std::uint64_t v) { m_h ^= v + 0x9e3779b97f4a7c15ull + (m_h << 6) + (m_h >> 2); }
    void add(const void* p) { add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p))); }
    void add(bool b) { add(static_cast<std::uint64_t>(b)); }
    void add(int v) { add(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
    void add(float f) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f))); }
    void add(double d) { add(std::bit_cast<std::uint64_t>(d)); }
    void add(std::string_view s) { add(static_cast<std::uint64_t>(std::hash<std::string_view>{}(s))); }
    std::uint64_t value() const { return m_h; }

private:
    std::uint64_t m_h = 0xcbf29ce484222325ull;
};

void add_widget(Fingerprint& f, const engine::Widget& w)
{
    using T = engine::WidgetType;
    f.add(&w);
    f.add(w.active_self());
    f.add(w.rect.x);
    f.add(w.rect.y);
    f.add(w.rect.w);
    f.add(w.rect.h);
    switch (w.type()) {
    case T::Label:
    case T::RichLabel:
        f.add(static_cast<std::uint64_t>(static_cast<const engine::Label&>(w).revision()));
        break;
    case T::RawImage:
        f.add(static_cast<const engine::RawImage&>(w).texture().get());
        break;
    case T::Scrollbar:
        f.add(static_cast<const engine::Scrollbar&>(w).value());
        break;
    case T::Slider: {
        const auto& s = static_cast<const engine::Slider&>(w);
        f.add(s.min());
        f.add(s.max());
        f.add(s.value());
        break;
    }
    case T::Dropdown: {
        // A new list of options is a new vector: its buffer and length stand for its contents.
        const auto& d = static_cast<const engine::Dropdown&>(w);
        f.add(d.value());
        f.add(static_cast<const void*>(d.options().data()));
        f.add(static_cast<std::uint64_t>(d.options().size()));
        break;
    }
    case T::InputField:
        f.add(std::string_view(static_cast<const engine::InputField&>(w).text()));
        break;
    case T::Button:
        f.add(std::string_view(static_cast<const engine::Button&>(w).caption()));
        break;
    case T::PdfViewer: {
        const auto& p = static_cast<const engine::PdfViewer&>(w);
        f.add(std::string_view(p.source()));
        f.add(p.page());
        f.add(p.page_count());
        f.add(p.rendered().get());
        break;
    }
    case T::Object:
        break;
    }
}

void add_overlay(Fingerprint& f, const Overlay& o)
{
    f.add(o.alert.has_value());
    if (o.alert) {
        f.add(std::string_view(o.alert->title));
        f.add(std::string_view(o.alert->message));
        f.add(std::string_view(o.alert->button));
    }
    f.add(o.share.has_value());
    if (o.share)
        f.add(std::string_view(o.share->text));
    f.add(o.permission.has_value());
    if (o.permission) {
        f.add(std::string_view(o.permission->title));
        f.add(std::string_view(o.permission->message));
    }
    f.add(o.banner);
    f.add(o.banner_texture.get());
    f.add(o.interstitial);
    f.add(o.interstitial_texture.get());
}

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

    std::uint64_t last_fingerprint = 0;
    bool drawn_once = false;
    // Set by what the fingerprint does not see: the window was uncovered or resized by the system.
    bool must_draw = true;
    bool drew = false;
    bool quit = false;
    // Whether SDL_WaitEventTimeout sleeps in the video driver until an event comes, rather than
    // polling every millisecond (SDL 2.26 does so for these drivers).
    bool native_wait = false;

    Impl(engine::Engine& e, app::App& a, WindowOptions o) : engine(e), app(a), options(std::move(o)) {}
    ~Impl()
    {
        engine.set_render_hook({});
        engine.on_theme_changed = {};
    }

    Status open();
    void pump_events();
    void step();
    void render();
    void follow_theme(std::optional<engine::Theme> chosen);
    std::uint64_t fingerprint(const Overlay& overlay, int width, int height) const;
};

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
    SDL_SetWindowMinimumSize(window.get(), 270, 480);
    renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_ACCELERATED));
    if (!renderer) {
        engine::log().debug(std::string("window: no accelerated renderer (") + SDL_GetError() +
                            "); drawing in software");
        renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    }
    if (!renderer)
        return make_error(std::string("the window has no renderer: ") + SDL_GetError());

    TRY_ASSIGN(fonts, FontFiles::installed());
    TRY_ASSIGN(made_text, TextEngine::create(renderer.get(), fonts));
    text = std::move(made_text);
    app::Services& services = app.services();
    pdf = std::make_unique<PdfPages>(services.workers, engine.queue());
    scene_renderer = std::make_unique<SceneRenderer>(renderer.get(), *text, pdf.get());

    scale_file = std::make_unique<TextScaleFile>(options.data_folder, &services.workers);
    const WindowSettings settings = scale_file->load_settings();
    view.text_scale = settings.text_scale;
    follow_theme(settings.theme);

    InputHooks hooks = InputHooks::sdl();
    hooks.scene_changed = [this] { scene_renderer->forget_scene(); };
    hooks.text_scale_changed = [this](float scale) { scale_file->save(scale); };
    hooks.pdf_page_count = [this](const std::string& source) { return pdf->page_count(source); };
    input = std::make_unique<Input>(engine, &services, view, layout, std::move(hooks));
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
    input->frame_ran();
    if (app.services().quit.requested()) {
        // Quitting from the app leaves it as closing the window does: focus first, then the end.
        engine.post_focus(false);
        engine.run_frame();
        quit = true;
    }
}

std::uint64_t WindowFrontend::Impl::fingerprint(const Overlay& overlay, int width, int height) const
{
    Fingerprint f;
    const engine::Scene* scene = engine.scene();
    f.add(scene);
    if (scene) {
        f.add(std::string_view(scene->name()));
        for (const auto& w : scene->widgets())
            add_widget(f, *w);
    }
    add_overlay(f, overlay);
    f.add(static_cast<std::uint64_t>(view.revision));
    f.add(engine.theme_revision());
    f.add(width);
    f.add(height);
    if (view.editing)
        f.add(static_cast<std::uint64_t>(std::floor((engine.time() - view.caret_moved_at) / caret_half_period)) % 2);
    f.add(static_cast<std::uint64_t>(pdf->revision()));
    return f.value();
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
    const CanvasTransform transform = CanvasTransform::fit(pixels_w, pixels_h);
    input->set_transform(transform, points_w > 0 ? static_cast<float>(pixels_w) / static_cast<float>(points_w) : 1,
                         points_h > 0 ? static_cast<float>(pixels_h) / static_cast<float>(points_h) : 1);

    const Overlay overlay = overlay_of(app.services());
    const std::uint64_t print = fingerprint(overlay, pixels_w, pixels_h);
    if (drawn_once && !must_draw && print == last_fingerprint)
        return;
    scene_renderer->set_theme(engine.theme());
    scene_renderer->draw(engine.scene(), overlay, view, transform, engine.time(), layout);
    SDL_RenderPresent(renderer.get());
    last_fingerprint = print;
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

} // namespace orv::frontends::window
