/*
 * Hands reminders to the user's systemd manager by running command-line programs, so that a timer
 * can show its notification without the app. start(), stop() and active() each build an argument
 * list and pass it, directly or through run_checked(), to run(), which waits for the child within
 * a time limit; the exit status then decides the answer. A timer is reached only by its unit name,
 * so stop() and active() need the same name that start() was given.
 */
#include "platform/notifications/user_timers.h"

#include "engine/hash.h"
#include "platform/device/child_process.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <system_error>

namespace orv::platform {

namespace {

constexpr std::string_view unit_prefix = "orvessa-reminder-";

} // namespace

UserTimers::UserTimers(Programs programs, std::filesystem::path runtime_dir)
    : m_programs(std::move(programs)), m_runtime_dir(std::move(runtime_dir))
{
}

bool UserTimers::on_path(const std::string& program)
{
    if (program.empty())
        return false;
    // A name with a slash is a path already and is tested as it stands, without a search of PATH.
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
        // Without a colon, substr() takes all that is left, so the last folder is tested before
        // the loop ends. An empty entry means the current folder: "/usr/bin::/bin" tries /usr/bin,
        // then ".", then /bin.
        const auto colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos)
            return false;
        rest.remove_prefix(colon + 1);
    }
}

bool UserTimers::available() const
{
    std::error_code ec;
    // The user manager keeps its private socket in the runtime folder while it runs.
    return !m_runtime_dir.empty() && std::filesystem::exists(m_runtime_dir / "systemd" / "private", ec) &&
           on_path(m_programs.run);
}

std::string UserTimers::unit_name(const std::filesystem::path& data_folder, const std::string& id)
{
    // The folder's hash feeds into the id's, so the same id in two data folders gets different
    // names, while the same pair gives the same name on every run. Changing the formula would cut
    // off timers already started under the old names.
    const std::uint64_t hash = engine::fnv1a(id, engine::fnv1a(data_folder.lexically_normal().string() + '\n'));
    return std::string(unit_prefix) + engine::hex16(hash);
}

bool UserTimers::is_unit_name(std::string_view name)
{
    // The length is checked first: 17 characters of prefix and 16 digits make 33. Capital hex
    // digits are refused below.
    if (name.size() != unit_prefix.size() + 16 || name.substr(0, unit_prefix.size()) != unit_prefix)
        return false;
    for (char c : name.substr(unit_prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string UserTimers::calendar_text(std::chrono::sys_seconds instant)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(instant);
    std::tm utc{};
    // The time is broken down in UTC and the text says so, which keeps the timer independent of
    // the local time zone.
    gmtime_r(&t, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

Status UserTimers::start(const std::string& unit, std::chrono::sys_seconds due, std::chrono::seconds interval,
                         const std::string& title, const std::string& body) const
{
    std::vector<std::string> argv{m_programs.run,
                                  "--user",
                                  "--unit=" + unit,
                                  "--description=Orvessa reminder",
                                  "--on-calendar=" + calendar_text(due)};
    // An interval of zero gives a timer that fires once; 86400 adds "--on-unit-active=86400s",
    // which repeats it a day after each activation.
    if (interval.count() > 0)
        argv.push_back("--on-unit-active=" + std::to_string(interval.count()) + "s");
    // The first "--" ends the options of the timer program and the second those of the show
    // program, so a title that starts with a dash is still taken as text. Without AccuracySec
    // systemd may delay a timer by up to a minute.
    argv.insert(argv.end(), {"--timer-property=AccuracySec=1s", "--", m_programs.show, "--app-name=Orvessa", "--",
                             title, body});
    return run_checked(std::move(argv));
}

Status UserTimers::stop(const std::string& unit) const
{
    // systemctl answers 5 for a unit that is not loaded: it already fired for the last time.
    return run_checked({m_programs.control, "--user", "--quiet", "stop", unit + ".timer"}, 5);
}

Result<bool> UserTimers::active(const std::string& unit) const
{
    // is-active answers 0 for a loaded timer, waiting or elapsed, and 3 (4 in older versions) for
    // one the manager does not know.
    TRY_ASSIGN(status, run({m_programs.control, "--user", "--quiet", "is-active", unit + ".timer"}));
    if (status == 0)
        return true;
    if (status == 3 || status == 4)
        return false;
    return make_error(m_programs.control + " is-active failed (status " + std::to_string(status) + ")");
}

Status UserTimers::run_checked(std::vector<std::string> args, int also_fine) const
{
    // Copied before `args` is moved away, since the error message below still needs it.
    const std::string program = args.front();
    TRY_ASSIGN(status, run(std::move(args)));
    if (status != 0 && status != also_fine)
        return make_error(program + " failed (status " + std::to_string(status) + ")");
    return {};
}

// A non-zero exit status is handed back as a value, not an error, because its meaning depends on
// the command: active() reads 3 as "no such timer".
Result<int> UserTimers::run(std::vector<std::string> args) const
{
    // A user manager that hangs must not hold the worker (or the app's exit) for ever.
    TRY_ASSIGN(child, ChildProcess::start(std::move(args)));
    return child.wait(m_programs.patience);
}

} // namespace orv::platform
