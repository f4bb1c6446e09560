#pragma once

#include <atomic>
#include <optional>

struct ifaddrs;

namespace orv::platform {

// Whether the device can reach a network: the screens' connectivity probes ask it.
class Reachability {
public:
    virtual ~Reachability() = default;

    // True when some network is usable. Any thread; never blocks on the network.
    virtual bool reachable() const = 0;
};

// Reachability read from the machine's network interfaces: reachable while any interface is up,
// is not the loopback and carries an IPv4 or IPv6 address. The automation script's `online
// yes|no` pins the answer with an override. Thread-safe.
class InterfaceReachability final : public Reachability {
public:
    bool reachable() const override;

    // A value pins reachable() to it; std::nullopt goes back to reading the interfaces.
    void set_override(std::optional<bool> value);

private:
    // 0: no override, 1: pinned offline, 2: pinned online.
    std::atomic<int> m_override{0};
};

// The rule InterfaceReachability applies to the list getifaddrs() returns.
bool has_usable_interface(const ifaddrs* list);

} // namespace orv::platform
