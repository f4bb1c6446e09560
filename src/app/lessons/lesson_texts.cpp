/*
 * Pure helpers behind the lesson screen: headings and labels, percentages, clock readings, PDF
 * names and addresses, and the record written for an unavailable lesson. They take what they need
 * as arguments and keep no state. Readings are plain wall-clock values without a zone, so the
 * caller has to know whether one was made as local time or as UTC.
 */
#include "app/lessons/lesson_texts.h"

#include "app/cloud/schema.h"
#include "platform/config/config.h"
#include "platform/time/time.h"

#include <cmath>
#include <string_view>

namespace orv::app::lessons {

// Absent texts count as empty. Title "A paz" gives "<b>A paz</b>", a line break and the quarter;
// in Bible mode the quarter stands alone, without markup.
std::string header_markup(bool bible_mode, const std::optional<std::string>& title,
                          const std::optional<std::string>& quarter)
{
    if (bible_mode)
        return quarter.value_or("");
    std::string out = "<b>";
    out += title.value_or("");
    out += "</b>\n";
    out += quarter.value_or("");
    return out;
}

std::string format_panel_heading(long long lesson, const std::optional<std::string>& title)
{
    std::string out = "Lição " + std::to_string(lesson);
    if (!title || title->empty())
        return out;
    // Editors often start a title with its own number ("Lição 7: A paz"); it is not said twice.
    if (title->starts_with(out)) {
        const std::string_view rest = std::string_view(*title).substr(out.size());
        // The next character must end the number. For lesson 1 the title "Lição 12: A paz" also
        // starts with "Lição 1", but the rest begins with "2", so the heading is still put in
        // front. The empty test comes first because front() needs a character.
        if (rest.empty() || rest.front() == ':' || rest.front() == ' ' || rest.front() == '-')
            return *title;
    }
    return out + ": " + *title;
}

std::string update_notice_description(bool bible_mode, const platform::Config& config)
{
    return "Baixar no nosso site " + (bible_mode ? config.bible_site_display_text : config.site_display_text);
}

const std::string& update_link(bool bible_mode, const platform::Config& config)
{
    // Returns a reference into the config, so it is valid just as long as that config is.
    return bible_mode ? config.bible_update_link_url : config.share_link_url;
}

int simulated_percentage(double bar_value)
{
    // Truncated, not rounded: 99.9 stays 99, so 100 isn't reported before the full time has
    // passed.
    return static_cast<int>(std::trunc(bar_value / simulated_seconds * 100.0));
}

int download_percentage(std::uint64_t received, std::uint64_t total)
{
    // A server that announces no size (or an empty object) would otherwise divide by zero.
    if (total == 0)
        return 0;
    // Converted to double first, as integer division would give 0 until the end. 999 of 1000 bytes
    // gives 99.
    return static_cast<int>(std::trunc(static_cast<double>(received) / static_cast<double>(total) * 100.0));
}

DotFrame dotted_text(std::string_view text1, std::string_view text2, std::string_view text3, long long s)
{
    if (s < 0 || s > 5)
        return {std::string(text3), false};
    const std::string dots(static_cast<std::size_t>(s), '.');
    // With s = 2, "Baixando" and "Lição 7" become "Baixando.." and "Lição 7.." on two lines. At 5
    // the caller is told to restart its timer.
    return {std::string(text1) + dots + "\n" + std::string(text2) + dots, s == 5};
}

ClockReading local_reading(platform::Instant instant, std::chrono::seconds offset)
{
    using namespace std::chrono;
    // Ticks of 100 ns overflow some 29,000 years from 1970, which a file time read from disk may
    // pass; an instant outside the years 0001 to 9999 is read as the nearer end of them.
    const platform::Instant kept = platform::time::to_instant(platform::time::from_instant(instant));
    // 12:00 UTC with an offset of minus three hours becomes the reading 09:00.
    return ClockReading(duration_cast<ReadingTicks>(kept.time_since_epoch() + offset));
}

ClockReading utc_reading(std::int64_t ms_since_epoch)
{
    // Clamped like local_reading, for the same reason.
    const std::int64_t kept = platform::time::to_milliseconds(platform::time::from_milliseconds(ms_since_epoch));
    return ClockReading(std::chrono::duration_cast<ReadingTicks>(std::chrono::milliseconds(kept)));
}

std::string format_reading(ClockReading reading)
{
    using namespace std::chrono;
    // This marker value has a fixed text and skips the conversion below.
    if (reading == earliest_reading)
        return "0001-01-01 00:00:00.0000000";
    // A reading has no zone: its wall clock is written as it stands, as if it were UTC.
    constexpr platform::time::TextForm reading_form{' ', 7, platform::time::Zone::None};
    // Rounding down keeps the fraction from going negative before 1970: half a second before the
    // epoch is second -1 plus 0.5.
    const auto whole = floor<seconds>(reading);
    // A tick is 100 ns, so multiplying by 100 gives nanoseconds: 5,000,000 ticks are 500,000,000
    // ns.
    const platform::time::Timestamp wall{whole.time_since_epoch().count(),
                                         static_cast<std::int32_t>((reading - whole).count() * 100)};
    auto text = platform::time::format(wall, reading_form);
    // A formatting failure comes back as its error text, so a log line is still written.
    return text ? std::move(text).value() : text.error();
}

std::string pdf_file_name(long long book, long long lesson)
{
    // The book is part of the name because copies from different books share one folder.
    return "livro" + std::to_string(book) + "_licao" + std::to_string(lesson) + ".pdf";
}

std::string pdf_object_path(long long book, long long lesson)
{
    // pdf_public_address spells this same path with encoded slashes; the two must change together.
    return "orvessa/livro" + std::to_string(book) + "/licao_pdf/licao" + std::to_string(lesson) + ".pdf";
}

std::string pdf_public_address(std::string_view host, std::string_view bucket, std::string_view token,
                               long long book, long long lesson)
{
    // The slashes inside the object's name are written %2F so that the name stays one segment of
    // the address. The arguments are inserted as they are, without escaping.
    return "https://" + std::string(host) + "/v0/b/" + std::string(bucket) + "/o/orvessa%2Flivro" +
           std::to_string(book) + "%2Flicao_pdf%2Flicao" + std::to_string(lesson) + ".pdf?alt=media&token=" +
           std::string(token);
}

std::string without_token(std::string_view address)
{
    constexpr std::string_view key = "token=";
    std::string out(address);
    const auto at = out.find(key);
    if (at == std::string::npos)
        return out;
    const auto value = at + key.size();
    const auto end = out.find('&', value);
    // The value runs to the next "&" or to the end of the text, so "token=abc&x=1" becomes
    // "token=hidden&x=1". Just the first "token=" is replaced.
    out.replace(value, end == std::string::npos ? std::string::npos : end - value, "hidden");
    return out;
}

platform::docs::Map unavailable_days_record(long long lesson_number)
{
    const std::string unavailable_text =
        "Desculpe! Não foi possível Baixar esta Lição porque encontra-se indisponível, Estamos a trabalhar para "
        "resolver este problema! \nCertifique-se que estas conectado a internet e tente novamente.";
    const std::string unavailable_title = "Desculpe! Lição indisponível";
    const std::string lesson_date = "Lição " + std::to_string(lesson_number);

    platform::docs::Map fields;
    // Writes the three fields of one day; called for days 1 to 8, it fills 24 fields.
    auto day = [&](int k, std::string date, std::string text, std::string title) {
        fields[schema::day_record_field(k, "dates")] = std::move(date);
        fields[schema::day_record_field(k, "lesson_body")] = std::move(text);
        fields[schema::day_record_field(k, "title")] = std::move(title);
    };
    day(1, "Sábado à tarde", unavailable_text, unavailable_title);
    // Days 2 to 6 share the same texts; 1, 7 and 8 have wording of their own.
    for (int k = 2; k <= 6; ++k)
        day(k, lesson_date, unavailable_text, unavailable_title);
    day(7, lesson_date, unavailable_text, "Estudo Adicional");
    day(8, "Carta Missionária", "Estamos a preparar este Testemunho! \nPor favor volte mais tarde, obrigado...",
        "Estamos em manutenção");
    return fields;
}

} // namespace orv::app::lessons
