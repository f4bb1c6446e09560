// The rich-text markup is typed by content editors into lesson texts. Whatever they type must
// parse without losing text: runs are never empty, neighbours differ in style, tags only ever
// shorten the text, and the runs written back as markup parse to the same runs.
#include "fuzz/check.h"
#include "engine/rich_text.h"

#include <cstdio>

namespace {

using orv::engine::TextRun;
using orv::fuzz::check;

// Writes the runs back with every tag spelled out, innermost text last.
std::string markup_of(const std::vector<TextRun>& runs)
{
    std::string out;
    for (const auto& run : runs) {
        std::string open, close;
        if (run.bold) {
            open += "<b>";
            close.insert(0, "</b>");
        }
        if (run.italic) {
            open += "<i>";
            close.insert(0, "</i>");
        }
        if (run.color) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "#%06x", static_cast<unsigned>(*run.color));
            open += std::string("<color=") + hex + ">";
            close.insert(0, "</color>");
        }
        if (run.size) {
            open += "<size=" + std::to_string(*run.size) + ">";
            close.insert(0, "</size>");
        }
        if (!run.link.empty()) {
            open += "<link=\"" + run.link + "\">";
            close.insert(0, "</link>");
        }
        out += open + run.text + close;
    }
    return out;
}

bool same_style(const TextRun& a, const TextRun& b)
{
    return a.bold == b.bold && a.italic == b.italic && a.color == b.color && a.size == b.size && a.link == b.link;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view markup = orv::fuzz::text_of(data, size);
    const auto runs = orv::engine::parse_rich_text(markup);
    const std::string plain = orv::engine::plain_text(runs);
    check(plain.size() <= markup.size(), "tags only shorten the text", markup);
    if (markup.find('<') == std::string_view::npos)
        check(plain == markup, "text without tags is kept as it is", markup);

    bool literal_angle = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        check(!runs[i].text.empty(), "no run is empty", markup);
        check(i == 0 || !same_style(runs[i - 1], runs[i]), "neighbouring runs differ in style", markup);
        if (runs[i].size)
            check(*runs[i].size > 0, "a font size is positive", markup);
        if (runs[i].color)
            check(*runs[i].color <= 0xffffff, "a colour is 0xRRGGBB", markup);
        literal_angle = literal_angle || runs[i].text.find('<') != std::string::npos;
        // A target holding '>' or a quote could not have been written as a tag.
        check(runs[i].link.find('>') == std::string::npos, "a link target holds no '>'", markup);
    }
    // A '<' kept as text may read as a tag in another context, so only tag-free runs round-trip.
    if (!literal_angle)
        check(orv::engine::parse_rich_text(markup_of(runs)) == runs, "runs written as markup parse back",
              markup);
    return 0;
}
