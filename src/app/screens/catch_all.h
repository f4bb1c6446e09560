#pragma once

#include <exception>
#include <string_view>
#include <utility>

namespace orv::app {

// The fixed code a handler logs its failures under ("Error 7: …"). Codes are per handler and may
// repeat across screens; each screen names its own in its *_error_codes.h header.
using ErrorCode = std::string_view;

// Writes "Error " + code + ": " + what to the engine log.
void log_failure(ErrorCode code, std::string_view what);

// The catch-all every handler of the screens runs its work in: a failure is logged as
// "Error <code>: <text>" and goes no further, so the screen stays as far as it got and the frame
// loop carries on. Use it around the body of a bound handler, a start block or a frame loop; it
// is not for callbacks that may outlive the screen (wrap those with guard(), see
// ScreenServices). Returns whether `fn` ran to its end.
template <class F>
bool catch_all(ErrorCode code, F&& fn)
{
    try {
        std::forward<F>(fn)();
        return true;
    } catch (const std::exception& e) {
        log_failure(code, e.what());
    } catch (...) {
        log_failure(code, "unknown failure");
    }
    return false;
}

} // namespace orv::app
