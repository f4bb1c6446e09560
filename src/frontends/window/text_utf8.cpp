#include "frontends/window/text_utf8.h"

namespace orv::frontends::window {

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

void append_displayable(std::string_view text, std::string& out)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of printable ASCII, by far the most common case, are copied whole.
        std::size_t plain = pos;
        while (plain < text.size()) {
            const auto c = static_cast<unsigned char>(text[plain]);
            if (c < 0x20 || c >= 0x7F)
                break;
            ++plain;
        }
        out.append(text.data() + pos, plain - pos);
        pos = plain;
        if (pos == text.size())
            break;
        const std::size_t length = utf8_char_length(text, pos);
        const auto c = static_cast<unsigned char>(text[pos]);
        if (length > 1)
            out.append(text.data() + pos, length);
        else if (c < 0x80)
            out.push_back(' ');
        else
            out.append("\xEF\xBF\xBD");
        pos += length;
    }
}

} // namespace orv::frontends::window
