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

    bool operator==(const TextRun&) const = default;
};

// Parses the markup that content editors write into labels: <b>…</b>, <i>…</i>, <br>,
// <color=#rrggbb>…</color> (also #rgb and a few colour names) and <size=N>…</size>. A tag that is
// malformed, unknown, or closes something that is not open is kept as literal text, so nothing
// the editors wrote disappears silently. Unclosed tags simply run to the end.
std::vector<TextRun> parse_rich_text(std::string_view markup);

// The text without any of the recognised tags, with <br> turned into '\n'.
std::string plain_text(const std::vector<TextRun>& runs);

} // namespace orv::engine
