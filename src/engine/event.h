#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace orv::engine {

// The argument a scene file binds to an event ({"handler": "open_Livro", "arg": 3}), or the value
// a widget reports when it fires (a dropdown's index, an input field's text, a scrollbar's value).
class EventArg {
public:
    EventArg() = default;
    EventArg(std::int64_t v) : m_value(v) {}
    EventArg(int v) : m_value(static_cast<std::int64_t>(v)) {}
    EventArg(double v) : m_value(v) {}
    EventArg(std::string v) : m_value(std::move(v)) {}
    EventArg(const char* v) : m_value(std::string(v)) {}

    bool empty() const { return std::holds_alternative<std::monostate>(m_value); }
    bool is_int() const { return std::holds_alternative<std::int64_t>(m_value); }
    bool is_number() const { return is_int() || std::holds_alternative<double>(m_value); }
    bool is_string() const { return std::holds_alternative<std::string>(m_value); }

    // Conversions throw std::invalid_argument naming the expected kind, so a handler bound with
    // the wrong argument fails inside its own guard instead of using a made-up value.
    std::int64_t as_int() const;
    double as_double() const;
    const std::string& as_string() const;

    // "3", "0.5", "Lesson_formate_Panel" or "" for no argument; used by `dump`.
    std::string to_string() const;

    bool operator==(const EventArg&) const = default;

private:
    std::variant<std::monostate, std::int64_t, double, std::string> m_value;
};

// What a widget event calls: a handler registered by name by one of the scene's behaviours.
struct EventBinding {
    std::string handler;
    EventArg arg;
    bool bound() const { return !handler.empty(); }
};

} // namespace orv::engine
