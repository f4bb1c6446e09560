/*
 * Turns one line of automation text into a checked command, without running anything. The splitter
 * breaks the text into words, and the command parser then matches the first word and validates the
 * rest; a third function chains the two for callers holding a raw line. Failures come back as
 * error results, prefixed with the line number except for the deliberately empty error of a blank
 * line. No state is kept between lines, so a whole script can be checked before its first command
 * runs.
 */
#include "frontends/script.h"

#include "engine/theme.h"

#include <charconv>
#include <cmath>
#include <map>

namespace orv::frontends {

namespace {

Error line_error(int number, const std::string& what) { return make_error("line " + std::to_string(number) + ": " + what); }

// The whole word has to be consumed, so "12px" fails although from_chars reads the 12. The finite
// check is needed because from_chars also accepts "inf" and "nan". A leading plus, a leading blank
// and an empty quoted word fail too, while "1e3" gives 1000.
Result<double> parse_number(const std::string& word, int number, const char* what)
{
    double v = 0;
    const char* begin = word.data();
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc{} || ptr != end || !std::isfinite(v))
        return line_error(number, std::string("'") + word + "' is not a number (" + what + ")");
    return v;
}

// Whole numbers stay doubles and are judged by value rather than by spelling: "3.0" and "1e3"
// pass, "2.5" and "-1" do not. There is no upper limit, so a caller that casts the result to an
// integer type must bound it first.
Result<double> parse_count(const std::string& word, int number, const char* what)
{
    TRY_ASSIGN(v, parse_number(word, number, what));
    if (v < 0 || std::trunc(v) != v)
        return line_error(number, std::string("'") + word + "' is not a whole number (" + what + ")");
    return v;
}

// Zero is accepted here, which suits `wait` and the timeouts of `until`; `dt` adds its own check
// against it.
Result<double> parse_seconds(const std::string& word, int number)
{
    TRY_ASSIGN(v, parse_number(word, number, "seconds"));
    if (v < 0)
        return line_error(number, "'" + word + "' is negative (seconds)");
    return v;
}

} // namespace

// Walks the text once with two flags. `in_word` is kept apart from whether `word` has characters,
// so that `""` still counts as a word. Quotes may open and close in the middle of a word: `type
// box ab"c d"e` gives the three words type, box and abc de.
Result<ScriptLine> split_script_line(std::string_view text, int number)
{
    ScriptLine line;
    line.number = number;
    std::string word;
    bool in_word = false, quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // This branch comes first so that blanks and '#' inside quotes are taken literally.
        if (quoted) {
            if (c == '\\') {
                if (i + 1 >= text.size())
                    return line_error(number, "a backslash ends the line inside quotes");
                // Advancing `i` consumes the escaped character, so an escaped quote never reaches
                // the test that closes the quotes.
                char e = text[++i];
                switch (e) {
                case 'n': word += '\n'; break;
                case 't': word += '\t'; break;
                case '"': word += '"'; break;
                case '\\': word += '\\'; break;
                // An unknown escape keeps its backslash: `"a\d"` stays a\d.
                default: word += '\\'; word += e; break;
                }
            } else if (c == '"') {
                // `in_word` stays set, so characters right after the closing quote still join the
                // same word.
                quoted = false;
            } else {
                word += c;
            }
            continue;
        }
        // A '#' also cuts a word short: `click abc#def` clicks abc. A name containing one has to
        // be quoted.
        if (c == '#')
            break;
        // Counting '\r' as a blank lets lines with Windows endings split cleanly, since reading up
        // to the newline leaves it at the end.
        if (c == ' ' || c == '\t' || c == '\r') {
            if (in_word) {
                line.words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word is gathered.
                word.clear();
                in_word = false;
            }
            continue;
        }
        // Set before the quote test, so that an opening quote alone starts a word, even one that
        // turns out empty.
        in_word = true;
        if (c == '"')
            quoted = true;
        else
            word += c;
    }
    if (quoted)
        return line_error(number, "unterminated quote");
    // The last word has no blank after it when the text or a comment ends it, so it is stored
    // here.
    if (in_word)
        line.words.push_back(std::move(word));
    return line;
}

Result<ScriptCommand> parse_script_command(const ScriptLine& line)
{
    const auto& w = line.words;
    const int n = line.number;
    if (w.empty())
        return line_error(n, "empty command");
    ScriptCommand c;
    c.line = n;
    const std::string& name = w[0];
    // The bounds leave out the command's own name. Calling this before any `w[i]` is read is what
    // keeps those accesses in range; branches that don't call it check `w.size()` themselves.
    auto args = [&](std::size_t lo, std::size_t hi, const char* usage) -> Status {
        std::size_t count = w.size() - 1;
        if (count < lo || count > hi)
            return line_error(n, "wrong number of arguments; usage: " + std::string(usage));
        return {};
    };
    // The first word given maps to true and the second to false, compared exactly, including case.
    auto choice = [&](const std::string& word, const char* yes, const char* no, const char* usage) -> Result<bool> {
        if (word == yes)
            return true;
        if (word == no)
            return false;
        return line_error(n, "'" + word + "' is not " + yes + " or " + no + "; usage: " + usage);
    };
    if (name == "frames") {
        TRY(args(1, 1, "frames N"));
        TRY_ASSIGN(v, parse_count(w[1], n, "frames"));
        c.kind = CommandKind::Frames;
        c.number = v;
    } else if (name == "dt" || name == "wait") {
        TRY(args(1, 1, name == "dt" ? "dt S" : "wait S"));
        TRY_ASSIGN(v, parse_seconds(w[1], n));
        if (name == "dt" && v <= 0)
            return line_error(n, "a frame duration must be above 0");
        c.kind = name == "dt" ? CommandKind::Dt : CommandKind::Wait;
        c.number = v;
    } else if (name == "until") {
        if (w.size() < 2)
            return line_error(n, "usage: until log|scene|text|active …");
        const std::string& what = w[1];
        // Counts the words of a condition without its timeout, `until` included. For `until text
        // title Hello 5` it is 4, the line has 5 words, and `w[4]` is the timeout. With 4 words
        // the default timeout of the command stays.
        std::size_t fixed;
        if (what == "log" || what == "scene") {
            fixed = 3;
            c.kind = what == "log" ? CommandKind::UntilLog : CommandKind::UntilScene;
        } else if (what == "text" || what == "active") {
            fixed = 4;
            c.kind = what == "text" ? CommandKind::UntilText : CommandKind::UntilActive;
        } else {
            return line_error(n, "unknown condition '" + what + "'; usage: until log|scene|text|active …");
        }
        if (w.size() != fixed && w.size() != fixed + 1)
            return line_error(n, "wrong number of arguments for 'until " + what + "'");
        // For `log` and `scene` this word is the text or scene name; for the other two it is the
        // widget.
        c.widget = w[2];
        if (fixed == 4)
            c.text = w[3];
        if (c.kind == CommandKind::UntilActive) {
            TRY_ASSIGN(v, choice(w[3], "true", "false", "until active WIDGET true|false [S]"));
            c.flag = v;
        }
        if (w.size() == fixed + 1) {
            TRY_ASSIGN(v, parse_seconds(w[fixed], n));
            c.timeout = v;
        }
    } else if (name == "click") {
        TRY(args(1, 1, "click WIDGET"));
        c.kind = CommandKind::Click;
        c.widget = w[1];
    } else if (name == "select") {
        TRY(args(2, 2, "select WIDGET INDEX"));
        TRY_ASSIGN(v, parse_count(w[2], n, "index"));
        c.kind = CommandKind::Select;
        c.widget = w[1];
        c.number = v;
    } else if (name == "type") {
        TRY(args(2, 2, "type WIDGET TEXT"));
        c.kind = CommandKind::Type;
        c.widget = w[1];
        c.text = w[2];
    } else if (name == "scroll") {
        TRY(args(2, 2, "scroll WIDGET VALUE"));
        TRY_ASSIGN(v, parse_number(w[2], n, "value"));
        c.kind = CommandKind::Scroll;
        c.widget = w[1];
        c.number = v;
    } else if (name == "key") {
        TRY(args(1, 2, "key NAME | key back down|up"));
        // "back" is handled before the key lookup because it carries a separate press and release,
        // with the flag true for down.
        if (w[1] == "back") {
            if (w.size() != 3)
                return line_error(n, "wrong number of arguments; usage: key back down|up");
            TRY_ASSIGN(v, choice(w[2], "down", "up", "key back down|up"));
            c.kind = CommandKind::KeyBack;
            c.flag = v;
        } else {
            if (w.size() != 2)
                return line_error(n, "wrong number of arguments; usage: key NAME");
            auto chord = engine::key_named(w[1]);
            if (!chord)
                return line_error(n, "unknown key '" + w[1] +
                                         "'; usage: key NAME (Tab, Shift+Tab, Return, Escape, Left, PageDown, Ctrl+A, "
                                         "Ctrl+plus …) or key back down|up");
            c.kind = CommandKind::Key;
            c.key = *chord;
        }
    } else if (name == "focus") {
        // The app's focus (lost, gained), or the keyboard focus of any other word's widget.
        TRY(args(1, 1, "focus lost|gained|WIDGET"));
        // These two words are reserved, so a widget named lost or gained cannot be reached by this
        // command, even when quoted.
        if (w[1] == "gained" || w[1] == "lost") {
            c.kind = CommandKind::Focus;
            c.flag = w[1] == "gained";
        } else {
            c.kind = CommandKind::FocusWidget;
            c.widget = w[1];
        }
    } else if (name == "permission") {
        TRY(args(1, 1, "permission allow|deny"));
        TRY_ASSIGN(v, choice(w[1], "allow", "deny", "permission allow|deny"));
        c.kind = CommandKind::Permission;
        c.flag = v;
    } else if (name == "online") {
        TRY(args(1, 1, "online yes|no"));
        TRY_ASSIGN(v, choice(w[1], "yes", "no", "online yes|no"));
        c.kind = CommandKind::Online;
        c.flag = v;
    } else if (name == "platform") {
        TRY(args(1, 1, "platform iPhone|other"));
        TRY_ASSIGN(v, choice(w[1], "iPhone", "other", "platform iPhone|other"));
        c.kind = CommandKind::Platform;
        c.widget = w[1];
        c.flag = v;
    } else if (name == "now") {
        // Any single word is accepted, since the time text is stored without being parsed; a
        // malformed one is not caught at this stage.
        TRY(args(1, 1, "now 2024-03-30T09:00:00-03:00"));
        c.kind = CommandKind::Now;
        c.widget = w[1];
    } else if (name == "scene" || name == "log" || name == "stats" || name == "quit" || name == "clipboard") {
        TRY(args(0, 0, name.c_str()));
        // Must list the same names as the condition above: `at` throws for a name found there but
        // missing here.
        static const std::map<std::string, CommandKind> plain = {
            {"scene", CommandKind::Scene}, {"log", CommandKind::Log}, {"stats", CommandKind::Stats},
            {"quit", CommandKind::Quit}, {"clipboard", CommandKind::Clipboard}};
        c.kind = plain.at(name);
    } else if (name == "dump") {
        // An empty `widget` stands for no argument, so `dump ""` and plain `dump` give the same
        // command.
        TRY(args(0, 1, "dump [WIDGET]"));
        c.kind = CommandKind::Dump;
        if (w.size() == 2)
            c.widget = w[1];
    } else if (name == "resize") {
        TRY(args(2, 2, "resize WIDTH HEIGHT"));
        TRY_ASSIGN(width, parse_number(w[1], n, "width"));
        TRY_ASSIGN(height, parse_number(w[2], n, "height"));
        if (width <= 0 || height <= 0 || width > 100000 || height > 100000)
            return line_error(n, "a window size lies between 1 and 100000 logical pixels");
        c.kind = CommandKind::Resize;
        c.number = width;
        c.height = height;
    } else if (name == "scale") {
        TRY(args(1, 1, "scale FACTOR"));
        TRY_ASSIGN(v, parse_number(w[1], n, "factor"));
        if (v <= 0)
            return line_error(n, "a text scale must be above 0");
        c.kind = CommandKind::Scale;
        c.number = v;
    } else if (name == "screenshot") {
        TRY(args(1, 1, "screenshot FILE"));
        c.kind = CommandKind::Screenshot;
        c.widget = w[1];
    } else if (name == "pointer") {
        // Raw pointer events, in logical pixels, as a window sends them.
        const char* usage = "pointer down X Y [CLICKS] | pointer move X Y | pointer up X Y";
        if (w.size() < 2)
            return line_error(n, std::string("usage: ") + usage);
        if (w[1] == "down") {
            if (w.size() != 4 && w.size() != 5)
                return line_error(n, std::string("wrong number of arguments; usage: ") + usage);
            c.kind = CommandKind::PointerDown;
            if (w.size() == 5) {
                TRY_ASSIGN(clicks, parse_count(w[4], n, "clicks"));
                // The range is checked before the cast, as converting a double too large for an
                // int is undefined. Without this argument `clicks` keeps its default of 1.
                if (clicks < 1 || clicks > 3)
                    return line_error(n, "a press is of 1, 2 or 3 clicks");
                c.clicks = static_cast<int>(clicks);
            }
        } else if (w[1] == "move" || w[1] == "up") {
            if (w.size() != 4)
                return line_error(n, std::string("wrong number of arguments; usage: ") + usage);
            c.kind = w[1] == "move" ? CommandKind::PointerMove : CommandKind::PointerUp;
        } else {
            return line_error(n, "'" + w[1] + "' is not down, move or up; usage: " + usage);
        }
        // Shared by all three actions; each branch above has already ensured at least four words.
        TRY_ASSIGN(x, parse_number(w[2], n, "x"));
        TRY_ASSIGN(y, parse_number(w[3], n, "y"));
        c.x = x;
        c.y = y;
    } else if (name == "wheel") {
        TRY(args(3, 4, "wheel X Y NOTCHES [SIDEWAYS]"));
        TRY_ASSIGN(x, parse_number(w[1], n, "x"));
        TRY_ASSIGN(y, parse_number(w[2], n, "y"));
        // Notches may be negative or fractional, as only a finite number is required.
        TRY_ASSIGN(notches, parse_number(w[3], n, "notches"));
        c.kind = CommandKind::Wheel;
        c.x = x;
        c.y = y;
        c.notches = notches;
        if (w.size() == 5) {
            TRY_ASSIGN(sideways, parse_number(w[4], n, "sideways notches"));
            c.sideways = sideways;
        }
    } else if (name == "text") {
        TRY(args(1, 1, "text TEXT"));
        c.kind = CommandKind::Text;
        c.text = w[1];
    } else if (name == "link") {
        TRY(args(2, 2, "link WIDGET K"));
        TRY_ASSIGN(v, parse_count(w[2], n, "link, from 1"));
        // `parse_count` lets 0 through, so the lower bound of 1 needs its own test.
        if (v < 1)
            return line_error(n, "links are counted from 1");
        c.kind = CommandKind::Link;
        c.widget = w[1];
        c.number = v;
    } else if (name == "theme") {
        TRY(args(1, 1, "theme light|dark|sepia"));
        // The lookup only validates the name; the command carries the word, not the theme found.
        if (!engine::theme_named(w[1]))
            return line_error(n, "'" + w[1] + "' is not light, dark or sepia; usage: theme light|dark|sepia");
        c.kind = CommandKind::Theme;
        c.widget = w[1];
    } else {
        return line_error(n, "unknown command '" + name + "'");
    }
    return c;
}

// The blank-line error is made without the line prefix so that its text is exactly empty and
// callers can tell it from a real failure. A line holding just `""` is not blank: it has one empty
// word and fails as an unknown command.
Result<ScriptCommand> parse_script_text(std::string_view text, int number)
{
    TRY_ASSIGN(line, split_script_line(text, number));
    if (line.words.empty())
        return make_error("");
    return parse_script_command(line);
}

} // namespace orv::frontends
