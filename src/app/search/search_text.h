#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What the search makes of the words a person types, and of the snippets the index gives back.
// Pure functions, any thread.
namespace orv::app::search {

// The longest text a search looks at; the rest of a pasted page is ignored.
inline constexpr std::size_t max_query_bytes = 256;

// Turns what the person typed into a full-text query that the index can never read as its own
// syntax. Every word is quoted as a string of its own and all of them must match; a text in double
// quotes must match as a phrase. The last word (or the last word of an unclosed phrase) matches
// as a prefix while the person is still typing it, that is unless the text ends in a blank or
// closes its phrase, and from its second character on: "gra" finds "graça", "graça " only
// "graça", and "g" only the word "g". Case and accents are folded by
// the index itself. Stray quotes, operators (AND, OR, NOT, NEAR), '*', '^', ':' and parentheses are
// plain text. Answers an empty text when nothing is left to look for (only blanks or punctuation).
std::string full_text_query(std::string_view typed);

// The index's snippets mark a match between these two bytes, which indexed texts never hold.
inline constexpr char match_begin = '\x01';
inline constexpr char match_end = '\x02';

// A text as it is indexed: control bytes (the match markers among them) and line breaks become
// blanks.
std::string indexable_text(std::string_view text);

// A raw snippet as rich-text markup: the marked words in <b>…</b>, runs of blanks as one space, and
// every '<' of the text kept literal, so that parse_rich_text() of the answer gives back the
// snippet's own text with only the matches bold.
std::string snippet_markup(std::string_view raw);

} // namespace orv::app::search
