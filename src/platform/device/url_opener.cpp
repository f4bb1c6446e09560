/*
 * Checks an address, reports it and, in Mode::Spawn, starts the opener program with it. Each
 * started child gets a thread in m_reapers that blocks until the child ends, so open() itself does
 * not wait for the program. wait_for_children() joins those threads, and m_mutex guards their
 * list.
 */
#include "platform/device/url_opener.h"

#include "engine/hex.h"
#include "engine/log.h"
#include "platform/device/child_process.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace orv::platform {

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
// would count as control characters.
bool is_control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

bool has_scheme(std::string_view url, std::string_view scheme)
{
    if (url.size() <= scheme.size())
        return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

// The address as it can safely appear in a log line: control bytes are shown as \xNN.
std::string printable(std::string_view url)
{
    // The cut counts bytes before escaping, so the result can be longer than 512.
    std::string out = engine::control_escaped(url.substr(0, 512));
    if (url.size() > 512)
        out += "…";
    return out;
}

} // namespace

UrlOpener::UrlOpener(DeviceEvents& events, Mode mode, std::string program)
    : m_events(events)
    , m_mode(mode)
    , m_program(std::move(program))
{
}

UrlOpener::~UrlOpener() { wait_for_children(); }

bool UrlOpener::is_openable(std::string_view url)
{
    if (std::any_of(url.begin(), url.end(), is_control))
        return false;
    return has_scheme(url, "http://") || has_scheme(url, "https://") || has_scheme(url, "mailto:");
}

Status UrlOpener::open(std::string_view url)
{
    if (!is_openable(url)) {
        const std::string text = "Refused to open the address \"" + printable(url) +
                                 "\": only http, https and mailto addresses are opened";
        engine::log().error(text);
        return make_error(text);
    }
    const std::string address(url);
    m_events.report({{"device", "open_url"}, {"url", address}});
    if (m_mode == Mode::ReportOnly)
        return {};
    return spawn(address);
}

Status UrlOpener::spawn(const std::string& url)
{
    auto child = ChildProcess::start({m_program, url});
    if (!child) {
        const std::string text = "Could not open an address: " + child.error();
        engine::log().error(text);
        return make_error(text);
    }
    std::lock_guard lock(m_mutex);
    // The thread's closure owns the child and waits without a patience, for as long as the program
    // runs; its exit status is dropped.
    m_reapers.emplace_back([child = std::make_shared<ChildProcess>(std::move(*child))] { (void)child->wait(); });
    return {};
}

void UrlOpener::wait_for_children()
{
    std::vector<std::thread> reapers;
    {
        // Joining happens outside the lock, so open() can add children meanwhile; this call does
        // not wait for those.
        std::lock_guard lock(m_mutex);
        reapers.swap(m_reapers);
    }
    for (auto& reaper : reapers)
        reaper.join();
}

} // namespace orv::platform
