#include "app/search/search_text.h"

#include "engine/utf8.h"

#include <vector>

namespace orv::app::search {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whether a word may hold something the tokenizer keeps: an ASCII letter or digit, or any
// character beyond ASCII (a word of punctuation beyond ASCII, "«»", simply matches nothing).
bool has_word_characters(std::string_view word)
{
    for (unsigned char c : word)
        if (c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
            return true;
    return false;
}

// A prefix of one letter would match a good share of every text, and one of two is already
// served by the index's own prefix index: a word being typed counts as a prefix from its second
// character on.
bool long_enough_for_a_prefix(std::string_view term)
{
    std::size_t end = term.size();
    while (end > 0 && is_blank(term[end - 1]))
        --end;
    std::size_t begin = end;
    while (begin > 0 && !is_blank(term[begin - 1]))
        --begin;
    std::size_t characters = 0;
    for (std::size_t i = begin; i < end && characters < 2; i += engine::utf8_char_length(term, i))
        ++characters;
    return characters >= 2;
}

struct Term {
    std::string text;
    bool phrase = false;
    bool closed = true;
};

std::vector<Term> split_terms(std::string_view typed)
{
    std::vector<Term> terms;
    std::string word;
    auto flush = [&] {
        if (!word.empty())
            terms.push_back(Term{std::move(word)});
        word.clear();
    };
    std::size_t i = 0;
    while (i < typed.size()) {
        const char c = typed[i];
        if (c == '"') {
            flush();
            const std::size_t close = typed.find('"', i + 1);
            Term phrase{std::string(typed.substr(i + 1, close == std::string_view::npos ? std::string_view::npos
                                                                                       : close - i - 1)),
                        true, close != std::string_view::npos};
            terms.push_back(std::move(phrase));
            i = close == std::string_view::npos ? typed.size() : close + 1;
            continue;
        }
        if (is_blank(c))
            flush();
        else
            word.push_back(c);
        ++i;
    }
    flush();
    return terms;
}

} // namespace

std::string full_text_query(std::string_view typed)
{
    if (typed.size() > max_query_bytes)
        typed = typed.substr(0, engine::floor_boundary(typed, max_query_bytes));
    std::vector<Term> terms = split_terms(typed);
    const bool still_typing = !typed.empty() && !is_blank(typed.back()) && !terms.empty() && terms.back().closed;
    const bool open_phrase = !terms.empty() && !terms.back().closed && !terms.back().text.empty() &&
                             !is_blank(terms.back().text.back());

    std::string query;
    for (std::size_t n = 0; n < terms.size(); ++n) {
        const Term& term = terms[n];
        if (!has_word_characters(term.text))
            continue;
        if (!query.empty())
            query += ' ';
        query += '"';
        for (char c : term.text) {
            // Inside an FTS5 string only the quote is special; it is written twice. Control bytes
            // are blanks to the tokenizer anyway.
            if (c == '"')
                query += "\"\"";
            else
                query += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
        query += '"';
        const bool last = n + 1 == terms.size();
        if (last && ((!term.phrase && still_typing) || (term.phrase && open_phrase)) &&
            long_enough_for_a_prefix(term.text))
            query += '*';
    }
    return query;
}

std::string indexable_text(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return out;
}

std::string snippet_markup(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size() + 16);
    bool blank = false;
    bool marked = false;
    for (char c : raw) {
        if (c == match_begin || c == match_end) {
            if (blank) {
                out += ' ';
                blank = false;
            }
            const bool begin = c == match_begin;
            if (begin != marked) {
                out += begin ? "<b>" : "</b>";
                marked = begin;
            }
            continue;
        }
        if (is_blank(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        // The markup has no escape: a '<' is kept as text by following it at once with an empty
        // italic span, since a tag cannot hold another '<' and the empty span adds no text.
        if (c == '<')
            out += "<<i></i>";
        else
            out += c;
    }
    if (marked)
        out += "</b>";
    return out;
}

} // namespace orv::app::search
