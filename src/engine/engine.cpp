#include "engine/engine.h"

#include "engine/log.h"

#include <algorithm>
#include <cmath>

namespace orv::engine {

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
    std::size_t idx = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(s.frames))) - 1;
    s.p95 = sorted[std::min(idx, s.frames - 1)];
    m_samples.clear();
    return s;
}

Engine::Engine(EngineOptions options, MainThreadQueue& queue)
    : m_options(std::move(options)), m_queue(queue), m_dt(m_options.delta_time), m_scheduler(m_frame, m_time)
{
}

Engine::~Engine()
{
    destroy_scene();
    for (auto& b : m_persistent) {
        guarded(*b, "on_destroy", [&] { b->on_destroy(); });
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
    if (!(seconds > 0) || !std::isfinite(seconds))
        return;
    m_options.delta_time = seconds;
    if (m_options.clock == ClockMode::Virtual)
        m_dt = seconds;
}

template <class F>
void Engine::guarded(Behaviour& b, const char* step, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        log().exception(b.type_name() + "." + step + ": " + e.what());
    } catch (...) {
        log().exception(b.type_name() + "." + step + ": unknown exception");
    }
}

void Engine::awake(Behaviour& b)
{
    guarded(b, "awake", [&] { b.awake(); });
}

Behaviour& Engine::add_persistent(std::unique_ptr<Behaviour> behaviour, std::string type)
{
    behaviour->m_engine = this;
    behaviour->m_scene = nullptr;
    behaviour->m_type = std::move(type);
    Behaviour& ref = *behaviour;
    m_persistent.push_back(std::move(behaviour));
    awake(ref);
    return ref;
}

void Engine::load_scene(std::string name) { m_requested_scene = std::move(name); }

void Engine::destroy_scene()
{
    if (!m_scene)
        return;
    for (auto& b : m_scene->m_behaviours) {
        guarded(*b, "on_destroy", [&] { b->on_destroy(); });
        m_scheduler.kill_owned_by(b.get());
    }
    m_scene.reset();
}

void Engine::instantiate_behaviours(Scene& scene, const SceneDescription& description)
{
    for (const auto& bd : description.behaviours) {
        auto it = m_factories.find(bd.type);
        if (it == m_factories.end()) {
            log().error("scene '" + scene.name() + "': unknown behaviour '" + bd.type + "'");
            continue;
        }
        std::unique_ptr<Behaviour> b;
        try {
            b = it->second(bd.params);
        } catch (const std::exception& e) {
            log().exception("scene '" + scene.name() + "': creating " + bd.type + ": " + e.what());
            continue;
        }
        if (!b)
            continue;
        b->m_engine = this;
        b->m_scene = &scene;
        b->m_type = bd.type;
        scene.m_behaviours.push_back(std::move(b));
    }
    // Every behaviour exists before the first awake, so one may find another by type.
    for (std::size_t i = 0; i < scene.m_behaviours.size(); ++i)
        awake(*scene.m_behaviours[i]);
}

Status Engine::load_scene_now(const std::string& name)
{
    auto description = load_scene_file(m_options.scenes_folder, name);
    if (!description) {
        log().error(description.error());
        return make_error(description.error());
    }
    for (const auto& bd : description->behaviours) {
        if (!has_behaviour(bd.type)) {
            std::string text = "scene '" + name + "': unknown behaviour '" + bd.type + "'";
            log().error(text);
            return make_error(text);
        }
    }
    auto built = Scene::build(*description);
    if (!built) {
        log().error(built.error());
        return make_error(built.error());
    }
    destroy_scene();
    m_scene = std::move(*built);
    // A missing widget surfaces as an awake() failure of the behaviour that needed it; collect the
    // first such line so callers learn of it.
    MemorySink sink;
    {
        auto attachment = log().attach(sink);
        instantiate_behaviours(*m_scene, *description);
    }
    for (const auto& line : sink.lines()) {
        if (line.text.find("has no widget") != std::string::npos || line.text.find("of another type") != std::string::npos)
            return make_error(line.text);
    }
    return {};
}

void Engine::run_frame()
{
    ++m_frame;
    const auto frame_start = std::chrono::steady_clock::now();
    if (m_options.clock == ClockMode::Real) {
        if (m_last_frame_start) {
            double measured = std::chrono::duration<double>(frame_start - *m_last_frame_start).count();
            // A stall (debugger, suspended laptop) must not fast-forward every timer at once.
            m_dt = std::clamp(measured, 0.0, 0.25);
        } else {
            m_dt = m_options.delta_time;
        }
        m_last_frame_start = frame_start;
    }
    m_time += m_dt;
    if (m_options.clock == ClockMode::Virtual) {
        // Virtual time must not outrun reads and downloads still on their way; a transfer that
        // hangs only slows the frames down, it never stops them.
        m_queue.wait_for_tracked_work(std::chrono::milliseconds(250));
    }

    auto work_start = std::chrono::steady_clock::now();
    // 1. input
    if (!m_pending_focus.empty()) {
        auto focus = std::exchange(m_pending_focus, {});
        for (bool focused : focus) {
            for (auto& b : m_persistent)
                guarded(*b, "on_application_focus", [&] { b->on_application_focus(focused); });
            if (m_scene)
                for (std::size_t i = 0; i < m_scene->m_behaviours.size(); ++i) {
                    auto& b = *m_scene->m_behaviours[i];
                    guarded(b, "on_application_focus", [&] { b.on_application_focus(focused); });
                }
        }
    }
    // 2. main-thread queue
    m_queue.drain();
    // 3. start
    auto start_pending = [&](Behaviour& b) {
        if (!b.m_started) {
            b.m_started = true;
            guarded(b, "start", [&] { b.start(); });
        }
    };
    for (std::size_t i = 0; i < m_persistent.size(); ++i)
        start_pending(*m_persistent[i]);
    if (m_scene)
        for (std::size_t i = 0; i < m_scene->m_behaviours.size(); ++i)
            start_pending(*m_scene->m_behaviours[i]);
    // 4. update
    for (std::size_t i = 0; i < m_persistent.size(); ++i) {
        auto& b = *m_persistent[i];
        if (b.m_process && b.m_started)
            guarded(b, "update", [&] { b.update(); });
    }
    if (m_scene)
        for (std::size_t i = 0; i < m_scene->m_behaviours.size(); ++i) {
            auto& b = *m_scene->m_behaviours[i];
            if (b.m_process && b.m_started)
                guarded(b, "update", [&] { b.update(); });
        }
    // 5. routines
    m_scheduler.run_due();
    // 6. render
    if (m_render) {
        try {
            m_render();
        } catch (const std::exception& e) {
            log().exception(std::string("render: ") + e.what());
        }
    }
    // 7. end of frame
    m_scheduler.run_end_of_frame();
    // 8. scene load
    if (m_requested_scene) {
        std::string name = std::move(*m_requested_scene);
        m_requested_scene.reset();
        (void)load_scene_now(name);
    }
    m_stats.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - work_start).count());
}

void Engine::run_frames(int count)
{
    for (int i = 0; i < count; ++i)
        run_frame();
}

bool Engine::run_until(const std::function<bool()>& done, double max_seconds)
{
    const double end = m_time + max_seconds;
    while (!done()) {
        if (m_time >= end - 1e-9)
            return false;
        run_frame();
    }
    return true;
}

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
    return typed;
}

Status Engine::fire(const EventBinding& binding, const EventArg& value, std::string_view source)
{
    if (!binding.bound())
        return make_error("widget '" + std::string(source) + "' has no bound event");
    const EventArg& arg = binding.arg.empty() ? value : binding.arg;
    auto call = [&](Behaviour& b) -> bool {
        const Behaviour::Handler* h = b.handler(binding.handler);
        if (!h)
            return false;
        Behaviour::Handler handler = *h; // the handler may replace its own registration
        guarded(b, binding.handler.c_str(), [&] { handler(arg); });
        return true;
    };
    if (m_scene)
        for (std::size_t i = 0; i < m_scene->m_behaviours.size(); ++i)
            if (call(*m_scene->m_behaviours[i]))
                return {};
    for (std::size_t i = 0; i < m_persistent.size(); ++i)
        if (call(*m_persistent[i]))
            return {};
    std::string text = "no behaviour handles '" + binding.handler + "' (bound to widget '" + std::string(source) + "')";
    log().error(text);
    return make_error(text);
}

Status Engine::click(std::string_view name)
{
    auto w = interactive<Button>(name);
    if (!w)
        return make_error(w.error());
    EventBinding binding = (*w)->on_click;
    return fire(binding, EventArg{}, name);
}

Status Engine::select(std::string_view name, int index)
{
    auto w = interactive<Dropdown>(name);
    if (!w)
        return make_error(w.error());
    if (index < 0 || index >= static_cast<int>((*w)->options().size()))
        return make_error("dropdown '" + std::string(name) + "' has no option " + std::to_string(index));
    if (!(*w)->set_value(index))
        return {};
    EventBinding binding = (*w)->on_change;
    return binding.bound() ? fire(binding, EventArg(index), name) : Status{};
}

Status Engine::type_text(std::string_view name, std::string text)
{
    auto w = interactive<InputField>(name);
    if (!w)
        return make_error(w.error());
    (*w)->set_text(text);
    EventBinding binding = (*w)->on_change;
    return binding.bound() ? fire(binding, EventArg(std::move(text)), name) : Status{};
}

Status Engine::scroll(std::string_view name, double value)
{
    if (!std::isfinite(value))
        return make_error("a scroll value must be a number");
    if (!m_scene)
        return make_error("no scene is loaded");
    if (auto bar = interactive<Scrollbar>(name)) {
        (*bar)->set_value(value);
        EventBinding binding = (*bar)->on_change;
        return binding.bound() ? fire(binding, EventArg((*bar)->value()), name) : Status{};
    }
    auto slider = interactive<Slider>(name);
    if (!slider)
        return make_error(slider.error());
    (*slider)->set_value(value);
    EventBinding binding = (*slider)->on_change;
    return binding.bound() ? fire(binding, EventArg((*slider)->value()), name) : Status{};
}

} // namespace orv::engine
