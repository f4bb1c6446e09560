#pragma once

#include "engine/engine.h"
#include "engine/log.h"
#include "frontends/script.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>

namespace orv::frontends {

// What the script may change on the device side; the app's composition supplies each.
struct DeviceControls {
    std::function<void(bool)> set_online;
    std::function<Status(std::string_view)> set_platform;
    std::function<Status(std::string_view)> set_now;
    std::function<bool()> quit_requested;
    // Answers the notification permission prompt; fails when none is showing.
    std::function<Status(bool allow)> answer_permission;
    std::function<Status(const std::string&)> screenshot; // empty until a renderer exists
};

// Exit statuses of a scripted run.
inline constexpr int exit_ok = 0;
inline constexpr int exit_condition_failed = 1; // an `until` never held, or a command failed
inline constexpr int exit_bad_script = 2;       // parse error, or a widget the scene lacks

// Runs automation scripts against an engine and answers with one JSON object per line. Also the
// printer of device lines, which may come from any thread.
class HeadlessRunner {
public:
    HeadlessRunner(engine::Engine& engine, DeviceControls controls, std::ostream& out);

    // Runs every command of `script`. A file is checked whole before the first command runs;
    // stdin (`interactive`) is read and run line by line. Returns the exit status. However the
    // run ends (`quit`, the end of the script, the app asking to quit), the app then loses the
    // focus in one last frame, as a phone's app does when its user leaves it.
    int run(std::istream& script, bool interactive);

    // Runs frames until the app asks to quit (no script given).
    int run_forever();

    void print(const nlohmann::json& object);

private:
    enum class Outcome { Continue, Stop };
    Outcome execute(const ScriptCommand& command);
    void frame();
    bool run_until(const std::function<bool()>& holds, double timeout);
    nlohmann::json describe(const engine::Widget& widget) const;
    void fail(int line, const std::string& text, int status);
    bool widget_exists(const std::string& name) const;
    void leave();

    engine::Engine& m_engine;
    DeviceControls m_controls;
    std::ostream& m_out;
    std::mutex m_out_mutex;
    engine::MemorySink m_log;
    engine::Log::Attachment m_log_attachment;
    std::size_t m_log_cursor = 0;   // first line not yet printed by `log`
    std::size_t m_until_cursor = 0; // first line not yet searched by `until log`
    std::vector<engine::LogLine> m_lines;
    int m_status = exit_ok;
    bool m_quit = false;
    bool m_focused = true;
};

} // namespace orv::frontends
