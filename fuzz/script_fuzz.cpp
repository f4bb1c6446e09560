// Automation scripts come from users typing at a prompt or from files of unknown quality. Every
// line must either parse or give an error naming its line, and splitting must be exact: words
// written back with quotes and escapes split into the same words.
#include "fuzz/check.h"
#include "frontends/script.h"

#include <vector>

namespace {

using orv::frontends::parse_script_text;
using orv::frontends::split_script_line;
using orv::fuzz::check;

// The words written the way a careful script author would: every word quoted, with the four
// escapes the splitter knows.
std::string quoted_line(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& word : words) {
        out += out.empty() ? "\"" : " \"";
        for (char c : word) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
            }
        }
        out += '"';
    }
    return out;
}

void check_line(std::string_view line, int number)
{
    const std::string prefix = "line " + std::to_string(number) + ": ";
    auto split = split_script_line(line, number);
    if (!split) {
        check(split.error().rfind(prefix, 0) == 0, "a split error names its line", split.error());
        return;
    }
    check(split->number == number, "the split line keeps its number");
    auto again = split_script_line(quoted_line(split->words), number);
    check(again.ok(), "quoted words split again", again.ok() ? "" : again.error());
    check(again->words == split->words, "quoted words split into the same words", line);

    auto command = parse_script_text(line, number);
    if (command) {
        check(command->line == number, "a command keeps its line number");
        check(!split->words.empty(), "a command comes from a line with words", line);
    } else if (!command.error().empty()) {
        check(command.error().rfind(prefix, 0) == 0, "a command error names its line", command.error());
    } else {
        check(split->words.empty(), "only a line without words is skipped silently", line);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input is a whole script: one command per line, as the runner reads it.
    std::string_view script = orv::fuzz::text_of(data, size);
    int number = 1;
    while (!script.empty()) {
        std::size_t end = script.find('\n');
        check_line(script.substr(0, end), number++);
        if (end == std::string_view::npos)
            break;
        script.remove_prefix(end + 1);
    }
    return 0;
}
