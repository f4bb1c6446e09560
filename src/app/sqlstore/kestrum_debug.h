#pragma once

// Tagged lines in the engine log for the SQL package and the Bible database code. Any thread:
// the engine log is thread-safe and these build their lines without the shared builders.

#include <atomic>
#include <string_view>

namespace Kestrum {

class KestrumDebug {
public:
    // Put before every line.
    static constexpr std::string_view tag = "[ Kestrum ]  ";

    // Switches Log on and off; LogError always writes. Atomic, since workers log too.
    static inline std::atomic<bool> bDebug = true;

    // An info line "[ Kestrum ]  " + message, when bDebug is set.
    static void Log(std::string_view message);
    // An error line "[ Kestrum ]  " + message.
    static void LogError(std::string_view message);
};

} // namespace Kestrum
