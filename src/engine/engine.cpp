/*
 * Runs the app frame by frame: run_frame() advances time, delivers focus changes and queued work,
 * starts and updates behaviours, steps routines, lays out, renders and, last, swaps the scene.
 * load_scene() merely records a name, while load_scene_now() reads, checks and builds the new
 * scene before it gives up the old one. Clicks, selections, typed text and scrolls find their
 * widget through interactive() and pass its event to fire(), which looks for a behaviour with the
 * handler. lay_out() can be called before any decision that needs current geometry, since it
 * returns at once when nothing it depends on has changed.
 */
#include "engine/engine.h"

#include "engine/catch_point.h"
#include "engine/log.h"

#include <algorithm>
#include <cmath>

namespace orv::engine {

// Sums up the samples gathered since the previous call and clears them, so two calls in a row do
// not report the same frames twice.
FrameStats::Summary FrameStats::take()
{
    Summary s;
    s.frames = m_samples.size();
    if (s.frames == 0)
        return s;
    double sum = 0;
    for (double v : m_samples)
        sum += v;
    s.mean = sum / static_cast<double>(s.frames);
    std::vector<double> sorted = m_samples;
    std::sort(sorted.begin(), sorted.end());
    s.max = sorted.back();
    // The 95th percentile by nearest rank, turned into an index from zero: 30 samples give
    // ceil(28.5) - 1 = 28, the second largest. With 10 samples it is index 9, the maximum itself.
    std::size_t idx = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(s.frames))) - 1;
    s.p95 = sorted[std::min(idx, s.frames - 1)];
    m_samples.clear();
    return s;
}

Engine::Engine(EngineOptions options, MainThreadQueue& queue)
    : m_options(std::move(options)), m_queue(queue), m_dt(m_options.delta_time), m_scheduler(m_frame, m_time)
{
}

// The scene goes first, so its behaviours can still reach the persistent ones in on_destroy().
// Those in turn are freed together after the last of them was told, so one may still use another
// while it shuts down.
Engine::~Engine()
{
    destroy_scene();
    for (auto& b : m_persistent) {
        (void)contain(b->culprit("on_destroy"), [&] { b->on_destroy(); });
        m_scheduler.kill_owned_by(b.get());
    }
    m_persistent.clear();
}

void Engine::register_behaviour(std::string type, BehaviourFactory factory)
{
    m_factories[std::move(type)] = std::move(factory);
}

bool Engine::has_behaviour(std::string_view type) const { return m_factories.find(type) != m_factories.end(); }

void Engine::set_delta_time(double seconds)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(seconds > 0) || !std::isfinite(seconds))
        return;
    m_options.delta_time = seconds;
    // Under the real clock the new value serves just as the step of a first frame, which has no
    // earlier one to measure from.
    if (m_options.clock == ClockMode::Virtual)
        m_dt = seconds;
}

// A failure is already logged when the status comes back, and the behaviour stays in place. That
// is why add_persistent() can drop the answer, while instantiate_behaviours() looks in it for a
// missing widget.
Status Engine::awake(Behaviour& b)
{
    return contain(b.culprit("awake"), [&] { b.awake(); });
}

Behaviour& Engine::add_persistent(std::unique_ptr<Behaviour> behaviour, std::string type)
{
    // The links and the type name are set before awake(), which may call engine() and whose
    // failures are logged under that name.
    behaviour->m_engine = this;
    behaviour->m_scene = nullptr;
    behaviour->m_type = std::move(type);
    Behaviour& ref = *behaviour;
    m_persistent.push_back(std::move(behaviour));
    (void)awake(ref);
    return ref;
}

// The load waits for the end of the frame, so the behaviour that asks is not destroyed while its
// own callback runs. A second request before then replaces the first.
void Engine::load_scene(std::string name) { m_requested_scene = std::move(name); }

void Engine::destroy_scene()
{
    if (!m_scene)
        return;
    // Behaviours stay alive until the whole scene is released below, so one may still reach
    // another in its on_destroy(). Routines are stopped right after their owner's turn, before the
    // object they belong to is gone.
    for (auto& b : m_scene->m_behaviours) {
        (void)contain(b->culprit("on_destroy"), [&] { b->on_destroy(); });
        m_scheduler.kill_owned_by(b.get());
    }
    // What was kept about the old scene, such as the focused widget, is dropped while that scene
    // still exists.
    m_focus.clear();
    m_reveal.reset();
    m_interaction.forget_scene();
    m_scene.reset();
    m_scene_started = false;
}

Status Engine::instantiate_behaviours(Scene& scene, const SceneDescription& description)
{
    for (const auto& bd : description.behaviours) {
        auto it = m_factories.find(bd.type);
        if (it == m_factories.end()) {
            log().error("scene '" + scene.name() + "': unknown behaviour '" + bd.type + "'");
            continue;
        }
        std::unique_ptr<Behaviour> b;
        // A factory that throws and one that returns null are treated alike: this behaviour is
        // left out and the rest of the scene is still created.
        if (!contain(Culprit{bd.type, scene.name(), "create"}, [&] { b = it->second(bd.params); }) || !b)
            continue;
        b->m_engine = this;
        b->m_scene = &scene;
        b->m_type = bd.type;
        scene.m_behaviours.push_back(std::move(b));
    }
    // Every behaviour exists before the first awake, so one may find another by type. A widget the
    // scene lacks fails the awake that looked it up; the scene still loads, and the first such
    // failure is the answer.
    Status missing;
    for (std::size_t i = 0; i < scene.m_behaviours.size(); ++i) {
        Status woke = awake(*scene.m_behaviours[i]);
        if (woke.is_not_found() && missing.ok())
            missing = std::move(woke);
    }
    return missing;
}

Status Engine::load_scene_now(const std::string& name)
{
    // The lambda gives the TRY macros a function to return from, so a fault in the file and an
    // unknown behaviour type end up in the same error branch.
    auto loaded = [&]() -> Result<SceneDescription> {
        TRY_ASSIGN(description, load_scene_file(m_options.scenes_folder, name));
        TRY(check_behaviour_types(description));
        return description;
    }();
    if (!loaded) {
        log().error(loaded.error());
        return std::move(loaded).take_error();
    }
    auto built = Scene::build(*loaded);
    if (!built) {
        log().error(built.error());
        return std::move(built).take_error();
    }
    // Nothing before this point touches the current scene, so a file that cannot be read, checked
    // or built leaves it on screen.
    destroy_scene();
    m_focus.clear();
    m_scene = std::move(*built);
    m_layout.forget();
    // The new scene could be allocated at the old one's address and have the same revision.
    // Without this reset lay_out() might then take it for the scene already laid out and skip it.
    m_laid_out.reset();
    // Behaviours find their widgets placed from their first callback on (a cover is decoded for
    // the size its picture is shown at).
    lay_out();
    return instantiate_behaviours(*m_scene, *loaded);
}

Status Engine::check_behaviour_types(const SceneDescription& description) const
{
    for (std::size_t i = 0; i < description.behaviours.size(); ++i) {
        const std::string& type = description.behaviours[i].type;
        // Behaviours are counted from 1 in the message, so the first entry of the list is "#1".
        if (!has_behaviour(type))
            return make_error(description.label() + ": behaviour #" + std::to_string(i + 1) +
                              ", field \"type\": unknown behaviour '" + type + "'");
    }
    return {};
}

// Reads and checks the scene files without building a scene or changing the current one, and stops
// at the first fault.
Status Engine::check_scenes() const
{
    std::error_code ec;
    std::vector<std::string> names;
    // The error code keeps the iterator from throwing. A failure on opening or advancing ends the
    // loop and is reported below, even if some names were already gathered.
    for (std::filesystem::directory_iterator it(m_options.scenes_folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json")
            names.push_back(it->path().stem().string());
    if (ec)
        return make_error("scenes folder '" + m_options.scenes_folder.string() + "' cannot be read: " + ec.message());
    if (names.empty())
        return make_error("scenes folder '" + m_options.scenes_folder.string() + "' holds no scene files");
    // Sorted, so that the same folder always reports the same first fault.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        TRY_ASSIGN(description, load_scene_file(m_options.scenes_folder, name));
        TRY(check_behaviour_types(description));
    }
    return {};
}

// One turn of the loop. The order matters: start() comes before a behaviour's first update(),
// layout follows the changes made by both and by the routines, and the scene is replaced when no
// behaviour of it is running.
void Engine::run_frame()
{
    ++m_frame;
    const auto frame_start = std::chrono::steady_clock::now();
    if (m_options.clock == ClockMode::Real) {
        if (m_last_frame_start) {
            // After a stall of 3 seconds the engine's time moves on by 0.25, so a timer due in one
            // second does not fire at once.
            double measured = std::chrono::duration<double>(frame_start - *m_last_frame_start).count();
            // A stall (debugger, suspended laptop) must not fast-forward every timer at once.
            m_dt = std::clamp(measured, 0.0, 0.25);
        } else {
            m_dt = m_options.delta_time;
        }
        m_last_frame_start = frame_start;
    }
    // Time moves once, before any callback, so the behaviours of one frame see the same value.
    m_time += m_dt;
    if (m_options.clock == ClockMode::Virtual) {
        // Virtual time must not outrun reads and downloads still on their way; a transfer that
        // hangs only slows the frames down, it never stops them.
        m_queue.wait_for_tracked_work(std::chrono::milliseconds(250));
    }

    // Measured from here, so the wait for tracked work above does not count as frame work in the
    // statistics.
    auto work_start = std::chrono::steady_clock::now();
    // Every call into app code below goes through the catch point, behaviour by behaviour, so
    // one failing screen neither stops the frame nor keeps the others from their turn.
    // 1. input
    if (!m_pending_focus.empty()) {
        // The list is taken out first; a focus change reported while these callbacks run waits for
        // the next frame instead of altering the list being walked.
        auto focus = std::exchange(m_pending_focus, {});
        for (bool focused : focus) {
            for (auto& b : m_persistent)
                (void)contain(b->culprit("on_application_focus"), [&] { b->on_application_focus(focused); });
            if (m_scene)
                for (std::size_t i = 0; i < m_scene->m_behaviours.size(); ++i) {
                    auto& b = *m_scene->m_behaviours[i];
                    (void)contain(b.culprit("on_application_focus"), [&] { b.on_application_focus(focused); });
                }
        }
    }
    // 2. main-thread queue
    m_queue.drain();
    // 3. start
    auto start_pending = [&](Behaviour& b) {
        if (!b.m_started) {
            // Set before the call, so a start() that throws is not tried again in the next frame.
            // The behaviour counts as started and still gets its updates and keys.
            b.m_started = true;
            (void)contain(b.culprit("start"), [&] { b.start(); });
        }
    };
    // A start() may add another persistent behaviour and so move the vector's storage. An index
    // stays valid then, and the newcomer is reached by this same loop.
    for (std::size_t i = 0; i < m_persistent.size(); ++i)
        start_pending(*m_persistent[i]);
    if (m_scene) {
        for (std::size_t i = 0; i < m_scene->m_behaviours.size(); ++i)
            start_pending(*m_scene->m_behaviours[i]);
        // A start() that asked for another scene has not replaced this one yet (that waits for
        // step 8), so the scene that was started is still the current one.
        m_scene_started = true;
    }
    // 4. update
    for (std::size_t i = 0; i < m_persistent.size(); ++i) {
        auto& b = *m_persistent[i];
        // A persistent behaviour added during this step has not started yet, so its first update
        // waits for the next frame, after its start().
        if (b.m_process && b.m_started)
            (void)contain(b.culprit("update"), [&] { b.update(); });
    }
    if (m_scene)
        for (std::size_t i = 0; i < m_scene->m_behaviours.size(); ++i) {
            auto& b = *m_scene->m_behaviours[i];
            if (b.m_process && b.m_started)
                (void)contain(b.culprit("update"), [&] { b.update(); });
        }
    // 5. routines, then the layout of what they and the behaviours changed
    m_scheduler.run_due();
    lay_out();
    // 6. render
    if (m_render)
        (void)contain(Culprit{{}, {}, "render"}, m_render);
    // 7. end of frame
    m_scheduler.run_end_of_frame();
    // 8. scene load; its failures are logged where they arise and the current scene stays.
    if (m_requested_scene) {
        // The request is cleared before the load, so a load_scene() called from an awake() of the
        // new scene is kept and carried out in the next frame.
        std::string name = std::move(*m_requested_scene);
        m_requested_scene.reset();
        // Kept in a variable because the culprit holds just a view of it.
        const std::string step = "loading scene '" + name + "'";
        (void)contain(Culprit{{}, {}, step}, [&] { (void)load_scene_now(name); });
    }
    // A back key let go before this frame saw it held is let go now.
    m_interaction.frame_ran();
    m_stats.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - work_start).count());
}

void Engine::run_frames(int count)
{
    for (int i = 0; i < count; ++i)
        run_frame();
}

// Tests the condition before the first frame and again after the last one, so a condition that
// already holds costs no frame. The limit counts the engine's time, which under the virtual clock
// is not the time spent waiting.
bool Engine::run_until(const std::function<bool()>& done, double max_seconds)
{
    const double end = m_time + max_seconds;
    while (!done()) {
        // The margin absorbs rounding. Ten steps of 0.1 add up to 0.9999999999999999, and without
        // it a limit of 1 second would run an eleventh frame.
        if (m_time >= end - 1e-9)
            return false;
        run_frame();
    }
    return true;
}

void Engine::set_viewport(float width, float height)
{
    // Clamping would let NaN through, and the canvas and layout are computed from these numbers.
    if (!std::isfinite(width) || !std::isfinite(height))
        return;
    m_viewport = Size{std::clamp(width, 1.0f, 100000.0f), std::clamp(height, 1.0f, 100000.0f)};
}

Rect Engine::canvas() const
{
    // A window smaller than the minimum still gets a canvas of the minimum size, so the layout may
    // be larger than what the viewport shows.
    return Rect{0, 0, std::max(min_canvas_width, m_viewport.width), std::max(m_viewport.height, min_canvas_height)};
}

void Engine::set_text_scale(float scale)
{
    if (!std::isfinite(scale))
        return;
    m_text_scale = std::clamp(scale, min_text_scale, max_text_scale);
}

void Engine::set_text_measurer(std::shared_ptr<TextMeasurer> measurer) { m_measurer = std::move(measurer); }

// Places the current scene's widgets if anything the placement depends on has changed since the
// last successful pass: the scene, its revision, the canvas, the text scale or the measurer. Input
// methods call it between frames too, so that they judge what is on screen now.
void Engine::lay_out()
{
    if (!m_scene)
        return;
    const LaidOut now{m_scene.get(), m_scene->revision(), canvas(), m_text_scale, m_measurer.get()};
    if (m_laid_out == now)
        return;
    // A change of any widget may have taken the focused one away.
    m_focus.check();
    const bool done = contain(Culprit{{}, m_scene->name(), "layout"}, [&] {
        m_layout.run(*m_scene, LayoutInput{now.canvas, m_text_scale, m_measurer.get()});
    }).ok();
    // What the pass itself changed (geometry, scroll) counts as seen; a failed pass is tried
    // again next time.
    if (done) {
        m_laid_out = now;
        // The pass may raise the revision itself. Keeping the number from before it would make the
        // next call see a change and lay out again for nothing.
        m_laid_out->revision = m_scene->revision();
        // A scroll to a text waits for this pass, which placed it; the scroll then moves what the
        // view holds, so it is laid out once more.
        bool scrolled = false;
        if (m_reveal)
            (void)contain(Culprit{{}, m_scene->name(), "reveal_text"}, [&] { scrolled = apply_reveal(); });
        if (scrolled) {
            m_laid_out.reset();
            lay_out();
        }
        m_interaction.laid_out();
    } else {
        // Forgetting the layout's own memory as well makes the retry start from nothing rather
        // than from what a broken pass left behind.
        m_laid_out.reset();
        m_layout.forget();
    }
}

void Engine::set_scroll_offset(const Widget& view, float offset)
{
    if (!m_scene || !std::isfinite(offset))
        return;
    // Looks the view up again by name to get a widget it may change; the address check refuses one
    // that belongs to another scene or is not the one found under that name.
    Widget* w = m_scene->find(view.name());
    if (w != &view || !w->m_scroll)
        return;
    ScrollState& s = *w->m_scroll;
    offset = std::clamp(offset, 0.0f, s.max_offset);
    Scrollbar* bar = nullptr;
    if (auto it = w->style.find("scrollbar"); it != w->style.end() && it->is_string())
        bar = m_scene->find_as<Scrollbar>(it->get_ref<const std::string&>());
    if (bar) {
        // The bar runs the other way from the offset: 1 is the top and 0 the bottom. With a
        // maximum of 400, an offset of 100 gives 1 - 100/400 = 0.75. A view with nothing to scroll
        // stands at 1.
        const double value =
            s.max_offset > 0 ? 1.0 - static_cast<double>(offset) / static_cast<double>(s.max_offset) : 1.0;
        if (value == bar->value())
            return;
        bar->set_value(value);
        s.offset = offset;
        if (bar->on_change.bound()) {
            // Copied, since the handler may change the bar's binding while it runs. The bar and
            // the offset are both set by now, so the handler finds them in their new state.
            EventBinding binding = bar->on_change;
            (void)fire(binding, EventArg(bar->value()), bar->name());
        }
        return;
    }
    if (offset != s.offset) {
        s.offset = offset;
        w->changed();
    }
}

// The gate for simulated and real input: a widget must exist, have the requested type, be active
// with its parents and not be disabled. The pointer belongs to the scene and must not be kept once
// a handler may have changed it.
template <class W>
Result<W*> Engine::interactive(std::string_view name)
{
    if (!m_scene)
        return make_error("no scene is loaded");
    Widget* w = m_scene->find(name);
    if (!w)
        return make_error("scene '" + m_scene->name() + "' has no widget '" + std::string(name) + "'");
    auto* typed = dynamic_cast<W*>(w);
    if (!typed)
        return make_error("widget '" + std::string(name) + "' is a " + to_string(w->type()));
    if (!w->active_in_hierarchy())
        return make_error("widget '" + std::string(name) + "' is not active");
    if (w->disabled())
        return make_error("widget '" + std::string(name) + "' is disabled");
    return typed;
}

// Hands an event to the first behaviour that registered its handler, the scene's before the
// persistent ones. Success means that a handler was found, not that it succeeded: one that throws
// is logged and still counts as the receiver.
Status Engine::fire(const EventBinding& binding, const EventArg& value, std::string_view source)
{
    if (!binding.bound())
        return make_error("widget '" + std::string(source) + "' has no bound event");
    // An argument written in the binding wins over the value the widget reports, so several
    // buttons can share one handler and differ by their argument.
    const EventArg& arg = binding.arg.empty() ? value : binding.arg;
    auto call = [&](Behaviour& b) -> bool {
        const Behaviour::Handler* h = b.handler(binding.handler);
        if (!h)
            return false;
        Behaviour::Handler handler = *h; // the handler may replace its own registration
        (void)contain(b.culprit(binding.handler), [&] { handler(arg); });
        return true;
    };
    if (m_scene)
        for (std::size_t i = 0; i < m_scene->m_behaviours.size(); ++i)
            if (call(*m_scene->m_behaviours[i]))
                return {};
    for (std::size_t i = 0; i < m_persistent.size(); ++i)
        if (call(*m_persistent[i]))
            return {};
    // The built-in names come after the behaviours, so a screen that registers a handler under the
    // same name replaces the built-in action.
    if (binding.handler == "cycle_theme") {
        set_theme(next_theme(m_theme));
        return {};
    }
    if (binding.handler == "copy_selection") {
        lay_out();
        if (Label* view = text_view())
            copy_text_of(*view, true);
        return {};
    }
    std::string text = "no behaviour handles '" + binding.handler + "' (bound to widget '" + std::string(source) + "')";
    log().error(text);
    return make_error(text);
}

bool Engine::press_key(const KeyChord& key) { return m_interaction.key(key, false, false); }

bool Engine::key_down(const KeyChord& key, bool repeat) { return m_interaction.key(key, true, repeat); }

bool Engine::pointer_down(float x, float y, int clicks) { return m_interaction.pointer_down(x, y, clicks); }

void Engine::pointer_move(float x, float y) { m_interaction.pointer_move(x, y); }

void Engine::pointer_up(float x, float y) { m_interaction.pointer_up(x, y); }

bool Engine::wheel(float x, float y, float notches, float sideways, bool ctrl, bool shift)
{
    return m_interaction.wheel(x, y, notches, sideways, ctrl, shift);
}

// Offers a key in a fixed order and stops at the first taker: keyboard focus, text selection,
// closing a modal panel, then the behaviours. A screen's on_key() therefore does not see a key
// that one of the earlier steps used.
bool Engine::offer_key(const KeyChord& key)
{
    if (focus_key(key) || selection_key(key) || extend_key(key))
        return true;
    if (key.key == Key::Escape && !key.ctrl && !key.shift && close_modal())
        return true;
    auto offer = [&](Behaviour& b) {
        // One that has not started yet has not set its screen up to hear anything.
        if (!b.m_started)
            return false;
        bool taken = false;
        // A behaviour that throws may have acted on the key halfway, so it counts as taken and no
        // other one acts on it again.
        if (!contain(b.culprit("on_key"), [&] { taken = b.on_key(key); }))
            taken = true;
        return taken;
    };
    if (m_scene)
        for (std::size_t i = 0; i < m_scene->m_behaviours.size(); ++i)
            if (offer(*m_scene->m_behaviours[i]))
                return true;
    for (std::size_t i = 0; i < m_persistent.size(); ++i)
        if (offer(*m_persistent[i]))
            return true;
    return false;
}

bool Engine::close_modal()
{
    if (!m_scene)
        return false;
    lay_out();
    const Widget* modal = topmost_modal(*m_scene);
    // A modal panel without a close event leaves Escape to the behaviours, which may close it in
    // their own way.
    if (!modal || !modal->on_close.bound())
        return false;
    const EventBinding binding = modal->on_close; // the handler may change the scene's widgets
    const std::string name = modal->name();
    if (Status st = fire(binding, EventArg{}, name); !st)
        log().debug("on_close: " + st.error());
    // The key is used up even when no handler was found, so Escape does not also act on the screen
    // behind the panel.
    return true;
}

// Handles Tab, Shift+Tab, Return and Space for the focused widget. False lets the key travel on to
// the other takers in offer_key().
bool Engine::focus_key(const KeyChord& key)
{
    if (!m_scene || key.ctrl)
        return false;
    if (key.key == Key::Tab)
        return focus_next(key.shift);
    if ((key.key != Key::Return && key.key != Key::Space) || key.shift)
        return false;
    lay_out();
    const Widget* focused = m_focus.widget();
    if (!focused)
        return false;
    // Behind a modal panel nothing is pressed from the keyboard, the focus left there before the
    // panel opened included.
    if (behind_modal(*m_scene, *focused))
        return true;
    // Return in a field is the screen's, as a phone keyboard's action key is: it submits what
    // was typed there (a search box opens its first result).
    if (focused->type() == WidgetType::InputField && key.key == Key::Return)
        return false;
    if (focused->type() == WidgetType::Button) {
        const std::string name = focused->name(); // the handler may change the scene's widgets
        if (Status st = click(name); !st)
            log().debug("focused button: " + st.error());
    } else if (focused->type() == WidgetType::RichLabel && m_focus.link() >= 0) {
        // A link pressed from the keyboard does what a click on it does.
        if (Status st = follow_link(focused->name(), m_focus.link()); !st)
            log().debug("focused link: " + st.error());
    }
    // Other cases take the key without acting on it, such as Space in an input field, so it does
    // not reach a behaviour as a shortcut.
    return true;
}

Status Engine::follow_link(std::string_view name, int index)
{
    TRY_ASSIGN(label, interactive<RichLabel>(name));
    const auto links = links_of(label->runs());
    // The index counts from 0, while the message counts from 1: index 2 in a label with two links
    // is reported as number 3.
    if (index < 0 || index >= static_cast<int>(links.size()))
        return make_error("rich label '" + std::string(name) + "' has " + std::to_string(links.size()) +
                          " links, not one numbered " + std::to_string(index + 1));
    offer_link(links[static_cast<std::size_t>(index)].target);
    return {};
}

bool Engine::focus_next(bool backwards)
{
    if (!m_scene)
        return false;
    lay_out();
    // The stops of the Tab order: each widget, and each link of a rich label in its place.
    struct Stop {
        const Widget* widget;
        int link;
        bool operator==(const Stop&) const = default;
    };
    // A button, a label with two links and a field give four stops: (button, -1), (label, 0),
    // (label, 1) and (field, -1). The -1 stands for the widget as a whole.
    std::vector<Stop> stops;
    for (const Widget* w : focus_order(*m_scene, m_focus.current())) {
        const int links = w->type() == WidgetType::RichLabel
                              ? static_cast<int>(links_of(static_cast<const RichLabel&>(*w).runs()).size())
                              : 0;
        if (links == 0)
            stops.push_back({w, -1});
        for (int i = 0; i < links; ++i)
            stops.push_back({w, i});
    }
    if (stops.empty())
        return false;
    const Stop current{m_focus.current(), m_focus.widget() ? m_focus.link() : -1};
    auto found = std::find(stops.begin(), stops.end(), current);
    if (found == stops.end() && current.widget)
        // A rich label left as a whole, or its link gone: from its first (or last) link.
        found = std::find_if(stops.begin(), stops.end(), [&](const Stop& s) { return s.widget == current.widget; });
    const auto count = static_cast<std::ptrdiff_t>(stops.size());
    std::ptrdiff_t at = 0;
    // With no current stop, Tab begins at the first and Shift+Tab at the last. Otherwise, adding
    // count - 1 steps back by one without going negative: from 0 among 4 stops, (0 + 3) % 4 = 3.
    if (found == stops.end())
        at = backwards ? count - 1 : 0;
    else
        at = ((found - stops.begin()) + (backwards ? count - 1 : 1)) % count;
    const Stop next = stops[static_cast<std::size_t>(at)];
    // The order has come round to the stop it left, as happens with a single one. The key then
    // counts as taken only if a widget really holds the focus.
    if (next == current)
        return m_focus.widget() != nullptr;
    m_focus.set(next.widget, true, next.link);
    scroll_into_view(*next.widget);
    return true;
}

Status Engine::set_focus(std::string_view name, bool ring)
{
    if (!m_scene)
        return make_error("no scene is loaded");
    const Widget* w = m_scene->find(name);
    if (!w)
        return make_error("scene '" + m_scene->name() + "' has no widget '" + std::string(name) + "'");
    // Whether a widget is shown depends on its geometry, so that must be current. The checks below
    // run from the specific to the general, so the error names the most precise reason.
    lay_out();
    if (!takes_focus(*w))
        return make_error("widget '" + std::string(name) + "' is a " + to_string(w->type()) +
                          ", which takes no keyboard focus");
    if (!w->active_in_hierarchy())
        return make_error("widget '" + std::string(name) + "' is not active");
    if (w->disabled())
        return make_error("widget '" + std::string(name) + "' is disabled");
    if (!focusable(*m_scene, *w))
        return make_error("widget '" + std::string(name) + "' is not shown" +
                          (behind_modal(*m_scene, *w) ? " (a modal panel lies over it)" : ""));
    // A rich label is focused on its first link.
    m_focus.set(w, ring, w->type() == WidgetType::RichLabel ? 0 : -1);
    // A focus set without the ring leaves the scroll position as it is.
    if (ring)
        scroll_into_view(*w);
    return {};
}

void Engine::set_clipboard(std::shared_ptr<Clipboard> clipboard)
{
    // Null selects the in-memory clipboard, because copy_text_of() uses the pointer without a
    // check.
    m_clipboard = clipboard ? std::move(clipboard) : std::make_shared<MemoryClipboard>();
}

// Picks the label that a copy or select-all applies to: the last one selected in, else the first
// in drawing order that has a selection, else the first selectable one with a visible area. The
// last one is kept by name, so it is looked up afresh and cannot dangle after a scene change.
Label* Engine::text_view() const
{
    if (!m_scene)
        return nullptr;
    // The one the pointer last selected in, while it still shows.
    if (auto* last = m_scene->find_as<Label>(m_selected_label);
        last && last->selectable() && last->active_in_hierarchy() && !behind_modal(*m_scene, *last))
        return last;
    Label* first = nullptr;
    for (const Widget* w : draw_order(*m_scene)) {
        auto* label = dynamic_cast<Label*>(m_scene->find(w->name()));
        if (!label || !label->selectable() || behind_modal(*m_scene, *label))
            continue;
        if (!label->selection().empty())
            return label;
        const Geometry& g = label->geometry();
        if (!first && g.visible && g.visible->w > 0 && g.visible->h > 0)
            first = label;
    }
    return first;
}

bool Engine::selection_key(const KeyChord& key)
{
    if (!key.ctrl || key.shift || (key.key != Key::A && key.key != Key::C))
        return false;
    lay_out();
    Label* view = text_view();
    if (!view)
        return false;
    if (key.key == Key::A) {
        TextSelection all;
        all.select(TextRange{0, view->plain().size()});
        view->set_selection(all);
        m_selected_label = view->name();
        return true;
    }
    // With nothing selected this answers false, and Ctrl+C goes on to the behaviours.
    return copy_text_of(*view, false);
}

bool Engine::copy_text_of(const Label& view, bool whole_when_unselected)
{
    const std::string text = view.plain();
    if (view.selection().empty()) {
        if (!whole_when_unselected)
            return false;
        m_clipboard->set_text(text);
        return true;
    }
    const TextRange r = view.selection().range();
    // A selection may reach past the text, and substr() throws when its start does. Both ends are
    // cut to the length: with 5 bytes of text, a range of 3 to 9 copies 3 to 5.
    const std::size_t end = std::min(r.end, text.size());
    m_clipboard->set_text(text.substr(std::min(r.begin, end), end - std::min(r.begin, end)));
    return true;
}

// Scrolls the nearest scrolling ancestor by the least that shows the widget; views further out are
// not moved. It reads geometry as the last pass left it, so callers lay out first.
void Engine::scroll_into_view(const Widget& widget)
{
    const Widget* view = widget.parent();
    while (view && !view->scroll_state())
        view = view->parent();
    if (!view)
        return;
    const ScrollState& s = *view->scroll_state();
    const Rect& box = widget.geometry().frame;
    const Rect& port = s.viewport;
    float offset = s.offset;
    if (box.y < port.y)
        offset -= port.y - box.y;
    else if (box.y + box.h > port.y + port.h)
        offset += std::min(box.y + box.h - (port.y + port.h), box.y - port.y);
    else
        return;
    set_scroll_offset(*view, offset);
}

void Engine::set_theme(Theme theme)
{
    if (theme == m_theme)
        return;
    m_theme = theme;
    // Raised before the hook runs, so code called from the hook already sees the new theme and its
    // new revision.
    ++m_theme_revision;
    if (on_theme_changed) {
        auto hook = on_theme_changed; // the hook may replace itself
        (void)contain(Culprit{{}, {}, "on_theme_changed"}, [&] { hook(theme); });
    }
}

Status Engine::click(std::string_view name)
{
    TRY_ASSIGN(button, interactive<Button>(name));
    // Copied, since the handler may change the button. A button with no event is an error here,
    // whereas the value widgets below accept a change that nobody listens to.
    EventBinding binding = button->on_click;
    return fire(binding, EventArg{}, name);
}

Status Engine::select(std::string_view name, int index)
{
    TRY_ASSIGN(dropdown, interactive<Dropdown>(name));
    if (index < 0 || index >= static_cast<int>(dropdown->options().size()))
        return make_error("dropdown '" + std::string(name) + "' has no option " + std::to_string(index));
    // When set_value() answers false, no event is fired and the call still succeeds.
    if (!dropdown->set_value(index))
        return {};
    EventBinding binding = dropdown->on_change;
    return binding.bound() ? fire(binding, EventArg(index), name) : Status{};
}

Status Engine::type_text(std::string_view name, std::string text)
{
    TRY_ASSIGN(field, interactive<InputField>(name));
    // The field holds the text before its event is fired, so a handler may read either the field
    // or the argument. The event is fired even if the text is the same as before.
    field->set_text(text);
    EventBinding binding = field->on_change;
    return binding.bound() ? fire(binding, EventArg(std::move(text)), name) : Status{};
}

Status Engine::scroll(std::string_view name, double value)
{
    if (!std::isfinite(value))
        return make_error("a scroll value must be a number");
    if (!m_scene)
        return make_error("no scene is loaded");
    // Tries the name as a scrollbar and, if that fails for whatever reason, as a slider; an error
    // that comes back is therefore the slider's.
    if (auto bar = interactive<Scrollbar>(name)) {
        (*bar)->set_value(value);
        EventBinding binding = (*bar)->on_change;
        return binding.bound() ? fire(binding, EventArg((*bar)->value()), name) : Status{};
    }
    TRY_ASSIGN(slider, interactive<Slider>(name));
    slider->set_value(value);
    EventBinding binding = slider->on_change;
    // The value is read back from the slider, so the handler gets what the widget now holds rather
    // than the number passed in.
    return binding.bound() ? fire(binding, EventArg(slider->value()), name) : Status{};
}

} // namespace orv::engine
