/*
 * Computes what typed text or a key press does to a single-line field, without touching the field
 * itself. Both ends of the selection first go through floor_boundary and are then ordered into
 * from and to, so the caret may lie on either side of the anchor. An empty optional tells the
 * caller that there is nothing to apply.
 */
#include "engine/field_editing.h"

#include "engine/utf8.h"

#include <algorithm>

namespace orv::engine {

std::string without_newlines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\n' && c != '\r')
            out.push_back(c);
    return out;
}

std::optional<FieldEdit> insert_text(std::string_view text, std::size_t caret, std::size_t anchor, std::string_view typed)
{
    caret = floor_boundary(text, caret);
    anchor = floor_boundary(text, anchor);
    const std::string piece = without_newlines(typed);
    const std::size_t from = std::min(caret, anchor), to = std::max(caret, anchor);
    // Typed text made of line breaks alone still erases a selection, so only an empty piece
    // without a selection is refused. With "hello", caret 4, anchor 1 and "a\nb" typed, the result
    // is "habo" with the caret at 1 + 2 = 3.
    if (piece.empty() && from == to)
        return std::nullopt;
    FieldEdit edit;
    edit.text.reserve(text.size() - (to - from) + piece.size());
    edit.text.append(text.substr(0, from)).append(piece).append(text.substr(to));
    edit.caret = from + piece.size();
    return edit;
}

std::optional<FieldEdit> erase_text(std::string_view text, std::size_t caret, std::size_t anchor, bool forward)
{
    caret = floor_boundary(text, caret);
    anchor = floor_boundary(text, anchor);
    std::size_t from = std::min(caret, anchor), to = std::max(caret, anchor);
    if (from == to) {
        if (forward)
            to = next_boundary(text, to);
        else
            from = previous_boundary(text, from);
    }
    if (from == to)
        return std::nullopt;
    FieldEdit edit;
    edit.text.append(text.substr(0, from)).append(text.substr(to));
    edit.caret = from;
    return edit;
}

std::optional<std::size_t> moved_caret(std::string_view text, std::size_t caret, std::size_t anchor, const KeyChord& key)
{
    caret = floor_boundary(text, caret);
    anchor = floor_boundary(text, anchor);
    const std::size_t from = std::min(caret, anchor), to = std::max(caret, anchor);
    // With caret 2 and anchor 5, plain Left gives 2 and plain Right gives 5; with Shift both step
    // from the caret.
    const bool collapse = !key.shift && from != to;
    switch (key.key) {
    case Key::Left: return collapse ? from : previous_boundary(text, caret);
    case Key::Right: return collapse ? to : next_boundary(text, caret);
    case Key::Home: return std::size_t{0};
    case Key::End: return text.size();
    default: return std::nullopt;
    }
}

} // namespace orv::engine
