/*
 * Gives annotation records their stored names, ids and timestamps, applies changes to the set in
 * memory, and builds new highlights from a selected range. Colours and spot kinds convert through
 * tables indexed by enum value, so table and enum order must agree. make_highlight draws its id
 * from new_record_id, and apply_change files highlights and bookmarks under their ids but day
 * notes and read days under their place.
 */
#include "app/notes/records.h"

#include "engine/utf8.h"

#include <algorithm>
#include <random>

namespace orv::app::notes {

namespace {

// Position is meaning here: reordering a table changes which value each name stands for.
constexpr std::array<std::string_view, 4> colour_names{"amarelo", "verde", "azul", "rosa"};
constexpr std::array<std::string_view, 3> spot_kind_names{"versiculo", "posicao", "rolagem"};

} // namespace

std::string_view colour_name(Colour colour) { return colour_names[static_cast<std::size_t>(colour)]; }

// The match is exact: "verde" is found at index 1 and returns colours[1], while "Verde" gives
// nullopt. The colours array must follow the same order as the names.
std::optional<Colour> colour_named(std::string_view name)
{
    for (std::size_t i = 0; i < colour_names.size(); ++i)
        if (colour_names[i] == name)
            return colours[i];
    return std::nullopt;
}

std::string_view spot_kind_name(Spot::Kind kind) { return spot_kind_names[static_cast<std::size_t>(kind)]; }

std::optional<Spot::Kind> spot_kind_named(std::string_view name)
{
    for (std::size_t i = 0; i < spot_kind_names.size(); ++i)
        if (spot_kind_names[i] == name)
            return static_cast<Spot::Kind>(i);
    return std::nullopt;
}

void apply_change(Annotations& annotations, const Change& change)
{
    // std::visit needs a call for each alternative of Change, so a new kind of change will not
    // compile until it is handled here.
    struct Visitor {
        Annotations& a;
        // Replaces the whole record under that id without comparing dates; deciding which one is
        // newer is up to the caller. Applying the same change twice leaves the same set.
        void operator()(const Highlight& h) { a.highlights.insert_or_assign(h.id, h); }
        void operator()(const DayNote& n) { a.day_notes.insert_or_assign(n.place, n); }
        void operator()(const Bookmark& b) { a.bookmarks.insert_or_assign(b.id, b); }
        void operator()(const LastRead& r) { a.last_read = r; }
        void operator()(const DayRead& d) { a.days_read.insert_or_assign(d.place, d); }
        // Erasing an id that is not there does nothing.
        void operator()(const RemoveHighlight& r) { a.highlights.erase(r.id); }
        void operator()(const RemoveBookmark& r) { a.bookmarks.erase(r.id); }
        void operator()(const RemoveDayRead& r) { a.days_read.erase(r.place); }
    };
    std::visit(Visitor{annotations}, change);
}

std::string new_record_id()
{
    // Seeded once per thread from the system's entropy; the ids only need to be unique, not
    // secret.
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::array<unsigned char, 16> bytes{};
    // Two 64-bit words fill the 16 bytes, lowest byte first.
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const auto word = generator();
        for (std::size_t b = 0; b < 8; ++b)
            bytes[i + b] = static_cast<unsigned char>(word >> (8 * b));
    }
    // Only the marked bits are overwritten: 0xb7 in byte 6 becomes 0x47, and 0xd2 in byte 8
    // becomes 0x92.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80); // the RFC 4122 variant
    constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
        // all, with hyphens at the text positions is_record_id tests.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += digits[bytes[i] >> 4];
        id += digits[bytes[i] & 0x0f];
    }
    return id;
}

// Checks shape only: lowercase hex and hyphens in place. Uppercase digits are refused, and the
// version and variant digits are not examined.
bool is_record_id(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

Highlight make_highlight(const Place& place, std::string_view plain_text, engine::TextRange range, Colour colour,
                         Timestamp now)
{
    // A selection dragged backwards arrives with begin after end, so the ends are ordered first.
    // Both are then moved to character boundaries, because the offsets count bytes and a cut
    // inside a character would leave broken UTF-8 in the quote.
    const std::size_t begin = engine::floor_boundary(plain_text, std::min(range.begin, range.end));
    const std::size_t end = engine::floor_boundary(plain_text, std::max(range.begin, range.end));
    std::size_t before = begin;
    // Steps back by whole characters and stops at the start of the text, so a highlight near the
    // beginning gets a shorter prefix, or an empty one at offset 0. The suffix works the same way
    // towards the end.
    for (std::size_t i = 0; i < context_characters && before > 0; ++i)
        before = engine::previous_boundary(plain_text, before);
    std::size_t after = end;
    for (std::size_t i = 0; i < context_characters && after < plain_text.size(); ++i)
        after = engine::next_boundary(plain_text, after);

    Highlight h;
    h.id = new_record_id();
    h.place = place;
    h.range = {begin, end};
    h.quote = std::string(plain_text.substr(begin, end - begin));
    h.prefix = std::string(plain_text.substr(before, begin - before));
    h.suffix = std::string(plain_text.substr(end, after - end));
    h.colour = colour;
    h.created = now;
    h.updated = now;
    return h;
}

std::string timestamp_text(Timestamp t)
{
    auto text = platform::time::format(t, platform::time::utc_shortest);
    // Only an instant outside the years 1 to 9999 fails, which no clock of the device gives.
    return text ? std::move(text).value() : std::string("1970-01-01T00:00:00.000Z");
}

Result<Timestamp> timestamp_of(std::string_view text)
{
    TRY_ASSIGN(zoned, platform::time::parse_rfc3339(text));
    // The written offset is dropped and the instant kept: 09:00 at -03:00 and 12:00Z give the same
    // timestamp.
    return zoned.utc;
}

} // namespace orv::app::notes
