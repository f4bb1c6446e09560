// Lesson texts, editors' markup, typed searches and link targets all reach the reference parser,
// and link targets come back from the screens as outside input. Whatever the bytes: every
// reference found lies inside the text on character boundaries, in order and apart, names a place
// that exists, and survives its link target; a search that reads as a reference reads as the one
// its own text is found as; a target that parses is written back the same; and linking the
// references of a markup text keeps its plain text and only adds links that parse.
#include "app/bible/references.h"
#include "engine/rich_text.h"
#include "engine/utf8.h"
#include "fuzz/check.h"

#include <algorithm>
#include <string>

namespace {

using orv::fuzz::check;
namespace bible = orv::app::bible;

void check_reference(const bible::Reference& r, std::string_view input)
{
    const bible::Book* book = bible::book_by_id(r.book);
    check(book != nullptr, "a reference names one of the 66 books", input);
    check(r.chapter >= 1 && r.chapter <= r.end_chapter && r.end_chapter <= book->chapters,
          "a reference's chapters are within its book", input);
    if (r.end_chapter > r.chapter && !r.verses.empty())
        check(r.verses.size() == 1, "a range over chapters has one span of verses", input);
    for (const auto& v : r.verses) {
        check(v.first_verse >= 1 && v.last_verse >= 1 && v.first_verse <= 176 && v.last_verse <= 176,
              "verse numbers are 1..176", input);
        if (r.end_chapter == r.chapter)
            check(v.first_verse <= v.last_verse, "a span within a chapter runs forward", input);
    }
    const std::string target = bible::link_target(r);
    const auto back = bible::parse_link_target(target);
    check(back && *back == r, "a reference's link target reads back as the reference", target);
    check(!bible::describe(r).empty(), "every reference has a description", input);
    const int first = r.verses.empty() ? 1 : r.verses.front().first_verse;
    check(bible::covers(r, r.chapter, first), "a reference covers the verse its chapter view opens at", target);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = orv::fuzz::text_of(data, size);

    std::size_t after = 0;
    for (const bible::Found& f : bible::find_references(text)) {
        check(f.begin >= after && f.begin < f.end && f.end <= text.size(), "found spans are ordered and apart",
              text);
        check(orv::engine::floor_boundary(text, f.begin) == f.begin &&
                  orv::engine::floor_boundary(text, f.end) == f.end,
              "found spans are on character boundaries", text);
        check_reference(f.ref, text);
        const auto typed = bible::parse_reference(text.substr(f.begin, f.end - f.begin));
        check(!typed || *typed == f.ref, "a found reference typed alone reads the same", text);
        after = f.end;
    }

    if (const auto typed = bible::parse_reference(text))
        check_reference(*typed, text);

    if (const auto ref = bible::parse_link_target(text)) {
        check_reference(*ref, text);
        check(bible::link_target(*ref) == text, "a link target that parses is the one written back", text);
    }

    const std::string linked = bible::link_references(text);
    const auto before = orv::engine::parse_rich_text(text);
    const auto runs = orv::engine::parse_rich_text(linked);
    check(orv::engine::plain_text(runs) == orv::engine::plain_text(before), "linking keeps the plain text", text);
    const auto old_links = orv::engine::links_of(before);
    for (const auto& link : orv::engine::links_of(runs)) {
        if (link.target.starts_with("biblia:"))
            check(bible::parse_link_target(link.target).has_value() ||
                      std::find(old_links.begin(), old_links.end(), link) != old_links.end(),
                  "every link added parses as a target", text);
    }
    return 0;
}
