#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bible references as Portuguese lesson texts write them ("João 3:16", "1Co 13,4–7", "Sl 23",
// "Gn 1:1-3; 2:4", "Rm 5:1, 8", "Ap 21–22"), found in running text, read from the search box,
// turned into link targets of the rich-text markup and back, and named for headings.
//
// Everything here is a pure function of its arguments: no database, no widgets, safe to call
// from any thread at once.
namespace orv::app::bible {

// A book of the Protestant canon. Its id is its place in the canon (1 Gênesis … 66 Apocalipse),
// the same as the row id of the Bible database's `book` table.
struct Book {
    int id = 0;
    std::string_view name;         // "1 Coríntios"
    std::string_view abbreviation; // "1Co"
    int chapters = 0;
};

// The 66 books in canonical order (books()[k] has id k + 1).
std::span<const Book> books();
// The book of an id, or nullptr when the id is not 1..66.
const Book* book_by_id(int id);

// Verses first_verse..last_verse, both included (a single verse has them equal).
struct VerseSpan {
    int first_verse = 0;
    int last_verse = 0;

    bool operator==(const VerseSpan&) const = default;
};

// A place in the Bible.
// - Chapters chapter..end_chapter; end_chapter equals chapter unless a range runs over chapters.
// - No verses: the whole of those chapters ("Sl 23", "Ap 21–22").
// - Within one chapter, verses lists the spans as written ("Rm 5:1, 8" is {1,1},{8,8}).
// - Across chapters (end_chapter > chapter) with verses, there is exactly one span: it runs from
//   first_verse of `chapter` to last_verse of `end_chapter` ("Jo 3:16–4:2" is chapter 3,
//   end_chapter 4, {16,2}).
// Chapters are within the book; verse numbers are 1..176 (the longest chapter's count) and are
// not checked against the chapter, whose view clamps them.
struct Reference {
    int book = 0;
    int chapter = 0;
    int end_chapter = 0;
    std::vector<VerseSpan> verses;

    bool operator==(const Reference&) const = default;
};

// A reference found in a text: the bytes [begin, end) that spell it, on UTF-8 boundaries.
struct Found {
    std::size_t begin = 0, end = 0;
    Reference ref;

    bool operator==(const Found&) const = default;
};

// Every reference in a text, in order, never overlapping. A reference is a book's name or one of
// its usual abbreviations (case and accents folded, a final dot allowed; a numbered book takes
// "1", "1ª", "1º", "I", "Primeira" … before it, with or without a blank) followed by a chapter
// within the book, then optionally verses after ":", "." or "," (lists and ranges, with "-", "–"
// or "—"), or a range of chapters. A name without a chapter after it is never a reference, nor
// is a chapter out of the book's range or a verse 0. After a reference, "; 2:4" (or ", 8:28")
// names another place in the same book and is found as a reference of its own.
// Ambiguities are settled as follows:
// - "Jó" (with its accent, in any case) is Job, "Jo" is João.
// - The abbreviations that are also everyday lowercase words ("os", "na", "num", "sal", "mal")
//   are references only when capitalised: "os 3 irmãos" is text, "Os 3" is Oséias 3.
// - In a book of one chapter a bare number is a verse ("Jd 3" is Judas 1:3), save "1" alone,
//   which is the chapter.
// - A number followed by a numbered book's name starts that book ("Gn 1:1, 2 Co 5:17").
// - A number glued to letters or to "/", "%", "°" is no chapter ("At 10h30", "Ex 25/12").
// Linear in the length of the text.
std::vector<Found> find_references(std::string_view text);

// The whole text read as one reference, in the looser form people type in a search box: any
// case, blanks allowed or left out between name and numbers, and a blank may stand between
// chapter and verse ("jo 3 16", "joao 3", "1co13:4", "sl 23.1-3"). Leading and trailing blanks
// are ignored. Nothing when the text is anything more or less than one reference.
std::optional<Reference> parse_reference(std::string_view whole);

// The link target of a reference: "biblia:BOOK/CHAPTERS[/VERSES]" with CHAPTERS "3" or "21-22"
// and VERSES a list of "16" or "4-7" ("biblia:43/3/16", "biblia:45/5/1,8", "biblia:66/21-22",
// "biblia:43/3-4/16-2"). The reference must be one the functions here could give.
std::string link_target(const Reference& ref);
// The reference of a link target, which is outside input: anything but the exact form
// link_target writes (no leading zeros, no blanks, a single verse not written as a range, places
// that exist) gives nothing.
std::optional<Reference> parse_link_target(std::string_view target);

// A text in the engine's rich-text markup with every reference found in its text wrapped in
// <link=TARGET>…</link>. References are looked for in the text between tags only: never inside a
// tag, never inside an existing link, never across a tag; all other bytes are kept as they are,
// so the plain text of the result is the plain text of the input.
std::string link_references(std::string_view rich_markup);

// The reference for headings and messages: "João 3:16", "Romanos 5:1, 8", "1 Coríntios 13:4–7",
// "Apocalipse 21–22", "João 3:16–4:2".
std::string describe(const Reference& ref);

// Whether the reference names verse `verse` of chapter `chapter` of its book: what the chapter
// view marks.
bool covers(const Reference& ref, int chapter, int verse);

} // namespace orv::app::bible
