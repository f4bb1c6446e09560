#include "engine/text_selection.h"

#include "engine/utf8.h"

namespace orv::engine {

namespace {

// Letters and digits of any script, as far as a reader's double click is concerned: ASCII
// letters and digits, and every character beyond ASCII but the spaces, punctuation and symbols
// of Latin-1 and of the general punctuation block (dashes, quotes, the ellipsis).
bool word_char(char32_t c)
{
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (c == U'\uFFFD')
        return false;
    if (c >= 0x80 && c <= 0xBF)
        return c == 0xAA || c == 0xB5 || c == 0xBA; // ª µ º
    if (c == 0xD7 || c == 0xF7)
        return false; // × ÷
    if (c >= 0x2000 && c <= 0x206F)
        return false;
    if (c >= 0x3000 && c <= 0x303F)
        return false;
    return true;
}

bool word_at_offset(std::string_view text, std::size_t offset)
{
    return offset < text.size() && word_char(utf8_code_point(text, offset));
}

} // namespace

TextRange word_at(std::string_view text, std::size_t offset)
{
    offset = floor_boundary(text, offset);
    if (text.empty())
        return {};
    // At the very end, the character before it.
    if (offset == text.size())
        offset = previous_boundary(text, offset);
    if (!word_at_offset(text, offset))
        return {offset, next_boundary(text, offset)};
    std::size_t begin = offset, end = offset;
    while (begin > 0) {
        const std::size_t before = previous_boundary(text, begin);
        if (!word_at_offset(text, before))
            break;
        begin = before;
    }
    while (end < text.size() && word_at_offset(text, end))
        end = next_boundary(text, end);
    return {begin, end};
}

TextRange paragraph_at(std::string_view text, std::size_t offset)
{
    offset = floor_boundary(text, offset);
    const std::size_t newline_before = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    const std::size_t begin = newline_before == std::string_view::npos ? 0 : newline_before + 1;
    const std::size_t newline_after = text.find('\n', offset);
    return {begin, newline_after == std::string_view::npos ? text.size() : newline_after};
}

std::size_t next_word_end(std::string_view text, std::size_t offset)
{
    offset = floor_boundary(text, offset);
    while (offset < text.size() && !word_at_offset(text, offset))
        offset = next_boundary(text, offset);
    while (offset < text.size() && word_at_offset(text, offset))
        offset = next_boundary(text, offset);
    return offset;
}

std::size_t previous_word_start(std::string_view text, std::size_t offset)
{
    offset = floor_boundary(text, offset);
    while (offset > 0 && !word_at_offset(text, previous_boundary(text, offset)))
        offset = previous_boundary(text, offset);
    while (offset > 0 && word_at_offset(text, previous_boundary(text, offset)))
        offset = previous_boundary(text, offset);
    return offset;
}

void TextSelection::fit(std::string_view text)
{
    m_anchor = floor_boundary(text, m_anchor);
    m_caret = floor_boundary(text, m_caret);
}

} // namespace orv::engine
