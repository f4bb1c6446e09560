#pragma once

#include "app/state/app_state.h"
#include "platform/device/clock.h"
#include "platform/docstore/snapshot.h"
#include "platform/docstore/value.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace orv::platform {
struct Config;
}

// The book screen's rules that do not need the screen itself: how a books snapshot fills the
// slots, how the settings document sets the published version, the version rule, the texts that
// depend on the edition and the values the catalogue seeding writes. The screen calls these with
// its own group and edition; tests and benchmarks call them directly.
namespace orv::app::catalogue {

// Fills the book slots from one books snapshot: logs every document's id and fields, clears the
// titles and descriptions of slots 2 to 16 (never slot 1), then lets the i-th document fill slot i
// for i up to 16. After each document `after_document` (when given) runs with the slot number,
// and the slot's category markup is appended to its description. A document past the 16th is
// only logged.
//
// Throws std::invalid_argument when an "id_livro" value is not a decimal integer: the slots
// filled before it keep their new values, the rest keep what they held.
void apply_books_snapshot(BookListState& group, const platform::docs::QuerySnapshot& snapshot,
                          const std::function<void(int slot)>& after_document = {});

// Forgets the titles and descriptions of slots 2 to 16; slot 1 and the other arrays stay.
void clear_book_texts(BookListState& group);

// What a book slot's title and description read until a books snapshot fills it.
inline constexpr std::string_view offline_title = "Sem conexão com a internet";
inline constexpr std::string_view offline_description = "Por favor, verifique sua conexão e tente de novo!";

// Whether some slot shows a book a snapshot delivered, rather than the placeholder or nothing.
bool shows_books(const BookListState& group);

// Takes the published version and the donation address from one snapshot of the settings
// document, logging the document and its fields. A missing document changes nothing. A field of
// an unexpected type is used in its text form and a warning names it.
void apply_settings_snapshot(BookListState& group, const platform::docs::DocumentSnapshot& snapshot);

// An update is due whenever the published version differs from the running one, newer or older.
inline bool update_due(std::string_view cloud_version, std::string_view local_version)
{
    return cloud_version != local_version;
}

// What a book slot's title and description read while an update is due.
inline constexpr std::string_view update_notice_title = "ATUALIZAÇÃO OBRIGATÓRIA!";

// The texts and addresses that differ between the lesson edition and the Bible edition. The
// screens pass `is_Bible_mode`; tests pass both values.
std::string heading_text(bool bible_mode, const platform::Config& config);
std::string back_button_text(bool bible_mode);
std::string update_notice_description(bool bible_mode, const platform::Config& config);
const std::string& update_link(bool bible_mode, const platform::Config& config);
inline bool shows_bible_start_panel(bool bible_mode) { return bible_mode; }

// Parses the decimal text of an integer (an optional sign and digits, nothing else). Throws
// std::invalid_argument naming the text otherwise, and std::out_of_range when it does not fit.
long long parse_decimal(std::string_view text);

// 1 January 2000 00:00 on the device's wall clock, the date before every real book.
inline constexpr std::chrono::sys_seconds catalogue_epoch_wall{std::chrono::sys_days{
    std::chrono::year{2000} / std::chrono::January / 1}};

// A wall-clock reading (given as if it were UTC) read in the clock's zone, as a timestamp. The
// books query's lower bound is computed the same way, so the seeded books sit exactly on it.
platform::docs::Timestamp wall_time_as_timestamp(const platform::Clock& clock, std::chrono::sys_seconds wall);

// The fields the seeding writes for book N and for lesson M of book N.
platform::docs::Map seeded_book_fields(int book, const std::string& cover_url, platform::docs::Timestamp publication);
platform::docs::Map seeded_lesson_fields(int book, int lesson, const std::string& cover_url);

// "2024-03-30T00:00:00-03:00": an instant on the wall clock of a zone `offset` seconds east of
// UTC, for the opening's debug lines. An instant that has no such text (outside the years 0001 to
// 9999) reads as the error that says so.
std::string format_local_time(platform::Instant instant, std::chrono::seconds offset);

} // namespace orv::app::catalogue
