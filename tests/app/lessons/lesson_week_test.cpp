#include "app/lessons/lesson_week.h"

#include <gtest/gtest.h>

#include <optional>

using namespace orv::app::lessons;
using orv::platform::time::LocalDate;

namespace {

LocalDate on(int y, unsigned m, unsigned d) { return LocalDate{y, m, d, {}}; }

} // namespace

TEST(LessonWeek, HoldsTodayFromTheFirstToTheLastDayOfItsLine)
{
    struct Case {
        const char* line;
        LocalDate today;
        std::optional<bool> holds;
    };
    const Case cases[] = {
        {"30 de março a 5 de abril", on(2024, 3, 29), false},
        {"30 de março a 5 de abril", on(2024, 3, 30), true},
        {"30 de março a 5 de abril", on(2024, 4, 2), true},
        {"30 de março a 5 de abril", on(2024, 4, 5), true},
        {"30 de março a 5 de abril", on(2024, 4, 6), false},
        {"6 a 12 de abril", on(2024, 4, 6), true},
        {"6 a 12 de abril", on(2024, 4, 12), true},
        {"6 a 12 de abril", on(2024, 4, 13), false},
        {"6 a 12 de abril", on(2024, 4, 5), false},
        // Capitals and the month written without its cedilla read the same.
        {"30 de MARÇO a 5 de Abril", on(2024, 4, 1), true},
        {"30 de marco a 5 de abril", on(2024, 4, 1), true},
        // A week across the new year, seen from either side of it.
        {"28 de dezembro a 3 de janeiro", on(2024, 12, 31), true},
        {"28 de dezembro a 3 de janeiro", on(2025, 1, 3), true},
        {"28 de dezembro a 3 de janeiro", on(2025, 1, 4), false},
        {"28 de dezembro a 3 de janeiro", on(2024, 12, 27), false},
        // A leap day only exists in some years.
        {"24 de fevereiro a 1 de março", on(2024, 2, 29), true},
        // A day's own date is a range of that day.
        {"Sábado, 30 de março", on(2024, 3, 30), true},
        {"Sábado, 30 de março", on(2024, 3, 31), false},
        // What is no date.
        {"", on(2024, 4, 2), std::nullopt},
        {"Por favor, verifique sua conexão e tente de novo!", on(2024, 4, 2), std::nullopt},
        {"6 a 12", on(2024, 4, 2), std::nullopt},
        {"6 a 12 de abril de 2024", on(2024, 4, 8), std::nullopt},
        {"32 de abril", on(2024, 4, 2), std::nullopt},
        {"1, 2 e 3 de abril", on(2024, 4, 2), std::nullopt},
        {"31 de abril", on(2024, 4, 2), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(week_holds(c.line, c.today), c.holds)
            << c.line << " on " << c.today.year << "-" << c.today.month << "-" << c.today.day;
}

TEST(LessonWeek, FallsBackOnTheDatesOfTheFirstAndSeventhDays)
{
    const LocalDate tuesday = on(2024, 4, 2);
    EXPECT_TRUE(is_current_week("30 de março a 5 de abril", "", "", tuesday));
    EXPECT_FALSE(is_current_week("6 a 12 de abril", "Sábado, 30 de março", "Sexta, 5 de abril", tuesday));
    // The week line says nothing readable: the days say.
    EXPECT_TRUE(is_current_week("Semana especial", "Sábado, 30 de março", "Sexta, 5 de abril", tuesday));
    EXPECT_FALSE(is_current_week("Semana especial", "Sábado, 6 de abril", "Sexta, 12 de abril", tuesday));
    EXPECT_FALSE(is_current_week("Erro ", "Erro ", "Erro ", tuesday));
}
