#include "engine/utf8.h"

#include <algorithm>

namespace orv::engine {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

} // namespace

std::size_t utf8_char_length(std::string_view text, std::size_t pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char c = byte(0);
    if (c < 0x80)
        return 1;
    // The second byte's range depends on the first so that overlong forms, surrogates and code
    // points above U+10FFFF are rejected.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 1;
    }
    if (left < length || byte(1) < low || byte(1) > high)
        return 1;
    for (std::size_t i = 2; i < length; ++i)
        if (!continuation(byte(i)))
            return 1;
    return length;
}

char32_t utf8_code_point(std::string_view text, std::size_t pos)
{
    const std::size_t length = utf8_char_length(text, pos);
    const auto c = static_cast<unsigned char>(text[pos]);
    if (length == 1)
        return c < 0x80 ? c : U'\uFFFD';
    char32_t cp = c & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return cp;
}

std::size_t next_boundary(std::string_view text, std::size_t offset)
{
    offset = floor_boundary(text, offset);
    return offset >= text.size() ? text.size() : offset + utf8_char_length(text, offset);
}

std::size_t previous_boundary(std::string_view text, std::size_t offset)
{
    offset = floor_boundary(text, offset);
    // A well-formed character always starts with a lead byte, which no earlier character can
    // cover; so the longest well-formed character ending here is the one, else a lone byte.
    for (std::size_t k = std::min<std::size_t>(4, offset); k >= 2; --k)
        if (utf8_char_length(text, offset - k) == k)
            return offset - k;
    return offset == 0 ? 0 : offset - 1;
}

std::size_t floor_boundary(std::string_view text, std::size_t offset)
{
    if (offset >= text.size())
        return text.size();
    for (std::size_t k = 1; k <= std::min<std::size_t>(3, offset); ++k)
        if (utf8_char_length(text, offset - k) > k)
            return offset - k;
    return offset;
}

} // namespace orv::engine
