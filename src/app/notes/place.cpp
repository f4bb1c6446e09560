/*
 * Turns a place into its text key and back. Writing picks a prefix by kind and joins the numbers
 * with slashes; reading picks the branch by the same prefix, splits the rest into numbers, and
 * checks their count and then their ranges before building a place. Both directions share the
 * prefix constants, and keys already stored depend on them.
 */
#include "app/notes/place.h"

#include <charconv>
#include <optional>
#include <vector>

namespace orv::app::notes {

namespace {

constexpr std::string_view lesson_prefix = "licao:";
constexpr std::string_view bible_prefix = "biblia:";

// The numbers between the slashes, each a plain decimal without sign or spaces.
std::optional<std::vector<std::int64_t>> numbers_of(std::string_view text)
{
    std::vector<std::int64_t> numbers;
    while (true) {
        const auto slash = text.find('/');
        // With no slash left, substr takes the whole rest: "3/7/2" yields 3, 7 and 2, while "3/7/"
        // ends in an empty part and is refused.
        const auto part = text.substr(0, slash);
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Emptiness is tested first because front() needs a character. The end test refuses "7x",
        // ec refuses numbers too large for 64 bits, and the sign test is needed because from_chars
        // accepts "-0".
        if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || part.front() == '-')
            return std::nullopt;
        numbers.push_back(value);
        if (slash == std::string_view::npos)
            return numbers;
        text.remove_prefix(slash + 1);
    }
}

} // namespace

std::string Place::key() const
{
    if (kind == Kind::LessonDay)
        return std::string(lesson_prefix) + std::to_string(book) + "/" + std::to_string(number) + "/" +
               std::to_string(day);
    return std::string(bible_prefix) + std::to_string(book) + "/" + std::to_string(number);
}

Result<Place> parse_place_key(std::string_view key)
{
    const auto refuse = [&](std::string_view why) {
        return make_error("invalid place '" + std::string(key) + "': " + std::string(why));
    };
    if (key.starts_with(lesson_prefix)) {
        const auto numbers = numbers_of(key.substr(lesson_prefix.size()));
        // The count must be checked before n[2] is read.
        if (!numbers || numbers->size() != 3)
            return refuse("expected licao:BOOK/LESSON/DAY");
        const auto& n = *numbers;
        if (n[0] < 1 || n[1] < 1)
            return refuse("book and lesson start at 1");
        // Checked as 64-bit, so the narrowing to int below cannot change the day.
        if (n[2] < first_day || n[2] > last_day)
            return refuse("the day is from 1 to 8");
        return Place::lesson_day(n[0], n[1], static_cast<int>(n[2]));
    }
    if (key.starts_with(bible_prefix)) {
        const auto numbers = numbers_of(key.substr(bible_prefix.size()));
        if (!numbers || numbers->size() != 2)
            return refuse("expected biblia:BOOK/CHAPTER");
        const auto& n = *numbers;
        if (n[0] < 1 || n[0] > bible_books)
            return refuse("the Bible book is from 1 to 66");
        // The upper bound also keeps the chapter within int for the cast below.
        if (n[1] < 1 || n[1] > 1000)
            return refuse("the chapter starts at 1");
        return Place::bible_chapter(static_cast<int>(n[0]), static_cast<int>(n[1]));
    }
    return refuse("expected licao: or biblia:");
}

} // namespace orv::app::notes
