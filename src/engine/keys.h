#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::engine {

// The keys a screen may hear. Letters and 0 are shortcuts and come only with Ctrl; plus and minus
// come with Ctrl or alone (a PDF page zooms with them), never with Shift; the others come with or
// without Shift and Ctrl.
enum class Key {
    Tab, Return, Escape, Space, Backspace, Delete,
    Left, Right, Up, Down, Home, End, PageUp, PageDown,
    A, C, V, X, T, Plus, Minus, Zero, F,
};

// One press of a key with the modifiers held at the time.
struct KeyChord {
    Key key{};
    bool shift = false, ctrl = false;
    bool operator==(const KeyChord&) const = default;
};

// The chord a name stands for: a key's name ("Tab", "PageDown", "Return"), after "Ctrl+" and/or
// "Shift+" in that order ("Shift+Tab", "Ctrl+A", "Ctrl+plus", "Ctrl+Shift+Left"). Nothing for an
// unknown name, a shortcut key without Ctrl, or modifiers in another spelling.
std::optional<KeyChord> key_named(std::string_view name);

// The name key_named() reads back as the same chord.
std::string to_string(const KeyChord& chord);

} // namespace orv::engine
