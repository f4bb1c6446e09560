/*
 * Copies text into a drawable form, taking printable stretches in bulk and whatever interrupts
 * them one character at a time.
 */
#include "frontends/window/text_utf8.h"

namespace orv::frontends::window {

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
        // A length of 1 here means a control character or a malformed byte. The bytes 61 09 FF
        // become 61 20 EF BF BD: still three characters, but byte offsets into `text` no longer
        // fit `out`.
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
