/*
 * Turns a set of annotations into a JSON document and back, renders the same set as Markdown for
 * reading, and works out which changes bring one set into another. An import runs in two steps:
 * from_json_document() yields either a complete Annotations or the first error, and
 * merge_changes() compares that set with the current one and returns an ordered list of changes.
 * Nothing here touches a file or the store; callers pass in and receive strings and values. The
 * JSON writer and the reader must agree on field names, since the reader demands each field it
 * looks up, while the Markdown is one-way.
 */
#include "app/notes/exchange.h"

#include "engine/json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <tuple>

namespace orv::app::notes {

using nlohmann::json;

namespace {

// Written into each export and compared on import, so changing it makes documents exported earlier
// unreadable.
constexpr std::string_view format_name = "orvessa-annotations";

// A braced list made only of pairs that start with a string becomes a JSON object, not an array.
// Reader::spot() reads these two fields back.
json spot_json(const Spot& spot) { return json{{"kind", spot_kind_name(spot.kind)}, {"value", spot.value}}; }

// Reads one document field by field; the first mistake is kept with its JSON location and every
// later read returns a default, so a reader can go on to the end and ask for the error once.
class Reader {
public:
    bool failed() const { return m_error.has_value(); }
    // Call only once failed() is true; otherwise the optional is empty and must not be
    // dereferenced.
    Error error() const { return *m_error; }

    // The location is built up by the callers: a bad place in the third highlight is reported at
    // "/highlights/2/place". Problems with a member of the document itself start from an empty
    // location.
    void fail(const std::string& where, const std::string& why)
    {
        if (!m_error)
            m_error = make_error("invalid annotations document: " + where + ": " + why);
    }

    // The pointer refers into the parsed document and lives only as long as it does. Null means
    // the error has already been recorded, so callers just return their default.
    const json* member(const json& object, const std::string& where, const char* name)
    {
        if (!object.is_object()) {
            fail(where, "expected an object");
            return nullptr;
        }
        const auto it = object.find(name);
        if (it == object.end()) {
            fail(where, std::string("missing \"") + name + "\"");
            return nullptr;
        }
        return &*it;
    }

    std::string text(const json& object, const std::string& where, const char* name)
    {
        const json* v = member(object, where, name);
        if (!v)
            return {};
        if (!v->is_string()) {
            fail(where + "/" + name, "expected a string");
            return {};
        }
        return v->get<std::string>();
    }

    // The fallback is min rather than 0, so that even after a failure the result respects the
    // lower bound the caller asked for.
    std::int64_t integer(const json& object, const std::string& where, const char* name, std::int64_t min)
    {
        const json* v = member(object, where, name);
        if (!v)
            return min;
        // is_number_integer() also holds for unsigned numbers, and one above INT64_MAX would turn
        // negative in the conversion below. So 9223372036854775808 is refused here, and so is 3.0,
        // which is parsed as a floating-point number.
        if (!v->is_number_integer() || (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX)) {
            fail(where + "/" + name, "expected an integer");
            return min;
        }
        const auto n = v->get<std::int64_t>();
        if (n < min) {
            fail(where + "/" + name, "must be at least " + std::to_string(min));
            return min;
        }
        return n;
    }

    bool boolean(const json& object, const std::string& where, const char* name)
    {
        const json* v = member(object, where, name);
        if (!v)
            return false;
        if (!v->is_boolean()) {
            fail(where + "/" + name, "expected true or false");
            return false;
        }
        return v->get<bool>();
    }

    Place place(const json& object, const std::string& where)
    {
        const auto key = text(object, where, "place");
        // True after an earlier mistake in the document too, not just one in this field; the key
        // is then not parsed at all.
        if (failed())
            return {};
        auto p = parse_place_key(key);
        if (!p) {
            fail(where + "/place", p.error());
            return {};
        }
        return *p;
    }

    Timestamp time(const json& object, const std::string& where, const char* name)
    {
        const auto t = text(object, where, name);
        if (failed())
            return {};
        auto parsed = timestamp_of(t);
        if (!parsed) {
            fail(where + "/" + name, parsed.error());
            return {};
        }
        return *parsed;
    }

    // The text comes back even when it is not a valid id, so the caller must check failed() before
    // storing the record.
    std::string id(const json& object, const std::string& where)
    {
        auto value = text(object, where, "id");
        if (!failed() && !is_record_id(value))
            fail(where + "/id", "not a record id");
        return value;
    }

    // Errors inside the nested object carry its own location, such as "/bookmarks/3/spot/kind". A
    // negative value is refused.
    Spot spot(const json& object, const std::string& where)
    {
        const json* v = member(object, where, "spot");
        if (!v)
            return {};
        const auto at = where + "/spot";
        const auto kind_name = text(*v, at, "kind");
        const auto value = integer(*v, at, "value", 0);
        if (failed())
            return {};
        const auto kind = spot_kind_named(kind_name);
        if (!kind) {
            fail(at + "/kind", "unknown kind '" + kind_name + "'");
            return {};
        }
        return Spot{*kind, value};
    }

    const json& array(const json& document, const char* name)
    {
        // Static because the function returns a reference, which must outlive the call. An empty
        // array also makes the caller's loop end at once after a failure.
        static const json empty = json::array();
        const json* v = member(document, "", name);
        if (!v)
            return empty;
        if (!v->is_array()) {
            fail(std::string("/") + name, "expected an array");
            return empty;
        }
        return *v;
    }

private:
    std::optional<Error> m_error;
};

// Recognises one highlight under two different ids. Colour, note, surrounding text and times are
// left out, as they may differ between two copies of the same passage.
bool same_highlight(const Highlight& a, const Highlight& b)
{
    return a.place == b.place && a.quote == b.quote && a.range == b.range;
}

} // namespace

std::string to_json_document(const Annotations& annotations, Timestamp exported)
{
    json highlights = json::array();
    for (const auto& [id, h] : annotations.highlights)
        highlights.push_back(json{{"id", h.id},
                                  {"place", h.place.key()},
                                  {"begin", h.range.begin},
                                  {"end", h.range.end},
                                  {"quote", h.quote},
                                  {"prefix", h.prefix},
                                  {"suffix", h.suffix},
                                  {"colour", colour_name(h.colour)},
                                  {"note", h.note},
                                  {"created", timestamp_text(h.created)},
                                  {"updated", timestamp_text(h.updated)},
                                  {"altered", h.orphaned}});
    json notes = json::array();
    for (const auto& [place, n] : annotations.day_notes)
        notes.push_back(json{{"place", place.key()}, {"text", n.text}, {"updated", timestamp_text(n.updated)}});
    json bookmarks = json::array();
    for (const auto& [id, b] : annotations.bookmarks)
        bookmarks.push_back(json{
            {"id", b.id}, {"place", b.place.key()}, {"spot", spot_json(b.spot)}, {"created", timestamp_text(b.created)}});
    // Stays in the document as null when there is no reading position, because
    // from_json_document() treats an absent member as an error but accepts null.
    json last_read = nullptr;
    if (const auto& r = annotations.last_read)
        last_read = json{{"place", r->place.key()}, {"spot", spot_json(r->spot)}, {"updated", timestamp_text(r->updated)}};
    json days = json::array();
    for (const auto& [place, d] : annotations.days_read)
        days.push_back(json{{"place", place.key()}, {"when", timestamp_text(d.when)}});

    // nlohmann::json keeps object members sorted by name, so the output is alphabetical whatever
    // the order here.
    json document{{"format", format_name},
                  {"version", json_document_version},
                  {"exported", timestamp_text(exported)},
                  {"highlights", std::move(highlights)},
                  {"day_notes", std::move(notes)},
                  {"bookmarks", std::move(bookmarks)},
                  {"last_read", std::move(last_read)},
                  {"days_read", std::move(days)}};
    // Invalid UTF-8 in a text is written as U+FFFD rather than failing the whole export.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// All or nothing: one bad record refuses the whole document, and no partial set is returned.
// Members that are not looked up are ignored.
Result<Annotations> from_json_document(std::string_view text)
{
    auto parsed = engine::parse_json_text(text);
    if (!parsed)
        return std::move(parsed).take_error().within("invalid annotations document: ");
    const json& document = *parsed;
    Reader r;
    if (!document.is_object())
        return make_error("invalid annotations document: expected an object");
    if (r.text(document, "", "format") != format_name && !r.failed())
        r.fail("/format", "not an Orvessa annotations document");
    // Versions from 1 up to json_document_version all go through the same code below, so a field
    // newly demanded there is demanded of older documents as well.
    const auto version = r.integer(document, "", "version", 1);
    if (!r.failed() && version > json_document_version)
        r.fail("/version", "written by a newer version of Orvessa (" + std::to_string(version) + ")");
    // Stopping here lets a document of a newer version be refused for its version, rather than for
    // some field that has changed since.
    if (r.failed())
        return r.error();

    Annotations all;
    const auto& highlights = r.array(document, "highlights");
    for (std::size_t i = 0; i < highlights.size() && !r.failed(); ++i) {
        const auto at = "/highlights/" + std::to_string(i);
        const json& o = highlights[i];
        Highlight h;
        h.id = r.id(o, at);
        h.place = r.place(o, at);
        const auto begin = r.integer(o, at, "begin", 0);
        const auto end = r.integer(o, at, "end", 0);
        // integer() returned at least 0 for both, so the casts cannot wrap a negative number into
        // a huge offset.
        h.range = {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
        h.quote = r.text(o, at, "quote");
        h.prefix = r.text(o, at, "prefix");
        h.suffix = r.text(o, at, "suffix");
        const auto colour = r.text(o, at, "colour");
        h.note = r.text(o, at, "note");
        h.created = r.time(o, at, "created");
        h.updated = r.time(o, at, "updated");
        h.orphaned = r.boolean(o, at, "altered");
        if (r.failed())
            break;
        // The checks run in order and the first that fails is reported; the colour is set on the
        // way, once range and quote have passed. A range of 12 to 9 is refused, while equal ends
        // pass.
        if (end < begin)
            r.fail(at + "/end", "before the beginning");
        else if (h.quote.empty())
            r.fail(at + "/quote", "empty");
        else if (auto c = colour_named(colour))
            h.colour = *c;
        else
            r.fail(at + "/colour", "unknown colour '" + colour + "'");
        // emplace() leaves the first record in place and returns false for a repeated id, which is
        // then reported as an error.
        if (!r.failed() && !all.highlights.emplace(h.id, h).second)
            r.fail(at + "/id", "given twice");
    }
    const auto& notes = r.array(document, "day_notes");
    for (std::size_t i = 0; i < notes.size() && !r.failed(); ++i) {
        const auto at = "/day_notes/" + std::to_string(i);
        // Braces evaluate their elements left to right, so when several fields are wrong the place
        // is reported before the text and the time.
        DayNote n{r.place(notes[i], at), r.text(notes[i], at, "text"), r.time(notes[i], at, "updated")};
        if (!r.failed() && !all.day_notes.emplace(n.place, n).second)
            r.fail(at + "/place", "given twice");
    }
    const auto& bookmarks = r.array(document, "bookmarks");
    for (std::size_t i = 0; i < bookmarks.size() && !r.failed(); ++i) {
        const auto at = "/bookmarks/" + std::to_string(i);
        const json& o = bookmarks[i];
        Bookmark b;
        b.id = r.id(o, at);
        b.place = r.place(o, at);
        b.spot = r.spot(o, at);
        b.created = r.time(o, at, "created");
        if (!r.failed() && !all.bookmarks.emplace(b.id, b).second)
            r.fail(at + "/id", "given twice");
    }
    // After a failure this may store defaults in last_read; the check at the end discards the
    // whole set then.
    if (const json* last = r.member(document, "", "last_read"); last && !last->is_null()) {
        LastRead l;
        l.place = r.place(*last, "/last_read");
        l.spot = r.spot(*last, "/last_read");
        l.updated = r.time(*last, "/last_read", "updated");
        all.last_read = l;
    }
    const auto& days = r.array(document, "days_read");
    for (std::size_t i = 0; i < days.size() && !r.failed(); ++i) {
        const auto at = "/days_read/" + std::to_string(i);
        DayRead d{r.place(days[i], at), r.time(days[i], at, "when")};
        // A repeated day is not an error here, unlike the records above: the first one is kept and
        // later ones are dropped.
        all.days_read.emplace(d.place, d);
    }
    if (r.failed())
        return r.error();
    return all;
}

namespace {

// Prefixes each line so that the quote stays one Markdown block: "a\n\nb" becomes "> a", ">" and
// "> b". Empty text still gives a single ">", and a trailing newline adds one more.
void quote_lines(std::string& out, std::string_view text)
{
    while (true) {
        const auto line_end = text.find('\n');
        // Without a newline line_end is npos, and substr() then takes all that remains.
        const auto line = text.substr(0, line_end);
        out += line.empty() ? ">" : "> ";
        out += line;
        out += '\n';
        if (line_end == std::string_view::npos)
            break;
        text.remove_prefix(line_end + 1);
    }
}

std::string spot_text(const Spot& spot)
{
    switch (spot.kind) {
    case Spot::Kind::Verse:
        return "versículo " + std::to_string(spot.value);
    case Spot::Kind::TextOffset:
        return "posição " + std::to_string(spot.value);
    // Leaves the switch for the return below, which also gives the function a result for a value
    // outside the enumeration.
    case Spot::Kind::ScrollOffset:
        break;
    }
    return "rolagem " + std::to_string(spot.value);
}

// Each block ends with a blank line, so the next one starts a new Markdown paragraph. Notes are
// copied as they stand, so Markdown typed in them takes effect.
void place_markdown(std::string& out, const PlaceEntry& e)
{
    for (const auto& h : e.highlights) {
        quote_lines(out, h.quote);
        // Without this blank line Markdown would read the label or note that follows as a
        // continuation of the quote.
        out += '\n';
        if (h.orphaned)
            out += "*" + std::string(altered_text_label) + "*\n\n";
        if (!h.note.empty())
            out += h.note + "\n\n";
    }
    for (const auto& b : e.bookmarks)
        out += "- Marcador: " + spot_text(b.spot) + "\n";
    if (!e.bookmarks.empty())
        out += '\n';
    if (!e.day_note.empty())
        out += "**Minhas anotações**\n\n" + e.day_note + "\n\n";
}

} // namespace

// Grouping and order come from list_annotations(). Only highlights, bookmarks and day notes are
// printed under the headings; the reading progress is not, so this text cannot replace the JSON
// export.
std::string to_markdown(const Annotations& annotations, const Titles& titles)
{
    const Listing listing = list_annotations(annotations);
    std::string out = "# Minhas anotações\n\n";
    for (const auto& book : listing.books) {
        out += "## " + titles.book_title(book.book) + "\n\n";
        for (const auto& lesson : book.lessons) {
            out += "### " + titles.lesson_title(book.book, lesson.lesson) + "\n\n";
            for (const auto& day : lesson.days) {
                out += "#### " + titles.day_title(day.place.day) + "\n\n";
                place_markdown(out, day);
            }
        }
    }
    for (const auto& book : listing.bible) {
        out += "## " + titles.bible_book_title(book.book) + "\n\n";
        for (const auto& chapter : book.chapters) {
            // The book title is repeated before the number, so chapter 3 reads as title and 3 even
            // away from its book heading.
            out += "### " + titles.bible_book_title(book.book) + " " + std::to_string(chapter.place.chapter()) + "\n\n";
            place_markdown(out, chapter);
        }
    }
    return out;
}

// Neither set is modified. The changes must be applied in the order returned and never ask for a
// removal, so records found only in current remain. Each incoming record is counted exactly once,
// and added plus updated equals the number of changes. A null count is allowed.
std::vector<Change> merge_changes(const Annotations& current, const Annotations& incoming, MergeCount* count)
{
    MergeCount counted;
    std::vector<Change> changes;
    // The merged set as it grows, so that two incoming records that are the same one merge too.
    Annotations merged = current;
    const auto take = [&](Change change, bool added) {
        // Must come before the move, which leaves change without its content.
        apply_change(merged, change);
        changes.push_back(std::move(change));
        ++(added ? counted.added : counted.updated);
    };

    for (const auto& [id, h] : incoming.highlights) {
        const Highlight* here = nullptr;
        // The id decides first; only when it is unknown are all highlights scanned for the same
        // passage under another id.
        if (auto it = merged.highlights.find(id); it != merged.highlights.end())
            here = &it->second;
        else
            for (const auto& [other_id, other] : merged.highlights)
                if (same_highlight(other, h)) {
                    here = &other;
                    break;
                }
        if (!here) {
            take(h, true);
        } else if (h.updated > here->updated) {
            // The newer content goes under the id already here, so it replaces that record instead
            // of adding a second one. If the local record A was created at 5 and updated at 10,
            // and the incoming B at 3 and 12, the result is A with B's content, created at 3 and
            // updated at 12.
            Highlight newer = h;
            newer.id = here->id;
            newer.created = std::min(h.created, here->created);
            take(std::move(newer), false);
        } else {
            // Equal times count as unchanged too, so importing the same export again yields no
            // changes.
            ++counted.unchanged;
        }
    }
    for (const auto& [place, n] : incoming.day_notes) {
        auto it = merged.day_notes.find(place);
        if (it == merged.day_notes.end())
            take(n, true);
        else if (n.updated > it->second.updated && n.text != it->second.text)
            take(n, false);
        else
            ++counted.unchanged;
    }
    for (const auto& [id, bookmark] : incoming.bookmarks) {
        const Bookmark& b = bookmark; // a lambda may not name a structured binding (clang)
        // A bookmark is never updated: the same id, or the same place and spot under another id,
        // leaves the existing one as it is.
        const bool known = merged.bookmarks.contains(id) ||
                           std::any_of(merged.bookmarks.begin(), merged.bookmarks.end(), [&](const auto& entry) {
                               return entry.second.place == b.place && entry.second.spot == b.spot;
                           });
        if (known)
            ++counted.unchanged;
        else
            take(b, true);
    }
    if (incoming.last_read) {
        if (!merged.last_read)
            take(*incoming.last_read, true);
        else if (incoming.last_read->updated > merged.last_read->updated)
            take(*incoming.last_read, false);
        else
            ++counted.unchanged;
    }
    for (const auto& [place, d] : incoming.days_read) {
        // The date already recorded stays, whether the incoming one is earlier or later.
        if (merged.days_read.contains(place))
            ++counted.unchanged;
        else
            take(d, true);
    }
    if (count)
        *count = counted;
    return changes;
}

} // namespace orv::app::notes
