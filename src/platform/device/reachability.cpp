/*
 * Answers from the pinned value if there is one, and otherwise from an interface list fetched anew
 * on each call, so a change of network shows at the next question.
 */
#include "platform/device/reachability.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <memory>

namespace orv::platform {

namespace {

struct IfaddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

} // namespace

bool has_usable_interface(const ifaddrs* list)
{
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs leaves the address null for an interface that has none, so this test must
        // come before sa_family is read.
        if (entry->ifa_addr == nullptr)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const auto family = entry->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6)
            return true;
    }
    return false;
}

bool InterfaceReachability::reachable() const
{
    switch (m_override.load()) {
    case 1:
        return false;
    case 2:
        return true;
    default:
        break;
    }
    ifaddrs* raw = nullptr;
    // Without an interface list nothing can be said to be reachable.
    if (getifaddrs(&raw) != 0)
        return false;
    const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
    return has_usable_interface(list.get());
}

void InterfaceReachability::set_override(std::optional<bool> value)
{
    // No value becomes 0, false 1 and true 2, the numbers reachable() switches on.
    m_override.store(!value ? 0 : (*value ? 2 : 1));
}

} // namespace orv::platform
