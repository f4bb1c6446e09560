// PostgreSQL locations come from config files and the tool's command line, and their passwords
// must stay out of every text the store writes: the location it shows, the errors it returns.
// Reading a location is total (a location or an error, never a crash), and a password put in a
// location, in its user part or as a parameter, never shows, whatever else the location holds.
#include "fuzz/check.h"
#include "platform/docstore/postgres/pg_connection.h"

#include <algorithm>
#include <array>

namespace {

using orv::fuzz::check;
using orv::platform::docs::pg::Location;

// Parses `uri`, into which `password` was put at `at`, and checks that no text shows it.
void check_hidden(const std::string& uri, std::size_t at, const std::string& password)
{
    // A password that the rest of the location holds anyway cannot be told apart; nor one that
    // the mask itself could spell.
    if (password.empty() || password.find('*') != std::string::npos ||
        uri.substr(0, at).find(password) != std::string::npos ||
        uri.substr(at + password.size()).find(password) != std::string::npos)
        return;
    auto location = Location::parse(uri);
    if (!location) {
        // A refusal also holds words of its own, which a printable password may happen to spell;
        // one with a byte that no message has cannot.
        const bool distinct = std::any_of(password.begin(), password.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte >= 0x7f;
        });
        if (!distinct || location.error().find(password) == std::string::npos)
            return;
        // The refusal names the location, masked, and then says what is wrong with it: the end of
        // the one and the first words of the other may spell the password between them. The same
        // location with other letters in its password tells: what still spells the password there
        // comes from the rest of the text.
        std::string other = password;
        for (char& c : other) {
            if (c >= 'a' && c <= 'z')
                c = c == 'z' ? 'a' : static_cast<char>(c + 1);
            else if (c >= 'A' && c <= 'Z')
                c = c == 'Z' ? 'A' : static_cast<char>(c + 1);
            else if (c >= '0' && c <= '9')
                c = c == '9' ? '0' : static_cast<char>(c + 1);
        }
        const std::string again = std::string(uri).replace(at, password.size(), other);
        auto refused = Location::parse(again);
        check(other != password && !refused && refused.error().find(password) != std::string::npos,
              "a refusal never shows the password", uri);
        return;
    }
    check(location->shown().find(password) == std::string::npos, "the shown location hides the password", uri);
    check(location->scrub(uri).find(password) == std::string::npos, "a scrubbed text hides the password", uri);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(orv::fuzz::text_of(data, size));
    for (const char* scheme : {"", "postgresql://", "postgres://"}) {
        auto location = Location::parse(scheme + text);
        if (location)
            (void)location->scrub(location->uri());
    }

    // The input's lines: a user part, a password and the rest of the location.
    std::array<std::string, 3> parts;
    std::size_t part = 0;
    for (const char c : text) {
        if (c == '\n' && part + 1 < parts.size())
            ++part;
        else
            parts[part] += c;
    }
    const auto& [user, password, rest] = parts;
    const std::string head = "postgresql://" + user + ":";
    check_hidden(head + password + "@" + rest, head.size(), password);
    if (password.find('&') == std::string::npos) {
        const std::string before = "postgresql://" + user + "@" + rest +
                                   (rest.find('?') == std::string::npos ? "?" : "&") + "password=";
        check_hidden(before + password, before.size(), password);
    }
    return 0;
}
