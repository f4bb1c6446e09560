/*
 * Turns markup into runs of equally styled text, and derives the plain text and the link ranges
 * from those runs. The parser walks the input from left to right: append stamps plain stretches
 * with the current style, while open and close_tag change that style. A tag it does not accept
 * stays in the text as written, so malformed markup is not an error. Link ranges count bytes in
 * the string that plain_text builds from the same runs.
 */
#include "engine/rich_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>

namespace orv::engine {

namespace {

enum class TagKind { Bold, Italic, Color, Size, Link };

struct Style {
    bool bold = false;
    bool italic = false;
    std::optional<std::uint32_t> color;
    std::optional<int> size;
    // Empty means no link, which is why parse_link refuses an empty target.
    std::string link;
};

// Saves the whole style, though close_tag puts back just the field that belongs to its kind.
struct OpenTag {
    TagKind kind;
    Style before; // the style to return to when this tag closes
};

std::string lower(std::string_view s)
{
    std::string out(s);
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 0x7f can be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Takes a listed name in any case, or #rgb, #rrggbb or #rrggbbaa, with or without matching quotes,
// and returns 0xrrggbb. Anything else gives nullopt, and the tag then stays as text.
std::optional<std::uint32_t> parse_color(std::string_view v)
{
    // The size test keeps a lone quote from counting as its own closing quote.
    if (!v.empty() && (v.front() == '"' || v.front() == '\'') && v.size() >= 2 && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 9> names{{
        {"black", 0x000000}, {"white", 0xffffff}, {"red", 0xff0000}, {"green", 0x008000},
        {"blue", 0x0000ff}, {"yellow", 0xffff00}, {"orange", 0xffa500}, {"grey", 0x808080},
        {"gray", 0x808080},
    }};
    std::string name = lower(v);
    for (const auto& [n, rgb] : names)
        if (n == name)
            return rgb;
    if (v.size() < 2 || v.front() != '#')
        return std::nullopt;
    std::string_view hex = v.substr(1);
    if (hex.size() != 3 && hex.size() != 6 && hex.size() != 8)
        return std::nullopt;
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // from_chars stops at the first character that is no hex digit, so "12x456" parses as 0x12
    // with ptr short of the end and is refused.
    if (ec != std::errc{} || ptr != hex.data() + hex.size())
        return std::nullopt;
    if (hex.size() == 3) {
        std::uint32_t r = (value >> 8) & 0xf, g = (value >> 4) & 0xf, b = value & 0xf;
        // Times 17 doubles a hex digit: #f80 has the digits 15, 8 and 0, which become 255, 136 and
        // 0, so 0xff8800.
        return (r * 17) << 16 | (g * 17) << 8 | (b * 17);
    }
    if (hex.size() == 8)
        return value >> 8; // #rrggbbaa: the alpha is not kept
    return value;
}

// A link target: quotes around it are dropped; it may not be empty, hold control bytes or run
// beyond a sensible length.
std::optional<std::string> parse_link(std::string_view v)
{
    if (!v.empty() && (v.front() == '"' || v.front() == '\'') && v.size() >= 2 && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    constexpr std::size_t max_target = 512;
    if (v.empty() || v.size() > max_target)
        return std::nullopt;
    // Read as unsigned, the bytes of non-ASCII UTF-8 text are 0x80 or more and pass.
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f)
            return std::nullopt;
    return std::string(v);
}

// Accepts whole numbers from 1 to 1000 with nothing around them: "24" passes, while "24px", "+24",
// a quoted "24" and "0" give nullopt. A number too large for int fails through ec.
std::optional<int> parse_size(std::string_view v)
{
    int n = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc{} || ptr != v.data() + v.size() || n <= 0 || n > 1000)
        return std::nullopt;
    return n;
}

// Good for one run, which moves the collected runs out. It keeps a view of the markup, so the
// caller's text must stay alive until then.
class Parser {
public:
    explicit Parser(std::string_view markup) : m_in(markup) {}

    std::vector<TextRun> run()
    {
        std::size_t i = 0;
        while (i < m_in.size()) {
            if (m_in[i] == '<') {
                // A tag ends before the next '<'; looking for its '>' only that far keeps a text
                // full of stray '<' (formulas, arrows) linear instead of rescanning to the end
                // for each one.
                std::size_t next_open = m_in.find('<', i + 1);
                std::string_view candidate = m_in.substr(i + 1, next_open == std::string_view::npos
                                                                    ? std::string_view::npos
                                                                    : next_open - i - 1);
                std::size_t close = candidate.find('>');
                if (close != std::string_view::npos && apply_tag(candidate.substr(0, close))) {
                    // close counts from just after the '<', so 2 more steps over both brackets: in
                    // "<b>x" at i = 0, close is 1 and i becomes 3, the 'x'.
                    i += close + 2;
                    continue;
                }
            }
            // Plain text up to the next '<' (or this '<' itself when it was not a tag).
            std::size_t end = m_in.find('<', i + 1);
            if (end == std::string_view::npos)
                end = m_in.size();
            append(m_in.substr(i, end - i));
            // The search began at i + 1, so i moves on by at least one byte even at a '<' that was
            // no tag, and the loop ends.
            i = end;
        }
        return std::move(m_runs);
    }

private:
    void append(std::string_view text)
    {
        if (text.empty())
            return;
        // Joins text whose style did not change in between. "1 < 2" arrives as "1 " and "< 2" but
        // ends up as one run, and so does "a<b></b>c".
        if (!m_runs.empty() && same_style(m_runs.back())) {
            m_runs.back().text.append(text);
            return;
        }
        TextRun r;
        r.text = std::string(text);
        r.bold = m_style.bold;
        r.italic = m_style.italic;
        r.color = m_style.color;
        r.size = m_style.size;
        r.link = m_style.link;
        m_runs.push_back(std::move(r));
    }

    bool same_style(const TextRun& r) const
    {
        return r.bold == m_style.bold && r.italic == m_style.italic && r.color == m_style.color &&
               r.size == m_style.size && r.link == m_style.link;
    }

    // Returns false when the tag is not one we understand; the caller then keeps it as text.
    bool apply_tag(std::string_view body)
    {
        if (body.empty())
            return false;
        std::string tag = lower(body);
        if (tag == "br" || tag == "br/" || tag == "br /") {
            append("\n");
            return true;
        }
        if (tag.front() == '/')
            return close_tag(std::string_view(tag).substr(1));
        if (tag == "b")
            return open(TagKind::Bold, [](Style& s) { s.bold = true; });
        if (tag == "i")
            return open(TagKind::Italic, [](Style& s) { s.italic = true; });
        std::size_t eq = body.find('=');
        if (eq == std::string_view::npos)
            return false;
        std::string key = lower(body.substr(0, eq));
        // Cut from body and not from the lowered copy, so that a link target keeps its case.
        std::string_view value = body.substr(eq + 1);
        if (key == "color") {
            auto c = parse_color(value);
            // When the value does not parse, open is not called: the style stays as it was and
            // there is nothing to close later.
            return c && open(TagKind::Color, [&](Style& s) { s.color = c; });
        }
        if (key == "size") {
            auto n = parse_size(value);
            return n && open(TagKind::Size, [&](Style& s) { s.size = n; });
        }
        if (key == "link") {
            auto target = parse_link(value);
            return target && open(TagKind::Link, [&](Style& s) { s.link = std::move(*target); });
        }
        return false;
    }

    template <class F>
    bool open(TagKind kind, F&& change)
    {
        // The style is saved before the change, since closing the tag has to bring back the old
        // value. A tag that is never closed simply holds to the end of the text.
        m_open.push_back({kind, m_style});
        change(m_style);
        return true;
    }

    // Returns false for an unknown name or when no tag of that kind is open, so a stray closing
    // tag stays visible as text.
    bool close_tag(std::string_view name)
    {
        TagKind kind;
        if (name == "b")
            kind = TagKind::Bold;
        else if (name == "i")
            kind = TagKind::Italic;
        else if (name == "color")
            kind = TagKind::Color;
        else if (name == "size")
            kind = TagKind::Size;
        else if (name == "link")
            kind = TagKind::Link;
        else
            return false;
        // Close the innermost open tag of that kind; tags opened inside it stay open, as
        // overlapping markup like <b><i>x</b>y</i> reads in the editors' preview.
        for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
            if (it->kind != kind)
                continue;
            // Only this kind's field goes back. In <b><i>x</b>y</i> the first closing tag turns
            // bold off and leaves italic on for the y; restoring the whole saved style would turn
            // italic off too.
            switch (kind) {
            case TagKind::Bold: m_style.bold = it->before.bold; break;
            case TagKind::Italic: m_style.italic = it->before.italic; break;
            case TagKind::Color: m_style.color = it->before.color; break;
            case TagKind::Size: m_style.size = it->before.size; break;
            case TagKind::Link: m_style.link = it->before.link; break;
            }
            // base() of the next reverse iterator points at the element that it stands on. The
            // erase invalidates the loop's iterators, so the method returns at once.
            m_open.erase(std::next(it).base());
            return true;
        }
        return false;
    }

    std::string_view m_in;
    Style m_style;
    std::vector<OpenTag> m_open;
    std::vector<TextRun> m_runs;
};

} // namespace

std::vector<TextRun> parse_rich_text(std::string_view markup) { return Parser(markup).run(); }

std::string plain_text(const std::vector<TextRun>& runs)
{
    std::string out;
    for (const auto& r : runs)
        out += r.text;
    return out;
}

// Gives each link as a half-open byte range, from its first byte to one past its last.
std::vector<TextLink> links_of(const std::vector<TextRun>& runs)
{
    std::vector<TextLink> links;
    std::size_t at = 0;
    for (const auto& r : runs) {
        if (!r.link.empty()) {
            // A style change inside a link splits it into several runs, joined again here. With
            // "see " before it, a link whose x is plain and y is bold gives 4 to 5 and then 5 to
            // 6, which become one range from 4 to 6.
            if (!links.empty() && links.back().end == at && links.back().target == r.link)
                links.back().end = at + r.text.size();
            else
                links.push_back({at, at + r.text.size(), r.link});
        }
        // Runs without a link count too, or later ranges would slip against the plain text.
        at += r.text.size();
    }
    return links;
}

} // namespace orv::engine
