#pragma once

#include "engine/keys.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::engine {

// The edit operations of a single-line field on its text, a caret and a selection anchor (byte
// offsets on UTF-8 character boundaries, engine/utf8.h). Pure functions: the engine's
// interaction applies their answers to the field being edited.

// A single-line field takes no line breaks, whether typed, composed or pasted.
std::string without_newlines(std::string_view text);

// A text after an edit and the caret in it (the anchor goes with the caret).
struct FieldEdit {
    std::string text;
    std::size_t caret = 0;
    bool operator==(const FieldEdit&) const = default;
};

// `typed` in place of the selection (or at the caret); nothing when that changes nothing.
std::optional<FieldEdit> insert_text(std::string_view text, std::size_t caret, std::size_t anchor, std::string_view typed);
// The selection, or else the character after (`forward`) or before the caret; nothing when there
// is none.
std::optional<FieldEdit> erase_text(std::string_view text, std::size_t caret, std::size_t anchor, bool forward);

// Where Left, Right, Home and End put the caret. Without Shift a selection collapses to the side
// the arrow points at; with it the anchor stays and the caret moves on. Nothing for other keys.
std::optional<std::size_t> moved_caret(std::string_view text, std::size_t caret, std::size_t anchor, const KeyChord& key);

} // namespace orv::engine
