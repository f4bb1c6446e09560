#pragma once

#include "app/notes/place.h"
#include "engine/text_selection.h"
#include "platform/time/time.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv::app::notes {

using platform::time::Timestamp;

// The highlight colours; their names are what the file and the exported documents store, and
// each theme gives every one a shade that reads on its background.
enum class Colour { Amarelo, Verde, Azul, Rosa };
inline constexpr std::array<Colour, 4> colours{Colour::Amarelo, Colour::Verde, Colour::Azul, Colour::Rosa};
std::string_view colour_name(Colour colour);
std::optional<Colour> colour_named(std::string_view name);

// A marked stretch of a place's plain text. The byte range is where it was when last anchored;
// the quote and the text around it let it follow the text when an editor changes it (see
// anchor.h). A highlight whose text could not be found any more is kept, flagged `orphaned`, and
// listed as "texto alterado".
struct Highlight {
    std::string id; // a random UUID (version 4), lower-case
    Place place;
    engine::TextRange range;
    std::string quote;
    std::string prefix; // up to context_characters characters before the quote
    std::string suffix; // and after it
    Colour colour = Colour::Amarelo;
    std::string note;   // may be empty
    Timestamp created;
    Timestamp updated;
    bool orphaned = false;

    bool operator==(const Highlight&) const = default;
};

inline constexpr std::size_t context_characters = 32;

// The free note of a lesson day ("Minhas anotações"), one per place.
struct DayNote {
    Place place;
    std::string text;
    Timestamp updated;

    bool operator==(const DayNote&) const = default;
};

// A point in a place's text: a verse number, a byte offset in the plain text, or a scroll offset
// (logical pixels from the top of the text view).
struct Spot {
    enum class Kind { Verse, TextOffset, ScrollOffset };
    Kind kind = Kind::TextOffset;
    std::int64_t value = 0;

    bool operator==(const Spot&) const = default;
};
std::string_view spot_kind_name(Spot::Kind kind);
std::optional<Spot::Kind> spot_kind_named(std::string_view name);

struct Bookmark {
    std::string id;
    Place place;
    Spot spot; // a verse or a text offset
    Timestamp created;

    bool operator==(const Bookmark&) const = default;
};

// Where the reader was last: the place and how far in, for opening there again.
struct LastRead {
    Place place;
    Spot spot;
    Timestamp updated;

    bool operator==(const LastRead&) const = default;
};

// A lesson day (or chapter) the reader finished, and when.
struct DayRead {
    Place place;
    Timestamp when;

    bool operator==(const DayRead&) const = default;
};

// Everything the reader wrote and read, as the file holds it. Highlights and bookmarks are keyed
// by id, notes and days read by place.
struct Annotations {
    std::map<std::string, Highlight> highlights;
    std::map<Place, DayNote> day_notes;
    std::map<std::string, Bookmark> bookmarks;
    std::optional<LastRead> last_read;
    std::map<Place, DayRead> days_read;

    bool operator==(const Annotations&) const = default;
};

// One change to the annotations: a record put (added or replaced whole) or taken away. A store
// writes a batch of changes in one transaction.
struct RemoveHighlight {
    std::string id;
    bool operator==(const RemoveHighlight&) const = default;
};
struct RemoveBookmark {
    std::string id;
    bool operator==(const RemoveBookmark&) const = default;
};
struct RemoveDayRead {
    Place place;
    bool operator==(const RemoveDayRead&) const = default;
};
using Change = std::variant<Highlight, DayNote, Bookmark, LastRead, DayRead, RemoveHighlight, RemoveBookmark, RemoveDayRead>;

// Applies a change to a set in memory, as the store applies it to the file.
void apply_change(Annotations& annotations, const Change& change);

// A new random record id, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx". Any thread.
std::string new_record_id();
bool is_record_id(std::string_view text);

// A highlight of `range` (put on character boundaries) of `plain_text`, with its quote and
// context taken from the text, a new id and both times `now`.
Highlight make_highlight(const Place& place, std::string_view plain_text, engine::TextRange range, Colour colour,
                         Timestamp now);

// Timestamps as the file and the exported documents write them ("2024-03-30T03:00:00.123Z", exact to the nanosecond).
std::string timestamp_text(Timestamp t);
Result<Timestamp> timestamp_of(std::string_view text);

} // namespace orv::app::notes
