#include "app/notes/anchor.h"

#include "engine/utf8.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace orv::app::notes {

namespace {

// How well the text around [begin, end) agrees with the saved context: the bytes that match
// going back from the start against the prefix and going on from the end against the suffix.
std::size_t context_score(const Highlight& h, std::string_view text, std::size_t begin, std::size_t end)
{
    std::size_t score = 0;
    for (std::size_t i = 1; i <= h.prefix.size() && i <= begin; ++i, ++score)
        if (text[begin - i] != h.prefix[h.prefix.size() - i])
            break;
    for (std::size_t i = 0; i < h.suffix.size() && end + i < text.size(); ++i, ++score)
        if (text[end + i] != h.suffix[i])
            break;
    return score;
}

std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// The candidate a re-anchoring keeps: fewest differences, then the best context, then the
// nearest to where the highlight was.
struct Candidate {
    std::size_t begin = 0, end = 0;
    std::size_t differences = 0, context = 0, moved = 0;

    bool better_than(const Candidate& other) const
    {
        return std::tuple(differences, other.context, moved) < std::tuple(other.differences, context, other.moved);
    }
};

std::optional<Candidate> exact_occurrence(const Highlight& h, std::string_view text)
{
    std::optional<Candidate> best;
    for (auto at = text.find(h.quote); at != std::string_view::npos; at = text.find(h.quote, at + 1)) {
        const Candidate c{at, at + h.quote.size(), 0, context_score(h, text, at, at + h.quote.size()),
                          distance(at, h.range.begin)};
        if (!best || c.better_than(*best))
            best = c;
    }
    return best;
}

// Approximate matching of the quote anywhere in the text (Sellers' dynamic programme over the
// text, with Ukkonen's cut-off: only the rows that can still end within `k` are computed, so a
// column costs about k steps instead of the quote's length). Each cell carries where its
// alignment began in the text, so a match knows its start as well as its end.
std::optional<Candidate> close_occurrence(const Highlight& h, std::string_view text, std::size_t k)
{
    const std::string_view quote = h.quote;
    const std::size_t m = quote.size();
    const std::size_t over = k + 1;
    std::vector<std::size_t> cost(m + 1), start(m + 1, 0);
    for (std::size_t i = 0; i <= m; ++i)
        cost[i] = i;
    std::size_t last_active = std::min(k, m);
    std::size_t computed = m; // the first column is whole

    std::optional<Candidate> best;
    for (std::size_t j = 0; j < text.size(); ++j) {
        const std::size_t limit = std::min(m, last_active + 1);
        // Rows the previous column did not compute were beyond the cut-off there.
        for (std::size_t i = computed + 1; i <= limit; ++i)
            cost[i] = over;
        std::size_t diagonal_cost = cost[0], diagonal_start = start[0];
        cost[0] = 0;
        start[0] = j + 1;
        for (std::size_t i = 1; i <= limit; ++i) {
            const std::size_t up_cost = cost[i], up_start = start[i];
            std::size_t c = diagonal_cost + (quote[i - 1] == text[j] ? 0 : 1);
            std::size_t s = diagonal_start;
            // Of alignments that cost the same, the one that starts first: a correction that
            // turned one letter into two bytes then keeps the letter before it.
            if (up_cost + 1 < c || (up_cost + 1 == c && up_start < s)) { // a text byte the quote lacks
                c = up_cost + 1;
                s = up_start;
            }
            if (cost[i - 1] + 1 < c || (cost[i - 1] + 1 == c && start[i - 1] < s)) { // a quote byte the text lacks
                c = cost[i - 1] + 1;
                s = start[i - 1];
            }
            diagonal_cost = up_cost;
            diagonal_start = up_start;
            cost[i] = std::min(c, over);
            start[i] = s;
        }
        computed = limit;
        last_active = limit;
        while (last_active > 0 && cost[last_active] > k)
            --last_active;
        if (last_active == m && cost[m] <= k) {
            const std::size_t begin = start[m], end = j + 1;
            const Candidate c{begin, end, cost[m], context_score(h, text, begin, end), distance(begin, h.range.begin)};
            if (!best || c.better_than(*best))
                best = c;
        }
    }
    return best;
}

} // namespace

std::size_t allowed_differences(std::size_t quote_bytes)
{
    if (quote_bytes < 6)
        return 0;
    return std::clamp<std::size_t>(quote_bytes / 5, 1, 16);
}

std::optional<Anchored> anchor(const Highlight& highlight, std::string_view text)
{
    const auto& quote = highlight.quote;
    if (quote.empty())
        return std::nullopt;
    const auto [begin, end] = highlight.range;
    if (end >= begin && end <= text.size() && text.substr(begin, end - begin) == quote)
        return Anchored{highlight.range, Match::Same};
    if (auto found = exact_occurrence(highlight, text))
        return Anchored{{found->begin, found->end}, Match::Moved};
    const std::size_t k = allowed_differences(quote.size());
    if (k == 0)
        return std::nullopt;
    auto found = close_occurrence(highlight, text, k);
    if (!found)
        return std::nullopt;
    // A byte-level match may cut a character in two; keep whole characters.
    std::size_t b = engine::floor_boundary(text, found->begin);
    std::size_t e = found->end;
    if (e < text.size() && engine::floor_boundary(text, e) != e)
        e = engine::next_boundary(text, engine::floor_boundary(text, e));
    return Anchored{{b, e}, Match::Corrected};
}

} // namespace orv::app::notes
