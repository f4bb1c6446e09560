#pragma once

#include "engine/keys.h"
#include "engine/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace orv::frontends {

// One line of an automation script, split into words: blanks separate them, double quotes group
// (with backslash escapes \" \\ \n \t), and '#' outside quotes starts a comment.
struct ScriptLine {
    int number = 0; // 1-based line number in the script
    std::vector<std::string> words;
};

// Splits one line. Fails on an unterminated quote or a dangling backslash, naming the line.
Result<ScriptLine> split_script_line(std::string_view text, int number);

// The automation commands, each with its arguments checked: the right count, numbers that are
// numbers, key names, and the fixed words (`key back down`, `online yes`, …).
enum class CommandKind {
    Frames, Dt, Wait, UntilLog, UntilScene, UntilText, UntilActive, Click, Select, Type, Scroll,
    KeyBack, Key, Focus, FocusWidget, Online, Platform, Now, Scene, Dump, Log, Stats, Screenshot, Permission, Quit,
    Resize, Scale, Theme, Clipboard, PointerDown, PointerMove, PointerUp, Wheel, Text, Link
};

struct ScriptCommand {
    CommandKind kind;
    int line = 0;
    std::string widget; // or the scene name, log text, platform name, time text, file, theme
    std::string text;   // the expected text of `until text`, the typed text of `type`
    double number = 0;  // N, S, INDEX, VALUE, the width of `resize`, the factor of `scale`
    double height = 0;  // of `resize`
    double timeout = 10;
    bool flag = false;  // key down, focus gained, online yes, until active true, permission allow
    engine::KeyChord key; // `key NAME`
    // The raw events: the point of `pointer` and `wheel`, the clicks of `pointer down`, the
    // notches of `wheel` down and sideways.
    double x = 0, y = 0;
    int clicks = 1;
    double notches = 0, sideways = 0;
};

// Checks a split line against the command table. Errors name the line and the problem.
Result<ScriptCommand> parse_script_command(const ScriptLine& line);

// Both steps for a whole line; an empty or comment-only line gives an empty optional-like error
// text "" and is skipped by callers.
Result<ScriptCommand> parse_script_text(std::string_view text, int number);

} // namespace orv::frontends
