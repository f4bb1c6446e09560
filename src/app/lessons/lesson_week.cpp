#include "app/lessons/lesson_week.h"

#include <array>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

namespace orv::app::lessons {

namespace {

using namespace std::chrono;

// Month names folded to lower-case ASCII, as fold() leaves them.
constexpr std::array<std::string_view, 12> month_names{"janeiro", "fevereiro", "marco",    "abril",
                                                       "maio",    "junho",     "julho",    "agosto",
                                                       "setembro", "outubro",  "novembro", "dezembro"};

// Lower-case, with the accented letters of Portuguese month names made plain ("Março" → "marco").
std::string fold(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC3 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            // ç Ç → c
            if (next == 0xA7 || next == 0x87) {
                out += 'c';
                ++i;
                continue;
            }
        }
        out += static_cast<char>(std::tolower(c));
    }
    return out;
}

// The words of a line: runs of letters or of digits; everything else separates them.
std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    auto kind = [](unsigned char c) { return std::isdigit(c) ? 1 : (std::isalpha(c) || c >= 0x80) ? 2 : 0; };
    int current = 0;
    for (unsigned char c : text) {
        const int k = kind(c);
        if (k != current && !word.empty()) {
            words.push_back(word);
            word.clear();
        }
        current = k;
        if (k != 0)
            word += static_cast<char>(c);
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

std::optional<unsigned> month_of(std::string_view word)
{
    for (std::size_t i = 0; i < month_names.size(); ++i)
        if (word == month_names[i])
            return static_cast<unsigned>(i + 1);
    return std::nullopt;
}

std::optional<unsigned> day_number(const std::string& word)
{
    if (word.empty() || word.size() > 2 || !std::isdigit(static_cast<unsigned char>(word[0])))
        return std::nullopt;
    const unsigned d = static_cast<unsigned>(std::stoi(word));
    if (d < 1 || d > 31)
        return std::nullopt;
    return d;
}

// A day and month with no year.
struct MonthDay {
    unsigned month = 0;
    unsigned day = 0;
};

// "4 a 10 de abril", "28 de março a 3 de abril", "Sábado, 4 de abril": the first and last day.
std::optional<std::pair<MonthDay, MonthDay>> range_of(std::string_view line)
{
    const std::vector<std::string> words = words_of(fold(line));
    // Day numbers and months in the order written, each day taking the next month named.
    std::vector<MonthDay> days;
    std::size_t waiting = 0; // days still without a month
    for (const std::string& word : words) {
        if (auto d = day_number(word)) {
            days.push_back({0, *d});
            ++waiting;
        } else if (auto m = month_of(word)) {
            for (std::size_t i = days.size() - waiting; i < days.size(); ++i)
                days[i].month = *m;
            waiting = 0;
        } else if (std::isdigit(static_cast<unsigned char>(word[0]))) {
            return std::nullopt; // a number that is no day: a year or anything else
        }
    }
    if (waiting != 0 || days.empty() || days.size() > 2)
        return std::nullopt;
    return std::pair{days.front(), days.back()};
}

std::optional<sys_days> date_in(int y, MonthDay md)
{
    const year_month_day date{year{y}, month{md.month}, day{md.day}};
    if (!date.ok())
        return std::nullopt;
    return sys_days{date};
}

} // namespace

std::optional<bool> week_holds(std::string_view line, const platform::time::LocalDate& today)
{
    const auto range = range_of(line);
    if (!range)
        return std::nullopt;
    const year_month_day today_date{year{today.year}, month{today.month}, day{today.day}};
    if (!today_date.ok())
        return std::nullopt;
    const sys_days now{today_date};
    const auto [first, last] = *range;
    // A range whose first month comes after its last crosses into the next year.
    const int crossing = first.month > last.month || (first.month == last.month && first.day > last.day) ? 1 : 0;
    std::optional<bool> answer;
    days nearest = days::max();
    for (int y = today.year - 1; y <= today.year + 1; ++y) {
        const auto begin = date_in(y, first);
        const auto end = date_in(y + crossing, last);
        if (!begin || !end)
            continue;
        const days distance = now < *begin ? *begin - now : now > *end ? now - *end : days{0};
        if (distance < nearest) {
            nearest = distance;
            answer = distance == days{0};
        }
    }
    return answer;
}

bool is_current_week(std::string_view week_line, std::string_view first_day, std::string_view seventh_day,
                     const platform::time::LocalDate& today)
{
    if (auto holds = week_holds(week_line, today))
        return *holds;
    if (!week_holds(first_day, today) || !week_holds(seventh_day, today))
        return false;
    // Each day's line names one date; joined, they name the week from the first to the seventh.
    const std::string joined = std::string(first_day) + " a " + std::string(seventh_day);
    return week_holds(joined, today).value_or(false);
}

} // namespace orv::app::lessons
