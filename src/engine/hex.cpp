/*
 * Turns bytes into hexadecimal or escaped text and back, one byte at a time and without regard to
 * character boundaries. The encoders share append_hex and differ in the digit table they pass to
 * it. The decoders rely on hex_digit giving -1 for a bad digit, and then refuse the whole text
 * rather than return the part already decoded.
 */
#include "engine/hex.h"

namespace orv::engine {

namespace {

constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";

void append_hex(std::string& out, unsigned char c, const char* digits)
{
    // The unsigned type keeps both indexes within 0 to 15: 0xaf gives 10 and 15, the digits a and
    // f.
    out += digits[c >> 4];
    out += digits[c & 15];
}

bool is_ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

std::string hex_encoded(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes)
        append_hex(out, c, lower_digits);
    return out;
}

std::optional<std::string> hex_decoded(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::optional<std::string> percent_decoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text, so a '%' among the last two characters is refused.
        // Decoded bytes are not scanned again: "%2541" gives "%41".
        const int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string percent_encoded(std::string_view text, std::string_view also_plain)
{
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if (is_ascii_alnum(c) || also_plain.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            append_hex(out, c, upper_digits);
        }
    }
    return out;
}

std::string control_escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Taken as unsigned, bytes from 0x80 up pass unescaped and UTF-8 text stays readable; where
    // char is signed they would be negative and fall below 0x20.
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            append_hex(out, c, lower_digits);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace orv::engine
