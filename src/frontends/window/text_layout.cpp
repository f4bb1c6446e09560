/*
 * Breaks styled runs of text into positioned lines and answers where a caret stands and which
 * character a point hits. A Builder is used once per layout: it registers each run's style, splits
 * the text into words, spaces and breaks, places these greedily on lines, joins neighbours of one
 * style into segments and finally aligns the lines. The results move into a LaidOutText, whose
 * text and geometry the methods here leave alone; just its rendered pieces, their byte counts and
 * its budget change, through const methods. Lines, segments and pieces refer to the text by byte
 * offset, so the string may grow while it is being laid out.
 */
#include "frontends/window/text_layout.h"

#include "frontends/window/text_utf8.h"

#include <algorithm>
#include <cmath>

namespace orv::frontends::window {

// m_rendered gets one entry per line. Its size is read from the member m_lines, since the
// parameter has been moved from by then, so the class must declare m_lines before m_rendered.
LaidOutText::LaidOutText(std::string text, std::vector<Style> styles, std::vector<Line> lines,
                         std::vector<Segment> segments, float width, float height, std::shared_ptr<Font> base)
    : m_text(std::move(text)), m_styles(std::move(styles)), m_lines(std::move(lines)),
      m_segments(std::move(segments)), m_width(width), m_height(height), m_base(std::move(base)),
      m_rendered(m_lines.size())
{
}

LaidOutText::~LaidOutText()
{
    // The bytes are given back while the budget is still attached, and only then is this layout
    // taken off it.
    if (m_budget) {
        release_all();
        m_budget->remove(this);
    }
}

float LaidOutText::space_width() const { return m_base ? static_cast<float>(m_base->space_width()) : 0; }

std::size_t LaidOutText::first_line_below(float y) const
{
    const auto it = std::partition_point(m_lines.begin(), m_lines.end(),
                                         [y](const Line& line) { return line.y + line.height <= y; });
    return static_cast<std::size_t>(it - m_lines.begin());
}

std::size_t LaidOutText::line_of(std::size_t offset) const
{
    const auto it = std::partition_point(m_lines.begin(), m_lines.end(),
                                         [offset](const Line& line) { return line.begin <= offset; });
    return it == m_lines.begin() ? 0 : static_cast<std::size_t>(it - m_lines.begin()) - 1;
}

std::size_t LaidOutText::boundary_at_or_before(std::size_t line, std::size_t offset) const
{
    const Line& l = m_lines[line];
    offset = std::clamp(offset, l.begin, l.end);
    // Steps from the line's start, a known boundary, so an offset inside a multi-byte character
    // falls back to its first byte. Offsets beyond the line's end are clamped to it first.
    std::size_t pos = l.begin;
    while (pos < offset) {
        const std::size_t next = pos + utf8_char_length(m_text, pos);
        if (next > offset)
            break;
        pos = next;
    }
    return pos;
}

float LaidOutText::x_of(std::size_t line, std::size_t offset) const
{
    const Line& l = m_lines[line];
    offset = std::clamp(offset, l.begin, l.end);
    for (std::uint32_t i = 0; i < l.segment_count; ++i) {
        const Segment& s = m_segments[l.first_segment + i];
        if (offset > s.end)
            continue;
        // The right edge is already known, so the end of a segment needs no measuring.
        if (offset == s.end)
            return l.x + s.x + s.width;
        const Font* font = m_styles[s.style].font.get();
        const float inside = font ? static_cast<float>(font->measure(std::string_view(m_text).substr(s.begin, offset - s.begin))) : 0;
        // The prefix is measured in one go while the segment's width comes from pieces measured
        // one by one, so the two can differ; the cap keeps the caret within the segment.
        return l.x + s.x + std::min(inside, s.width);
    }
    // Reached by a line without segments, where the width is 0 and the caret stands at the line's
    // aligned start.
    return l.x + l.width;
}

TextLayout::Caret LaidOutText::caret(std::size_t byte_offset) const
{
    byte_offset = std::min(byte_offset, m_text.size());
    const std::size_t line = line_of(byte_offset);
    const Line& l = m_lines[line];
    return Caret{x_of(line, boundary_at_or_before(line, byte_offset)), l.y, l.height};
}

std::size_t LaidOutText::offset_at(float x, float y) const
{
    const std::size_t line = std::min(first_line_below(y), m_lines.size() - 1);
    const Line& l = m_lines[line];
    for (std::uint32_t i = 0; i < l.segment_count; ++i) {
        const Segment& s = m_segments[l.first_segment + i];
        const float left = l.x + s.x;
        if (x <= left)
            return s.begin;
        if (x >= left + s.width)
            continue;
        // The boundaries' x grow with their offset, so the nearest is found by bisection, each
        // step one measure of a prefix.
        std::vector<std::size_t> bounds{s.begin};
        for (std::size_t pos = s.begin; pos < s.end;) {
            pos += utf8_char_length(m_text, pos);
            bounds.push_back(std::min(pos, s.end));
        }
        const Font* font = m_styles[s.style].font.get();
        const auto x_at = [&](std::size_t k) {
            return font ? left + static_cast<float>(font->measure(std::string_view(m_text).substr(s.begin, bounds[k] - s.begin)))
                        : left;
        };
        // Bound 0 is at the left edge, already known to be before x, so the search starts at 1 and
        // lo - 1 stays valid. With bounds at 0, 10, 20 and 30 and x = 14, it settles on 20; 10 is
        // nearer, so its offset is returned. A tie goes to the earlier boundary.
        std::size_t lo = 1, hi = bounds.size() - 1; // the first bound whose x is at or past the point
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (x_at(mid) < x)
                lo = mid + 1;
            else
                hi = mid;
        }
        const float after = x_at(lo), before = x_at(lo - 1);
        return (x - before <= after - x) ? bounds[lo - 1] : bounds[lo];
    }
    return l.end;
}

void LaidOutText::add_rendered_bytes(std::size_t line, std::size_t bytes) const
{
    // The line's, the layout's and the budget's counts move together; release_line takes the same
    // amount from all three.
    m_rendered[line].bytes += bytes;
    m_rendered_bytes += bytes;
    if (m_budget)
        m_budget->change(static_cast<std::ptrdiff_t>(bytes));
}

void LaidOutText::release_line(std::size_t line) const
{
    Rendered& r = m_rendered[line];
    // r.bytes must be read for both totals before it is reset below.
    if (m_budget)
        m_budget->change(-static_cast<std::ptrdiff_t>(r.bytes));
    m_rendered_bytes -= r.bytes;
    r.pieces.clear();
    r.made = false;
    r.bytes = 0;
}

void LaidOutText::release_all() const
{
    // Goes by the made flag, so a line that has bytes counted but is not marked made would keep
    // them.
    for (std::size_t i = 0; i < m_rendered.size(); ++i)
        if (m_rendered[i].made)
            release_line(i);
}

void LaidOutText::attach(std::shared_ptr<TextureBudget> budget) const
{
    // Until this is called, add_rendered_bytes counts in the layout alone and the destructor has
    // no budget to leave.
    m_budget = std::move(budget);
    m_budget->add(this);
}

namespace {

enum class PieceKind : std::uint8_t { Word, Spaces, Break };

// A stretch of one run that the line breaker treats as a whole: a word's part in one style, a
// row of spaces, or a line break.
struct Piece {
    // Byte offsets into the Builder's whole text, not into the run the piece came from.
    std::size_t begin = 0, end = 0;
    std::uint16_t style = 0;
    PieceKind kind = PieceKind::Word;
    float width = 0;
};

// Runs that agree on all of these share one style, and so can share a segment. The size is
// compared after scaling and rounding to pixels.
struct StyleKey {
    Face face;
    int pixels;
    Rgba color;
    bool operator==(const StyleKey&) const = default;
};

bool is_space(char c) { return c == ' ' || c == '\t'; }

class Builder {
public:
    Builder(FontCache& fonts, const TextRequest& request) : m_fonts(fonts), m_request(request)
    {
        m_wrapping = request.wrap && request.width > 0;
        m_limit = request.width;
        // An empty run registers the request's own look as style 0, so a base font and a fallback
        // line height exist even when there are no runs.
        style_of(engine::TextRun{});
    }

    // Can be called once per Builder, as the results are moved out at the end.
    std::shared_ptr<LaidOutText> build(std::span<const engine::TextRun> runs)
    {
        std::size_t total = 0;
        for (const auto& run : runs)
            total += run.text.size();
        m_text.reserve(total);
        std::uint16_t last_style = 0;
        for (const auto& run : runs) {
            last_style = style_of(run);
            split(run.text, last_style);
        }
        break_lines(last_style);
        float widest = 0, height = 0;
        for (const auto& line : m_lines) {
            widest = std::max(widest, line.width);
            height = line.y + line.height;
        }
        // Without a width, lines align against the widest one: beside a line of 100 px, one of 60
        // px starts at 20 when centred and at 40 when set right. A line wider than the box gets a
        // negative x and sticks out.
        const float box = m_request.width > 0 ? m_request.width : widest;
        for (auto& line : m_lines) {
            if (m_request.align == Align::Center)
                line.x = std::floor((box - line.width) / 2);
            else if (m_request.align == Align::Right)
                line.x = box - line.width;
        }
        // Copied out before m_styles is moved away in the call below.
        auto base = m_styles.front().font;
        return std::make_shared<LaidOutText>(std::move(m_text), std::move(m_styles), std::move(m_lines),
                                             std::move(m_segments), widest, height, std::move(base));
    }

private:
    std::uint16_t style_of(const engine::TextRun& run)
    {
        const float size = run.size ? static_cast<float>(*run.size) : m_request.font_size;
        // A run can add bold or italic but not take away the request's. Size 32 at scale 1.5
        // becomes 48 px. A run's colour has no alpha and takes the request's: 0xff0000 with
        // 0x222222ff gives 0xff0000ff.
        const StyleKey key{face_of(run.bold || m_request.bold, run.italic || m_request.italic),
                           std::max(1, static_cast<int>(std::lround(size * m_request.scale))),
                           run.color ? ((*run.color << 8) | (m_request.color & 0xff)) : m_request.color};
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            if (m_keys[i] == key)
                return static_cast<std::uint16_t>(i);
        LaidOutText::Style style;
        style.font = m_fonts.font(key.face, key.pixels);
        style.color = SDL_Color{static_cast<Uint8>(key.color >> 24), static_cast<Uint8>(key.color >> 16),
                                static_cast<Uint8>(key.color >> 8), static_cast<Uint8>(key.color)};
        // Without a font (FreeType refused the size) the text takes no room but its lines keep a
        // height, so nothing below it moves up over it.
        style.ascent = style.font ? style.font->ascent() : key.pixels;
        style.line_skip = style.font ? style.font->line_skip() : key.pixels;
        // m_keys and m_styles grow together, so an index found in one is valid in the other.
        m_keys.push_back(key);
        m_styles.push_back(std::move(style));
        return static_cast<std::uint16_t>(m_styles.size() - 1);
    }

    float measure(std::uint16_t style, std::size_t begin, std::size_t end) const
    {
        const Font* font = m_styles[style].font.get();
        return font ? static_cast<float>(font->measure(std::string_view(m_text).substr(begin, end - begin))) : 0;
    }

    void split(const std::string& run, std::uint16_t style)
    {
        // Taken before the run is appended, to turn positions in the run into positions in the
        // whole text. A run "a  b\n" at offset 0 gives a word [0,1), spaces [1,3), a word [3,4)
        // and a break [4,5).
        const std::size_t offset = m_text.size();
        m_text += run;
        const Font* font = m_styles[style].font.get();
        const float space = font ? static_cast<float>(font->space_width()) : 0;
        std::size_t i = 0;
        // '\n', ' ' and '\t' are ASCII, never part of a multi-byte character, so cutting at them
        // byte by byte keeps every piece on character boundaries.
        while (i < run.size()) {
            std::size_t j = i;
            if (run[i] == '\n') {
                m_pieces.push_back(Piece{offset + i, offset + i + 1, style, PieceKind::Break, 0});
                ++i;
                continue;
            }
            if (is_space(run[i])) {
                while (j < run.size() && is_space(run[j]))
                    ++j;
                // A tab is as wide as a single space; there are no tab stops.
                m_pieces.push_back(Piece{offset + i, offset + j, style, PieceKind::Spaces, space * static_cast<float>(j - i)});
            } else {
                while (j < run.size() && run[j] != '\n' && !is_space(run[j]))
                    ++j;
                m_pieces.push_back(Piece{offset + i, offset + j, style, PieceKind::Word, measure(style, offset + i, offset + j)});
            }
            i = j;
        }
    }

    void place(const Piece& piece)
    {
        // The x is relative to the line's start; alignment is added later through the line's own
        // x.
        Placed placed{piece, m_x};
        m_placed.push_back(placed);
        m_x += piece.width;
    }

    // Spaces wait in m_pending until it is known whether the next word stays on this line, since a
    // wrap drops them.
    void place_pending()
    {
        for (const Piece& spaces : m_pending)
            place(spaces);
        m_pending.clear();
        m_pending_width = 0;
    }

    // Cuts the line being built where it would cross the width and puts "…" there, in the style
    // of the text it follows. The ellipsis's bytes go at the end of the text, after every run.
    void end_in_ellipsis()
    {
        static constexpr std::string_view ellipsis = "\u2026";
        std::uint16_t style = m_placed.empty() ? 0 : m_placed.front().piece.style;
        std::vector<Placed> kept;
        float x = 0;
        for (const Placed& p : m_placed) {
            const Font* font = m_styles[p.piece.style].font.get();
            // The room is worked out for each piece because the "…" takes the style of the text it
            // follows, and its width depends on that font. With a limit of 100 and an ellipsis of
            // 12, pieces must end by 88; a word from 55 to 120 is cut to what fits in 33 px.
            const float room = m_limit - (font ? static_cast<float>(font->measure(ellipsis)) : 0);
            if (p.x + p.piece.width <= room) {
                kept.push_back(p);
                x = p.x + p.piece.width;
                style = p.piece.style;
                continue;
            }
            if (p.piece.kind == PieceKind::Word && font && room > p.x) {
                const std::size_t count = font->fit(
                    std::string_view(m_text).substr(p.piece.begin, p.piece.end - p.piece.begin),
                    static_cast<int>(std::floor(room - p.x)));
                // When not even one character fits, nothing of the word is kept, yet the "…" still
                // takes its style.
                if (count > 0) {
                    const float width = measure(p.piece.style, p.piece.begin, p.piece.begin + count);
                    kept.push_back(Placed{Piece{p.piece.begin, p.piece.begin + count, p.piece.style, PieceKind::Word, width}, p.x});
                    x = p.x + width;
                }
                style = p.piece.style;
            }
            break;
        }
        // No room is left for the spaces before the cut.
        while (!kept.empty() && kept.back().piece.kind == PieceKind::Spaces) {
            x = kept.back().x;
            kept.pop_back();
        }
        // Appending leaves the offsets of the existing pieces valid, which inserting at the cut
        // would not.
        const std::size_t at = m_text.size();
        m_text += ellipsis;
        kept.push_back(Placed{Piece{at, m_text.size(), style, PieceKind::Word, measure(style, at, m_text.size())}, x});
        m_x = x + kept.back().piece.width;
        m_placed = std::move(kept);
    }

    // `end` and `next_begin` differ where a line break or dropped spaces lie between two lines.
    // Callers must have placed or cleared the pending spaces, as these are not reset here.
    void finish_line(std::size_t end, std::size_t next_begin, std::uint16_t fallback_style)
    {
        // Wrapped lines do not come this way; place_cut shortens their overlong words. A line
        // exactly as wide as the limit is left whole.
        if (!m_wrapping && m_request.ellipsis && m_request.width > 0 && m_x > m_limit)
            end_in_ellipsis();
        LaidOutText::Line line;
        line.begin = m_line_begin;
        line.end = end;
        line.first_segment = static_cast<std::uint32_t>(m_segments.size());
        line.y = m_y;
        line.width = m_x;
        int ascent = 0, skip = 0;
        for (const Placed& p : m_placed) {
            const Piece& piece = p.piece;
            // Neighbours of one style with adjoining bytes become one segment: "ab cd" in one
            // style is a single [0,5). The segment count check stops a line from extending the
            // last segment of the line above. The joined width runs from the first piece's x to
            // the last one's right edge, and the segment stays blank only if both parts are
            // spaces.
            if (!m_segments.empty() && line.segment_count > 0 && m_segments.back().style == piece.style &&
                m_segments.back().end == piece.begin) {
                auto& last = m_segments.back();
                last.end = piece.end;
                last.width = p.x + piece.width - last.x;
                last.blank = last.blank && piece.kind == PieceKind::Spaces;
            } else {
                m_segments.push_back(LaidOutText::Segment{piece.begin, piece.end, piece.style,
                                                          piece.kind == PieceKind::Spaces, p.x, piece.width});
                ++line.segment_count;
                ascent = std::max(ascent, m_styles[piece.style].ascent);
                skip = std::max(skip, m_styles[piece.style].line_skip);
            }
        }
        // An empty line has no segment to give it a height, so it takes that of the style passed
        // in, for a line break the break's own.
        if (line.segment_count == 0) {
            ascent = m_styles[fallback_style].ascent;
            skip = m_styles[fallback_style].line_skip;
        }
        line.ascent = static_cast<float>(ascent);
        line.height = static_cast<float>(skip);
        m_y += line.height;
        m_lines.push_back(line);
        m_placed.clear();
        m_x = 0;
        m_full = false;
        m_line_begin = next_begin;
    }

    // A word alone wider than the line: as much of it as fits, then "…", and the line ends
    // there. Words never break inside themselves across lines.
    void place_cut(std::size_t first, std::size_t last)
    {
        // At this point the line holds at most its leading spaces, since break_lines has wrapped
        // before a word that follows other text.
        for (std::size_t k = first; k < last; ++k)
            place(m_pieces[k]);
        end_in_ellipsis();
        m_full = true;
        // Kept because the last placed piece is now the "…", whose offsets lie at the end of the
        // text and cannot serve as the line's end.
        m_cut_end = m_pieces[last - 1].end;
    }

    // Fills each line greedily. With a limit of 100, words of 40 and spaces of 5, "aaa bbb ccc"
    // reaches 85 after "bbb"; the next word would need 130, so the line ends at offset 7 and the
    // next begins at 8.
    void break_lines(std::uint16_t last_style)
    {
        std::size_t p = 0;
        while (p < m_pieces.size()) {
            const Piece& piece = m_pieces[p];
            if (piece.kind == PieceKind::Break) {
                // Spaces before a line break stay on the line and count in its width, even past
                // the limit.
                place_pending();
                finish_line(piece.begin, piece.end, piece.style);
                ++p;
                continue;
            }
            if (piece.kind == PieceKind::Spaces) {
                m_pending.push_back(piece);
                m_pending_width += piece.width;
                ++p;
                continue;
            }
            // A word may change style in its middle ("<b>pala</b>vra"): its pieces move together.
            std::size_t q = p;
            float word = 0;
            while (q < m_pieces.size() && m_pieces[q].kind == PieceKind::Word)
                word += m_pieces[q++].width;
            // An empty line does not wrap, or an overlong word would leave a blank line before it.
            // Spaces that open a line are therefore kept. A full line wraps whatever the next
            // word's width.
            if (m_wrapping && !m_placed.empty() && (m_full || m_x + m_pending_width + word > m_limit)) {
                // The spaces at a wrap are dropped: they belong to neither line.
                m_pending.clear();
                m_pending_width = 0;
                // A cut word's line shows the text up to the word's end (its "…" stands for the rest).
                finish_line(m_full ? m_cut_end : m_placed.back().piece.end, piece.begin, piece.style);
            } else {
                place_pending();
            }
            // Checked after any wrap, so a word is cut only if it is too wide even for the line it
            // now starts.
            if (m_wrapping && m_x + word > m_limit) {
                place_cut(p, q);
            } else {
                for (std::size_t k = p; k < q; ++k)
                    place(m_pieces[k]);
            }
            p = q;
        }
        // Trailing spaces are placed too, so the caret can stand after them.
        place_pending();
        // Runs even when nothing was placed, so a layout has at least one line and a text ending
        // in '\n' gets an empty last one.
        finish_line(m_text.size(), m_text.size(), last_style);
    }

    struct Placed {
        Piece piece;
        float x = 0;
    };

    FontCache& m_fonts;
    // Held by reference: the request must outlive the Builder.
    const TextRequest& m_request;
    bool m_wrapping = false;
    float m_limit = 0;
    std::string m_text;
    std::vector<StyleKey> m_keys;
    std::vector<LaidOutText::Style> m_styles;
    std::vector<Piece> m_pieces;
    std::vector<LaidOutText::Line> m_lines;
    std::vector<LaidOutText::Segment> m_segments;
    std::vector<Placed> m_placed;
    std::vector<Piece> m_pending;
    float m_pending_width = 0;
    float m_x = 0, m_y = 0;
    bool m_full = false; // the line ends in the "…" of a cut word: the next word starts a new one
    // Meaningful only while m_full is set.
    std::size_t m_cut_end = 0;
    std::size_t m_line_begin = 0;
};

} // namespace

std::shared_ptr<LaidOutText> lay_out(FontCache& fonts, std::span<const engine::TextRun> runs, const TextRequest& request)
{
    return Builder(fonts, request).build(runs);
}

} // namespace orv::frontends::window
