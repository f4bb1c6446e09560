#pragma once

#include "platform/device/clock.h"
#include "platform/docstore/value.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {
struct Config;
}

namespace orv::app::lessons {

// What the lesson list shows in a slot until a lesson document fills it.
inline constexpr std::string_view offline_title = "Sem conexão com a internet";
inline constexpr std::string_view offline_description = "Por favor, verifique sua conexão e tente de novo!";
// What the day texts hold until a lesson is opened.
inline constexpr std::string_view offline_day_date = "Erro ";
inline constexpr std::string_view offline_day_body =
    "Por favor,  verifique sua conexão com a internet e tente de novo!!!! ";
inline constexpr std::string_view offline_day_title = "Sem conexão com a internet";

inline constexpr std::string_view update_notice_title = "ATUALIZAÇÃO OBRIGATÓRIA!";

// The edition-dependent choices of the lesson list. The edition is a build-time constant; taking
// it as a parameter lets one build check both editions.

// The heading: the book's title in bold over its quarter in the lesson edition, the quarter alone
// in the Bible edition. An absent value contributes nothing.
std::string header_markup(bool bible_mode, const std::optional<std::string>& title,
                          const std::optional<std::string>& quarter);
// What the format panel says under its title: "Lição 7: A paz", or "Lição 7" for a lesson whose
// title has not arrived (none or empty); a title that starts with "Lição 7" itself is said alone.
std::string format_panel_heading(long long lesson, const std::optional<std::string>& title);
// The second line of every row while an update is due.
std::string update_notice_description(bool bible_mode, const platform::Config& config);
// Where the update button leads.
const std::string& update_link(bool bible_mode, const platform::Config& config);
// The Bible edition greets its user with a panel of its own.
constexpr bool shows_bible_startup_panel(bool bible_mode) { return bible_mode; }

// The simulated progress bar runs over three seconds; the percentage divides by this constant,
// not by the bar's maximum.
inline constexpr double simulated_seconds = 3.0;
// value / 3 x 100, truncated toward zero.
int simulated_percentage(double bar_value);
// bytes / total x 100, truncated toward zero; 0 while the total is unknown or zero.
int download_percentage(std::uint64_t received, std::uint64_t total);

// One step of the animated two-line text: what it shows for the whole seconds `s` of its timer,
// and whether the timer restarts.
struct DotFrame {
    std::string text;
    bool restart = false;
};
DotFrame dotted_text(std::string_view text1, std::string_view text2, std::string_view text3, long long s);

// A clock reading without its zone, at 100-nanosecond resolution: the local copy's time is read on
// the device's wall clock, the stored object's time on the UTC clock, and the two readings are
// compared as they stand.
using ReadingTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using ClockReading = std::chrono::local_time<ReadingTicks>;

inline constexpr ClockReading earliest_reading = ClockReading::min();

// The wall-clock reading of `instant` in a zone `offset` east of UTC.
ClockReading local_reading(platform::Instant instant, std::chrono::seconds offset);
// The UTC reading of an update time in milliseconds since 1970.
ClockReading utc_reading(std::int64_t ms_since_epoch);
// "2024-03-30 09:00:00.0000000".
std::string format_reading(ClockReading reading);

// The local copy is opened when its wall-clock reading is not earlier than the object's update
// time read in UTC; equal readings count as fresh.
constexpr bool local_copy_is_fresh(ClockReading local, ClockReading online) { return local >= online; }

// The PDF edition of lesson M of book N.
std::string pdf_file_name(long long book, long long lesson);        // "livro3_licao7.pdf"
std::string pdf_object_path(long long book, long long lesson);      // "orvessa/livro3/licao_pdf/licao7.pdf"
// The address the iPhone opens directly.
std::string pdf_public_address(std::string_view host, std::string_view bucket, std::string_view token,
                               long long book, long long lesson);
// The same address with the download token blanked out, for log lines and device reports.
std::string without_token(std::string_view address);

// The 24 fields of the day-content record written for lesson M, announcing it as unavailable.
platform::docs::Map unavailable_days_record(long long lesson_number);

} // namespace orv::app::lessons
