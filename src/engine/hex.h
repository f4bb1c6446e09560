#pragma once

// Hexadecimal digits and percent escapes: the one encoder and decoder of each that every layer
// uses (colour codes, notification payloads, object paths, database locations, file addresses),
// and the one way a text with control bytes is shown in a log line or an error.

#include <optional>
#include <string>
#include <string_view>

namespace orv::engine {

// The value of one hexadecimal digit, in either case; -1 for any other character.
constexpr int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two lowercase digits per byte.
std::string hex_encoded(std::string_view bytes);
// The bytes of an even number of hexadecimal digits (either case); nothing when the text holds
// anything else or an odd digit count.
std::optional<std::string> hex_decoded(std::string_view text);

// `text` with every %XX escape replaced by its byte; nothing when a '%' is not followed by two
// hexadecimal digits. Other characters ('+' included) pass unchanged.
std::optional<std::string> percent_decoded(std::string_view text);

// `text` with every byte but the ASCII letters, the digits and those in `also_plain` written as
// %XX, with uppercase digits.
std::string percent_encoded(std::string_view text, std::string_view also_plain = "-._~");

// `text` with every control byte (below 0x20, and 0x7f) written as \xNN, so that a text from
// outside stays one readable line in a log line or an error.
std::string control_escaped(std::string_view text);

} // namespace orv::engine
