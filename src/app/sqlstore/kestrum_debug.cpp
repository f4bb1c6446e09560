/*
 * Puts the tag before a message and hands the line to the engine log, as information only while
 * bDebug is set, as an error regardless of it.
 */
#include "app/sqlstore/kestrum_debug.h"

#include "engine/log.h"

#include <string>

namespace Kestrum {

namespace {

std::string tagged(std::string_view message)
{
    std::string line;
    line.reserve(KestrumDebug::tag.size() + message.size());
    line.append(KestrumDebug::tag).append(message);
    return line;
}

} // namespace

void KestrumDebug::Log(std::string_view message)
{
    if (bDebug)
        orv::engine::log().info(tagged(message));
}

void KestrumDebug::LogError(std::string_view message) { orv::engine::log().error(tagged(message)); }

} // namespace Kestrum
