#pragma once

#include "app/notes/listing.h"
#include "app/notes/records.h"

#include <string>
#include <string_view>
#include <vector>

namespace orv::app::notes {

// The exported forms of the annotations, and the merge of an imported document. Pure functions;
// any thread.

// The JSON document of everything: {"format": "orvessa-annotations", "version": 1, "exported": …,
// "highlights": […], "day_notes": […], "bookmarks": […], "last_read": {…} or null,
// "days_read": […]}, records in a stable order, so that two exports of the same set are equal.
std::string to_json_document(const Annotations& annotations, Timestamp exported);
inline constexpr int json_document_version = 1;

// Reads a document written by to_json_document (by this version or an older one). Everything is
// checked before anything is returned: a malformed document fails with a text naming where it is
// wrong ("/highlights/2/colour: unknown colour 'roxo'").
Result<Annotations> from_json_document(std::string_view text);

// Markdown for reading or printing: a heading per study book, lesson and day and per Bible book
// and chapter; each highlight as a "> " quote with its note under it (and "texto alterado" when
// its text is gone), bookmarks, then the day's own note.
std::string to_markdown(const Annotations& annotations, const Titles& titles = {});

// What a merge did.
struct MergeCount {
    std::size_t added = 0;
    std::size_t updated = 0;
    std::size_t unchanged = 0;
};

// The changes that merge `incoming` into `current` without duplicates:
//   - a highlight or bookmark with an id already here: the newer one (by `updated`; bookmarks
//     never change) is kept;
//   - one with another id but the same place, quote and range (bookmarks: place and spot) is the
//     same record: it is merged into the one here, under this one's id;
//   - a day note: the newer text wins; the last place read: the newer one; days read: the union.
// `count` (when given) says how many incoming records were added, replaced one or changed nothing.
std::vector<Change> merge_changes(const Annotations& current, const Annotations& incoming, MergeCount* count = nullptr);

} // namespace orv::app::notes
