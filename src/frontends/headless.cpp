/*
 * Runs a script of commands against an engine with no window, and reports each result or failure
 * as one JSON object per line. Both run() and run_forever() move the app on only through frame(),
 * which steps the engine, gathers its new log lines and picks up a quit request. Waiting commands
 * go through run_until(), which repeats frames until a condition holds or engine time runs out.
 * execute() maps each command to engine calls and says whether the script goes on; failures are
 * recorded by fail(), whose highest status becomes the exit status. A finished run passes through
 * leave(), so the app gets a focus loss before the end.
 */
#include "frontends/headless.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace orv::frontends {

using nlohmann::json;

namespace {

// Every JSON text the runner writes goes through here. Widget texts, log lines and script words
// are whatever bytes the app or the script author put there; bytes that are not UTF-8 are
// written as U+FFFD instead of making the library throw.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

} // namespace

HeadlessRunner::HeadlessRunner(engine::Engine& engine, DeviceControls controls, std::ostream& out)
    : m_engine(engine), m_controls(std::move(controls)), m_out(out), m_log_attachment(engine::log().attach(m_log))
{
}

void HeadlessRunner::print(const json& object)
{
    // One lock covers the text, its newline and the flush, so objects printed from different
    // threads can't mix within a line. The flush lets a program reading through a pipe see each
    // answer before it sends the next command.
    std::lock_guard lock(m_out_mutex);
    m_out << json_text(object) << '\n';
    m_out.flush();
}

void HeadlessRunner::fail(int line, const std::string& text, int status)
{
    print({{"error", text}, {"line", line}});
    // The status only goes up: with 2 already recorded, a later failure of 1 is still printed but
    // leaves the status at 2.
    if (status > m_status)
        m_status = status;
}

void HeadlessRunner::frame()
{
    // Taken before the engine works, so that work counts towards the frame's length. With a
    // nominal frame of 20 ms and 5 ms of work, the sleep below lasts about 15 ms.
    auto start = std::chrono::steady_clock::now();
    m_engine.run_frame();
    auto fresh = m_log.take();
    // Lines are appended and never removed here, because the two cursors used by execute() are
    // indexes into this list.
    m_lines.insert(m_lines.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    if (m_controls.quit_requested && m_controls.quit_requested())
        m_quit = true;
    if (m_engine.clock_mode() == engine::ClockMode::Real) {
        auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(m_engine.nominal_delta_time()));
        // A frame that overran has a due time in the past and doesn't sleep. The next one starts
        // from a fresh time, so lost time isn't made up by a burst of short frames.
        std::this_thread::sleep_until(due);
    }
}

bool HeadlessRunner::run_until(const std::function<bool()>& holds, double timeout)
{
    // The limit is in engine time, not wall time: under a virtual clock a wait of 60 s takes only
    // as long as its frames need to run.
    const double end = m_engine.time() + timeout;
    while (!holds()) {
        // The small tolerance absorbs rounding in summed frame times. Ten additions of 0.1 give
        // 0.9999999999999999, which without it would be below 1.0 and cost one frame too many.
        if (m_quit || m_engine.time() >= end - 1e-9)
            return holds();
        // Events from outside the process (another program's commit) take no tracked work, so a
        // virtual clock gives them up to a millisecond of real time per frame while it waits.
        if (m_engine.clock_mode() == engine::ClockMode::Virtual)
            m_engine.queue().wait_for_work(std::chrono::milliseconds(1));
        frame();
    }
    return true;
}

bool HeadlessRunner::widget_exists(const std::string& name) const
{
    // Also false when there is no scene, so a true answer lets the caller dereference
    // scene()->find(name) as long as no frame runs in between.
    return m_engine.scene() && m_engine.scene()->find(name);
}

json HeadlessRunner::describe(const engine::Widget& widget) const
{
    // The widget writes its own keys first and the interaction state is added on top. The added
    // keys appear only when they apply: a missing `focused`, `editing` or `hovered` means no.
    json out = json::object();
    widget.describe(out);
    if (&widget == m_engine.focused()) {
        out["focused"] = true;
        // A negative index means no link has the focus. Links are numbered from 1 in the output,
        // as in the link command, which subtracts 1 again.
        if (const int link = m_engine.focused_link(); link >= 0)
            out["focused_link"] = link + 1;
    }
    // What the pointer and the keys are doing with it.
    const engine::Interaction& now = m_engine.interaction();
    if (const auto& edit = now.editing(); edit && edit->field == &widget) {
        out["editing"] = true;
        out["caret"] = edit->caret;
        // Put in ascending order whichever way the selection was made: caret 2 with anchor 5 gives
        // [2, 5]. Two equal numbers mean nothing is selected.
        out["selection"] = {std::min(edit->caret, edit->anchor), std::max(edit->caret, edit->anchor)};
        if (!edit->composition.empty())
            out["composition"] = edit->composition;
    }
    if (const auto& popup = now.popup(); popup && popup->dropdown == &widget) {
        const engine::Rect& r = popup->list;
        out["list"] = {{"rect", {r.x, r.y, r.w, r.h}},
                       {"highlight", popup->highlight},
                       {"scroll", popup->scroll},
                       {"options", popup->dropdown->options()}};
    }
    if (&widget == now.hovered())
        out["hovered"] = true;
    if (widget.type() == engine::WidgetType::PdfViewer) {
        // The cast relies on the type check just above. The page is reported from 1, so the first
        // page, index 0, reads as 1.
        const auto& view = static_cast<const engine::PdfViewer&>(widget).view();
        out["view"] = {{"page", view.page + 1}, {"zoom", view.zoom}, {"offset", {view.offset_x, view.offset_y}}};
    }
    return out;
}

// Carries out one command. Stop ends the script, with or without a failure; the status tells the
// two apart. The fields of a command are shared between kinds: `widget` may hold a widget name, a
// scene name, a text to look for in the log or the argument of a device control.
HeadlessRunner::Outcome HeadlessRunner::execute(const ScriptCommand& c)
{
    using K = CommandKind;
    auto missing_widget = [&](const std::string& name) {
        fail(c.line, "scene '" + m_engine.scene_name() + "' has no widget '" + name + "'", exit_bad_script);
        return Outcome::Stop;
    };
    // A command the app refused ends the run as an `until` that never held does: whatever the
    // script does next would start from a state its author did not expect, and the caller learns
    // of the refusal from the status as well as from the error object.
    auto refused = [&](const std::string& text) {
        fail(c.line, text, exit_condition_failed);
        return Outcome::Stop;
    };
    switch (c.kind) {
    case K::Frames:
        // The count is truncated to a whole number, and a quit request raised by one frame skips
        // the rest.
        for (int i = 0; i < static_cast<int>(c.number) && !m_quit; ++i)
            frame();
        break;
    case K::Dt: m_engine.set_delta_time(c.number); break;
    // The condition never holds, so this runs frames until the time is up or a quit is requested.
    // The false result is expected and isn't a failure.
    case K::Wait: run_until([] { return false; }, c.number); break;
    case K::UntilLog: {
        bool held = run_until(
            [&] {
                // The cursor outlives the command, so each line is tested once across all such
                // waits, including lines logged before this one began. With lines "a", "b", "a", a
                // first wait for "a" leaves the cursor at 1, and a second passes over "b" and
                // matches the last line. A wait that fails has used up the lines it looked at.
                for (; m_until_cursor < m_lines.size(); ++m_until_cursor)
                    if (m_lines[m_until_cursor].text.find(c.widget) != std::string::npos) {
                        ++m_until_cursor;
                        return true;
                    }
                return false;
            },
            c.timeout);
        if (!held) {
            fail(c.line, "no log line containing '" + c.widget + "' within " + json_text(c.timeout) + " s",
                 exit_condition_failed);
            return Outcome::Stop;
        }
        break;
    }
    case K::UntilScene:
        // The scene counts once its behaviours have started: a click sent before would reach a
        // screen whose start() then undoes it, which no user's tap can do.
        if (!run_until([&] { return m_engine.scene_name() == c.widget && m_engine.scene_started(); }, c.timeout)) {
            fail(c.line,
                 (m_engine.scene_name() == c.widget ? "scene '" + c.widget + "' has not started"
                                                    : "scene is '" + m_engine.scene_name() + "', not '" + c.widget + "'") +
                     ", after " + json_text(c.timeout) + " s",
                 exit_condition_failed);
            return Outcome::Stop;
        }
        break;
    case K::UntilText:
    case K::UntilActive: {
        auto holds = [&] {
            // Looked up again on every test, since a frame may replace the scene or its widgets. A
            // widget that isn't there yet just means the wait goes on.
            engine::Widget* w = m_engine.scene() ? m_engine.scene()->find(c.widget) : nullptr;
            if (!w)
                return false;
            if (c.kind == K::UntilActive)
                return w->active_in_hierarchy() == c.flag;
            json d = describe(*w);
            return d.contains("text") && d["text"] == c.text;
        };
        if (!run_until(holds, c.timeout)) {
            // A widget still absent at the end is reported as a bad script, while one that exists
            // in the wrong state is a failed condition; the two give different statuses.
            if (!widget_exists(c.widget))
                return missing_widget(c.widget);
            json d = describe(*m_engine.scene()->find(c.widget));
            std::string now = c.kind == K::UntilActive ? (d["active"].get<bool>() ? "true" : "false")
                                                       : (d.contains("text") ? json_text(d["text"]) : "no text");
            fail(c.line, "widget '" + c.widget + "' is " + now + " after " + json_text(c.timeout) + " s",
                 exit_condition_failed);
            return Outcome::Stop;
        }
        break;
    }
    case K::Click:
    case K::Select:
    case K::Type:
    case K::Scroll: {
        if (!widget_exists(c.widget))
            return missing_widget(c.widget);
        Status st = c.kind == K::Click    ? m_engine.click(c.widget)
                    : c.kind == K::Select ? m_engine.select(c.widget, static_cast<int>(c.number))
                    : c.kind == K::Type   ? m_engine.type_text(c.widget, c.text)
                                          : m_engine.scroll(c.widget, c.number);
        if (!st)
            return refused(st.error());
        break;
    }
    // The raw events go where a window's go, through the engine's own routing.
    case K::PointerDown:
        (void)m_engine.pointer_down(static_cast<float>(c.x), static_cast<float>(c.y), c.clicks);
        break;
    case K::PointerMove: m_engine.pointer_move(static_cast<float>(c.x), static_cast<float>(c.y)); break;
    case K::PointerUp: m_engine.pointer_up(static_cast<float>(c.x), static_cast<float>(c.y)); break;
    case K::Wheel:
        (void)m_engine.wheel(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.notches),
                             static_cast<float>(c.sideways));
        break;
    case K::Text:
        if (!m_engine.interaction().editing()) {
            // Typed with no field being edited: into the focused field, as a click on it first.
            const engine::Widget* focused = m_engine.focused();
            if (!focused || focused->type() != engine::WidgetType::InputField)
                return refused("no field is being edited or has the focus");
            // Editing has to begin before text_input() below, so that the text has a field to go
            // to.
            m_engine.interaction().activate(*focused);
        }
        m_engine.text_input(c.text);
        break;
    case K::Link:
        if (!widget_exists(c.widget))
            return missing_widget(c.widget);
        if (auto st = m_engine.follow_link(c.widget, static_cast<int>(c.number) - 1); !st)
            return refused(st.error());
        break;
    case K::KeyBack: m_engine.input().set_back_key(c.flag); break;
    // A key nobody takes does nothing, as in the window.
    case K::Key: (void)m_engine.press_key(c.key); break;
    case K::Focus:
        m_engine.post_focus(c.flag);
        // Remembered so that leave() doesn't post a second focus loss when the script has already
        // sent one.
        m_focused = c.flag;
        break;
    case K::FocusWidget:
        if (!widget_exists(c.widget))
            return missing_widget(c.widget);
        if (auto st = m_engine.set_focus(c.widget); !st)
            return refused(st.error());
        break;
    case K::Permission:
        if (!m_controls.answer_permission)
            return refused("this run has no notification permission prompt");
        if (auto st = m_controls.answer_permission(c.flag); !st)
            return refused(st.error());
        break;
    case K::Online:
        // Unlike the permission and clock commands, this one and the platform command are passed
        // over when the run has no such control, and the script continues.
        if (m_controls.set_online)
            m_controls.set_online(c.flag);
        break;
    case K::Platform:
        if (m_controls.set_platform)
            if (auto st = m_controls.set_platform(c.widget); !st)
                return refused(st.error());
        break;
    case K::Now:
        if (!m_controls.set_now)
            return refused("this run has no settable device clock");
        if (auto st = m_controls.set_now(c.widget); !st)
            return refused(st.error());
        break;
    case K::Scene: print({{"scene", m_engine.scene_name()}}); break;
    case K::Clipboard: print({{"clipboard", m_engine.clipboard().text()}}); break;
    case K::Dump: {
        // What the script changed since the last frame (a resize, a click) is laid out first.
        m_engine.lay_out();
        json widgets = json::array();
        // Without a name the whole scene is dumped; with no scene loaded the list stays empty and
        // is still printed.
        if (!c.widget.empty()) {
            if (!widget_exists(c.widget))
                return missing_widget(c.widget);
            widgets.push_back(describe(*m_engine.scene()->find(c.widget)));
        } else if (m_engine.scene()) {
            for (const auto& w : m_engine.scene()->widgets())
                widgets.push_back(describe(*w));
        }
        print({{"scene", m_engine.scene_name()}, {"widgets", widgets}});
        break;
    }
    case K::Log: {
        // Commands such as a click can log without a frame having run, so the pending lines are
        // collected before printing. This cursor is separate from that of the log waits: printing
        // a line doesn't hide it from a later wait, nor the reverse.
        auto fresh = m_log.take();
        m_lines.insert(m_lines.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        for (; m_log_cursor < m_lines.size(); ++m_log_cursor)
            print({{"log", engine::to_string(m_lines[m_log_cursor].level)}, {"text", m_lines[m_log_cursor].text}});
        break;
    }
    case K::Stats: {
        auto s = m_engine.stats().take();
        print({{"frames", s.frames}, {"frame_ms", {{"mean", s.mean}, {"p95", s.p95}, {"max", s.max}}}});
        break;
    }
    case K::Screenshot:
        if (!m_controls.screenshot)
            return refused("screenshots need the renderer, which this build does not have yet");
        if (auto st = m_controls.screenshot(c.widget); !st)
            return refused(st.error());
        break;
    case K::Resize:
        m_engine.set_viewport(static_cast<float>(c.number), static_cast<float>(c.height));
        break;
    case K::Scale: m_engine.set_text_scale(static_cast<float>(c.number)); break;
    case K::Quit: return Outcome::Stop;
    case K::Theme: m_engine.set_theme(*engine::theme_named(c.widget)); break;
    }
    // A quit request seen during the command's frames ends the script even though the command
    // succeeded, and doesn't touch the status.
    return m_quit ? Outcome::Stop : Outcome::Continue;
}

void HeadlessRunner::leave()
{
    if (!m_focused)
        return;
    // Cleared first, so a repeated call does nothing. The frame that follows gives the engine a
    // turn to process the posted event before the run returns.
    m_focused = false;
    m_engine.post_focus(false);
    frame();
}

int HeadlessRunner::run(std::istream& script, bool interactive)
{
    // Returns false only for a real syntax error. A blank or comment line returns true and appends
    // nothing, so callers must allow for an empty list.
    auto parse = [&](const std::string& text, int number, std::vector<ScriptCommand>& out) {
        auto c = parse_script_text(text, number);
        if (c) {
            out.push_back(*c);
            return true;
        }
        if (c.error().empty())
            return true; // blank or comment
        fail(number, c.error(), exit_bad_script);
        return false;
    };
    std::string text;
    int number = 0;
    if (!interactive) {
        std::vector<ScriptCommand> commands;
        while (std::getline(script, text))
            if (!parse(text, ++number, commands))
                return m_status;
        for (const auto& c : commands)
            if (execute(c) == Outcome::Stop)
                break;
        leave();
        return m_status;
    }
    while (std::getline(script, text)) {
        std::vector<ScriptCommand> one;
        if (!parse(text, ++number, one))
            break;
        if (!one.empty() && execute(one.front()) == Outcome::Stop)
            break;
    }
    leave();
    return m_status;
}

int HeadlessRunner::run_forever()
{
    // With no script to end the run, it lasts until frame() sees a quit request through the device
    // controls.
    while (!m_quit)
        frame();
    leave();
    return m_status;
}

} // namespace orv::frontends
