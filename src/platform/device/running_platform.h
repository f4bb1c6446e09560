#pragma once

#include "engine/result.h"

#include <atomic>
#include <string_view>

namespace orv::platform {

// The platform the app believes it runs on. Only two answers matter to the screens: the iPhone,
// where PDF editions open from their public address, and every other platform. It starts from
// the config's `platform` and the automation script's `platform iPhone|other` changes it.
// Thread-safe.
class RunningPlatform {
public:
    enum class Kind { Other, IPhone };

    explicit RunningPlatform(Kind kind = Kind::Other) : m_kind(kind) {}

    // "iPhone" or "other", the config's and the script's spelling.
    static Result<Kind> parse(std::string_view name);
    static std::string_view name(Kind kind);

    Kind kind() const { return m_kind.load(); }
    std::string_view name() const { return name(kind()); }
    bool is_iphone() const { return kind() == Kind::IPhone; }

    void set(Kind kind) { m_kind.store(kind); }
    // Fails on any name but "iPhone" or "other" and keeps the current platform.
    Status set(std::string_view name);

private:
    std::atomic<Kind> m_kind;
};

} // namespace orv::platform
