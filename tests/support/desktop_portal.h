#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orv::test {

// The desktop portal's Settings (org.freedesktop.portal.Desktop on /org/freedesktop/portal/desktop)
// served by the test itself on the session bus at `address`, holding one appearance color-scheme
// (0 no preference, 1 dark, 2 light). Without `has_read_one` it is a portal from before ReadOne,
// with Read alone. Runs on a thread of its own until destroyed.
class DesktopPortal {
public:
    DesktopPortal(const std::string& address, std::uint32_t scheme, bool has_read_one = true);
    ~DesktopPortal();
    DesktopPortal(const DesktopPortal&) = delete;
    DesktopPortal& operator=(const DesktopPortal&) = delete;

    // Whether it owns the portal's name on the bus.
    bool ready() const;
    // Takes another scheme and emits SettingChanged, as the portal does when the user changes it.
    void change(std::uint32_t scheme);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orv::test
