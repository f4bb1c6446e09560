/*
 * Builds strings in two static builders and converts floats to and from text. Concat and Format
 * clear the internal builder, append to it and return a copy, so a result stays valid when the
 * next call reuses the buffer. The shared builder is handed out by reference instead and is
 * emptied at each request. Numbers go through std::to_chars and std::from_chars, which ignore the
 * locale.
 */
#include "app/sqlstore/kestrum_string.h"

#include <charconv>
#include <stdexcept>
#include <system_error>
#include <type_traits>

namespace Kestrum {

namespace {

// A template so that a float is written at its own precision: 0.1f gives "0.1", while the same
// value widened to double would give "0.10000000149011612".
template <class F>
void append_floating(std::string& out, F value)
{
    // Shortest round-trip form; large enough for any double in its scientific form.
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr);
}

} // namespace

std::string float_text(float value)
{
    std::string text;
    append_floating(text, value);
    return text;
}

// Writes `value` only on success, so a caller's default survives a false.
bool read_float(std::string_view text, float& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes no plus sign; the text form never writes one, but a hand-edited row may.
    if (first != last && *first == '+')
        ++first;
    float read = 0;
    const auto parsed = std::from_chars(first, last, read);
    // The end check refuses trailing text: "1.5x" stops at the 'x'. Empty text and a lone "+" fail
    // as well, and so does "1e99", which is out of a float's range.
    if (parsed.ec != std::errc() || parsed.ptr != last || first == last)
        return false;
    value = read;
    return true;
}

void KestrumString::Value::append_to(std::string& out) const
{
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string_view>) {
                out.append(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                // Tested before the integral branch, since std::is_integral_v is true for bool
                // too.
                out.append(v ? "True" : "False");
            } else if constexpr (std::is_integral_v<T>) {
                // The longest 64-bit values, such as -9223372036854775808, take 20 characters.
                char text[24];
                const auto written = std::to_chars(text, text + sizeof text, v);
                out.append(text, written.ptr);
            } else {
                append_floating(out, v);
            }
        },
        m_value);
}

// Function-local statics: created at first use, never destroyed before the process ends, and
// free of any order-of-initialisation trouble with other statics that build strings.
std::string& KestrumString::internalStringBuilder()
{
    static std::string builder;
    return builder;
}

std::string& KestrumString::SharedStringBuilder()
{
    static std::string builder;
    return builder;
}

std::string& KestrumString::GetShareStringBuilder()
{
    std::string& builder = SharedStringBuilder();
    builder.clear();
    return builder;
}

std::string KestrumString::join(std::initializer_list<Piece> pieces)
{
    std::string& builder = internalStringBuilder();
    builder.clear();
    for (const Piece& piece : pieces)
        builder.append(piece.text());
    // Returns a copy, as `builder` refers to the static string that the next call clears.
    return builder;
}

std::string KestrumString::Concat(Piece a, Piece b) { return join({a, b}); }
std::string KestrumString::Concat(Piece a, Piece b, Piece c) { return join({a, b, c}); }
std::string KestrumString::Concat(Piece a, Piece b, Piece c, Piece d) { return join({a, b, c, d}); }
std::string KestrumString::Concat(Piece a, Piece b, Piece c, Piece d, Piece e) { return join({a, b, c, d, e}); }

std::string KestrumString::Format(std::string_view format, std::initializer_list<Value> values)
{
    // The list's array lives until the caller's full expression ends, so the span stays valid
    // throughout the call.
    return Format(format, std::span<const Value>(values.begin(), values.size()));
}

std::string KestrumString::Format(std::string_view format, std::span<const Value> values)
{
    std::string& builder = internalStringBuilder();
    builder.clear();
    auto bad = [&](std::string_view why) {
        return std::invalid_argument("format \"" + std::string(format) + "\": " + std::string(why));
    };
    // Each pass copies literal text, then handles one brace and leaves i on the last character
    // used. With "a{1}b" and values 7 and 8, the first pass copies "a", finds the '}' at 3 and
    // appends "8"; the next starts at 4 and copies "b".
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Literal text goes over in one piece up to the next brace.
        std::size_t brace = i;
        while (brace < format.size() && format[brace] != '{' && format[brace] != '}')
            ++brace;
        builder.append(format.substr(i, brace - i));
        if (brace == format.size())
            break;
        i = brace;
        const char c = format[i];
        if (c == '}') {
            if (i + 1 < format.size() && format[i + 1] == '}') {
                builder += '}';
                ++i;
                continue;
            }
            throw bad("a '}' that closes no placeholder");
        }
        // Doubled braces are checked before placeholders, so "{{0}}" comes out as "{0}" and uses
        // no value.
        if (i + 1 < format.size() && format[i + 1] == '{') {
            builder += '{';
            ++i;
            continue;
        }
        const std::size_t close = format.find('}', i);
        if (close == std::string_view::npos)
            throw bad("a '{' without its '}'");
        const std::string_view index_text = format.substr(i + 1, close - i - 1);
        std::size_t index = 0;
        // Reading into an unsigned type and requiring the whole text to be used refuses "{-1}", "{
        // 0}" and "{0:x}"; an index too large for std::size_t fails through ec.
        const auto parsed = std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
        if (index_text.empty() || parsed.ec != std::errc() || parsed.ptr != index_text.data() + index_text.size())
            throw bad("the placeholder {" + std::string(index_text) + "} is not a value index");
        if (index >= values.size())
            throw bad("the placeholder {" + std::string(index_text) + "} has no value (" +
                      std::to_string(values.size()) + " given)");
        values[index].append_to(builder);
        i = close;
    }
    return builder;
}

} // namespace Kestrum
