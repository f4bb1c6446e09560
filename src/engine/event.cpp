/*
 * Typed reads of the argument's variant: each conversion tries the alternatives it accepts and
 * otherwise throws, quoting the value through to_string().
 */
#include "engine/event.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace orv::engine {

std::int64_t EventArg::as_int() const
{
    if (auto* i = std::get_if<std::int64_t>(&m_value))
        return *i;
    if (auto* d = std::get_if<double>(&m_value)) {
        // A whole double passes, so 3.0 gives 3; 2.5 and NaN fail the comparison and reach the
        // throw.
        if (std::trunc(*d) == *d)
            return static_cast<std::int64_t>(*d);
    }
    throw std::invalid_argument("event argument '" + to_string() + "' is not an integer");
}

double EventArg::as_double() const
{
    if (auto* i = std::get_if<std::int64_t>(&m_value))
        return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&m_value))
        return *d;
    throw std::invalid_argument("event argument '" + to_string() + "' is not a number");
}

// The reference points into this argument, so it dies with it or on reassignment.
const std::string& EventArg::as_string() const
{
    if (auto* s = std::get_if<std::string>(&m_value))
        return *s;
    throw std::invalid_argument("event argument '" + to_string() + "' is not a text");
}

std::string EventArg::to_string() const
{
    if (auto* i = std::get_if<std::int64_t>(&m_value))
        return std::to_string(*i);
    if (auto* d = std::get_if<double>(&m_value)) {
        std::ostringstream ss;
        // Stream formatting drops trailing zeros: 0.5 gives "0.5", where std::to_string would give
        // "0.500000".
        ss << *d;
        return ss.str();
    }
    if (auto* s = std::get_if<std::string>(&m_value))
        return *s;
    return "";
}

} // namespace orv::engine
