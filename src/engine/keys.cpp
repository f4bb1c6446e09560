/*
 * Translates between textual key chords and KeyChord values, with one constant table serving both
 * directions: parsing finds a row by name and checks its modifier flags, formatting finds it by
 * key.
 */
#include "engine/keys.h"

#include <array>

namespace orv::engine {

namespace {

struct KeyName {
    Key key;
    std::string_view name;
    bool shortcut; // only with Ctrl
    bool bare = false; // a shortcut that also comes without Ctrl (never with Shift)
};

// The size must equal the number of rows: a spare one would hold Key::Tab with an empty name,
// which "Ctrl+" would then match.
constexpr std::array<KeyName, 23> key_names{{
    {Key::Tab, "Tab", false},       {Key::Return, "Return", false},     {Key::Escape, "Escape", false},
    {Key::Space, "Space", false},   {Key::Backspace, "Backspace", false}, {Key::Delete, "Delete", false},
    {Key::Left, "Left", false},     {Key::Right, "Right", false},       {Key::Up, "Up", false},
    {Key::Down, "Down", false},     {Key::Home, "Home", false},         {Key::End, "End", false},
    {Key::PageUp, "PageUp", false}, {Key::PageDown, "PageDown", false}, {Key::A, "A", true},
    {Key::C, "C", true},            {Key::V, "V", true},                {Key::X, "X", true},
    {Key::T, "T", true},            {Key::Plus, "plus", true, true},    {Key::Minus, "minus", true, true},
    {Key::Zero, "0", true},         {Key::F, "F", true},
}};

bool take_prefix(std::string_view& name, std::string_view prefix)
{
    // substr clamps to the end, so a name shorter than the prefix just compares unequal and stays
    // untouched.
    if (name.substr(0, prefix.size()) != prefix)
        return false;
    name.remove_prefix(prefix.size());
    return true;
}

} // namespace

std::optional<KeyChord> key_named(std::string_view name)
{
    KeyChord chord;
    chord.ctrl = take_prefix(name, "Ctrl+");
    // Ctrl is taken first, so "Shift+Ctrl+A" leaves "Ctrl+A" here, which matches no row.
    chord.shift = take_prefix(name, "Shift+");
    for (const KeyName& k : key_names) {
        if (k.name != name)
            continue;
        // "plus" alone passes through bare; "A" alone and "Ctrl+Shift+A" are refused.
        if (k.shortcut && ((!chord.ctrl && !k.bare) || chord.shift))
            return std::nullopt;
        chord.key = k.key;
        return chord;
    }
    return std::nullopt;
}

std::string to_string(const KeyChord& chord)
{
    std::string out;
    if (chord.ctrl)
        out += "Ctrl+";
    if (chord.shift)
        out += "Shift+";
    for (const KeyName& k : key_names)
        if (k.key == chord.key)
            return out + std::string(k.name);
    // No row is named "?", so key_named() rejects this result.
    return out + "?";
}

} // namespace orv::engine
