/*
 * Converts between Kind and its two names, which must match exactly: "iphone" is refused.
 */
#include "platform/device/running_platform.h"

#include <string>

namespace orv::platform {

Result<RunningPlatform::Kind> RunningPlatform::parse(std::string_view name)
{
    if (name == "iPhone")
        return Kind::IPhone;
    if (name == "other")
        return Kind::Other;
    return make_error("\"" + std::string(name) + "\" is not a platform: use \"iPhone\" or \"other\"");
}

std::string_view RunningPlatform::name(Kind kind) { return kind == Kind::IPhone ? "iPhone" : "other"; }

Status RunningPlatform::set(std::string_view name)
{
    // Parsing comes before the store, so a refused name returns with m_kind untouched.
    auto kind = parse(name);
    if (!kind)
        return Error{kind.error()};
    set(*kind);
    return {};
}

} // namespace orv::platform
