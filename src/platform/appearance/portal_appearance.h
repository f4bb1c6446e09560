#pragma once

#include "engine/main_thread.h"
#include "platform/appearance/appearance.h"

#include <filesystem>
#include <memory>
#include <string>

namespace orv::platform {

// The colour scheme of the XDG desktop portal (org.freedesktop.appearance color-scheme), read over
// the session bus and followed through its SettingChanged signal. The bus is spoken to on a thread
// of the service's own, never on the caller's; answers reach the caller through `queue`.
class PortalAppearance final : public Appearance {
public:
    // `bus_address` is a D-Bus address (session_bus_address()); empty: there is no session bus.
    PortalAppearance(engine::MainThreadQueue& queue, std::string bus_address);
    // Stops the thread, cutting short a call under way.
    ~PortalAppearance() override;
    PortalAppearance(const PortalAppearance&) = delete;
    PortalAppearance& operator=(const PortalAppearance&) = delete;

    void watch(std::function<void(ColourScheme)> changed) override;

private:
    struct State;
    engine::MainThreadQueue& m_queue;
    std::string m_address;
    std::shared_ptr<State> m_state;
};

// The session bus this process would use: DBUS_SESSION_BUS_ADDRESS, else the bus socket of the
// runtime folder when it exists; empty when there is neither. Never starts a bus.
std::string session_bus_address(const std::filesystem::path& runtime_dir);

} // namespace orv::platform
