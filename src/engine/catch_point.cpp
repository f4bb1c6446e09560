/*
 * Turns the exception being handled into one log line and an Error value. The text is built from
 * the culprit, whose empty behaviour or scene selects the shorter forms.
 */
#include "engine/catch_point.h"

#include "engine/behaviour.h"
#include "engine/log.h"

namespace orv::engine {

std::string Culprit::describe() const
{
    if (behaviour.empty())
        return std::string(step);
    std::string out;
    out.reserve(behaviour.size() + step.size() + scene.size() + 16);
    out.append(behaviour).append(".").append(step);
    if (scene.empty())
        out.append(" (persistent)");
    else
        out.append(" in scene '").append(scene).append("'");
    return out;
}

Error contain_current(const Culprit& culprit) noexcept
{
    Error failure;
    try {
        // Rethrows the current exception to sort it by type; with none in flight this would end
        // the program. MissingWidget must come before std::exception, its base, or it would lose
        // its not-found kind.
        throw;
    } catch (const MissingWidget& e) {
        failure = not_found(e.what());
    } catch (const std::exception& e) {
        failure = make_error(e.what());
    } catch (...) {
        failure = make_error("unknown exception");
    }
    // Logging may itself fail (no memory left); the loop must carry on all the same.
    try {
        log().exception(culprit.describe() + ": " + failure.text);
    } catch (...) {
    }
    return failure;
}

} // namespace orv::engine
