#pragma once

#include <cstddef>
#include <string_view>

namespace orv::engine {

// A stretch of a text, in bytes, on character boundaries.
struct TextRange {
    std::size_t begin = 0, end = 0;
    bool empty() const { return begin >= end; }
    bool operator==(const TextRange&) const = default;
};

// What a double click takes: the word around `offset` (letters and digits, accented ones too),
// or, between words, the one character there (a space, a punctuation mark).
TextRange word_at(std::string_view text, std::size_t offset);
// What a triple click takes: the paragraph around `offset`, without its line break.
TextRange paragraph_at(std::string_view text, std::size_t offset);
// Ctrl+Right and Ctrl+Left: the end of the next word, the start of the previous one.
std::size_t next_word_end(std::string_view text, std::size_t offset);
std::size_t previous_word_start(std::string_view text, std::size_t offset);

// A selection in a text: where it was started (the anchor) and where it now ends (the caret),
// which Shift+arrows and a drag move.
class TextSelection {
public:
    std::size_t anchor() const { return m_anchor; }
    std::size_t caret() const { return m_caret; }
    TextRange range() const
    {
        return m_anchor < m_caret ? TextRange{m_anchor, m_caret} : TextRange{m_caret, m_anchor};
    }
    bool empty() const { return m_anchor == m_caret; }

    // Moves the caret; without `extend` the anchor follows it and nothing stays selected.
    void move_to(std::size_t caret, bool extend)
    {
        m_caret = caret;
        if (!extend)
            m_anchor = caret;
    }
    void select(TextRange range)
    {
        m_anchor = range.begin;
        m_caret = range.end;
    }
    void clear() { m_anchor = m_caret; }
    // Keeps both ends on boundaries of a text that changed under the selection.
    void fit(std::string_view text);

    bool operator==(const TextSelection&) const = default;

private:
    std::size_t m_anchor = 0, m_caret = 0;
};

} // namespace orv::engine
