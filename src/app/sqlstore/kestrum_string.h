#pragma once

// String building for the SQL package and the Bible database code, through two builders that
// live for the whole process, so that joining and formatting do not grow a fresh buffer each
// time: only the result string is allocated.
//
// Main thread only: the builders are process-wide and unlocked. A worker that needs to join
// strings uses plain std::string.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace Kestrum {

class KestrumString {
public:
    // One piece of a Concat: any string, or null (a null `const char*` or nullptr), which
    // contributes nothing.
    class Piece {
    public:
        Piece(std::nullptr_t) {}
        Piece(const char* text) : m_text(text ? std::string_view(text) : std::string_view()) {}
        Piece(std::string_view text) : m_text(text) {}
        Piece(const std::string& text) : m_text(text) {}
        std::string_view text() const { return m_text; }

    private:
        std::string_view m_text;
    };

    // A value for one {n} placeholder of Format. Floats are written as the shortest decimal text
    // that reads back to the same value ("0.1", "-0", "1e+30", "inf", "nan"), with a point as
    // the decimal separator whatever the locale; bools as "True" or "False".
    class Value {
    public:
        Value(std::nullptr_t) {}
        Value(const char* text) : m_value(text ? std::string_view(text) : std::string_view()) {}
        Value(std::string_view text) : m_value(text) {}
        Value(const std::string& text) : m_value(std::string_view(text)) {}
        Value(bool v) : m_value(v) {}
        Value(int v) : m_value(static_cast<std::int64_t>(v)) {}
        Value(long v) : m_value(static_cast<std::int64_t>(v)) {}
        Value(long long v) : m_value(static_cast<std::int64_t>(v)) {}
        Value(unsigned v) : m_value(static_cast<std::uint64_t>(v)) {}
        Value(unsigned long v) : m_value(static_cast<std::uint64_t>(v)) {}
        Value(unsigned long long v) : m_value(static_cast<std::uint64_t>(v)) {}
        Value(float v) : m_value(v) {}
        Value(double v) : m_value(v) {}

        // Appends the text form to `out`.
        void append_to(std::string& out) const;

    private:
        std::variant<std::string_view, bool, std::int64_t, std::uint64_t, float, double> m_value;
    };

    // The shared builder, emptied. The caller appends to it and takes its text before any other
    // code asks for it again. Concat and Format use a builder of their own, so they may be called
    // while the shared one is held.
    static std::string& GetShareStringBuilder();

    // The pieces joined in order, with no separator: a new string that later calls do not change.
    static std::string Concat(Piece a, Piece b);
    static std::string Concat(Piece a, Piece b, Piece c);
    static std::string Concat(Piece a, Piece b, Piece c, Piece d);
    static std::string Concat(Piece a, Piece b, Piece c, Piece d, Piece e);

    // `format` with every {n} replaced by the text form of values[n]; "{{" and "}}" stand for one
    // brace. Throws std::invalid_argument on a placeholder without a value, or on a lone brace.
    static std::string Format(std::string_view format, std::span<const Value> values);
    static std::string Format(std::string_view format, std::initializer_list<Value> values);

private:
    static std::string& internalStringBuilder();
    static std::string& SharedStringBuilder();
    static std::string join(std::initializer_list<Piece> pieces);
};

// Text form of a float that reads back, through read_float, to the very same float.
std::string float_text(float value);
// Reads the whole of `text` as a float written by float_text (or any plain decimal or exponent
// form with a point); false when `text` is anything else.
bool read_float(std::string_view text, float& value);

} // namespace Kestrum
