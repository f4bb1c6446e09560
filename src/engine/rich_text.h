#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::engine {

// One stretch of text with a single style. Line breaks are '\n' inside the text.
struct TextRun {
    std::string text;
    bool bold = false;
    bool italic = false;
    std::optional<std::uint32_t> color; // 0xRRGGBB
    std::optional<int> size;            // font size in canvas pixels
    std::string link;                   // the target of a link this text belongs to; empty: none

    bool operator==(const TextRun&) const = default;
};

// Parses the markup that content editors write into labels: <b>…</b>, <i>…</i>, <br>,
// <color=#rrggbb>…</color> (also #rgb and a few colour names), <size=N>…</size> and
// <link=TARGET>…</link> (TARGET plain or in quotes; what it names is the app's business, e.g. a
// verse reference). A link opened inside another one holds until it closes. A tag that is
// malformed, unknown, or closes something that is not open is kept as literal text, so nothing
// the editors wrote disappears silently. Unclosed tags simply run to the end.
std::vector<TextRun> parse_rich_text(std::string_view markup);

// The text without any of the recognised tags, with <br> turned into '\n'.
std::string plain_text(const std::vector<TextRun>& runs);

// A link of a text: the bytes [begin, end) of its plain text and where it leads. Neighbouring runs
// of one link (a bold word inside it) make one link.
struct TextLink {
    std::size_t begin = 0, end = 0;
    std::string target;

    bool operator==(const TextLink&) const = default;
};
std::vector<TextLink> links_of(const std::vector<TextRun>& runs);

} // namespace orv::engine
