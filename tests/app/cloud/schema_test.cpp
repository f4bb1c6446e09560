/*
 * Pins the document store paths built from book and lesson numbers, the query that lists books,
 * and the matching of book field names. The paths are compared as whole strings, since another
 * spelling would address a different document.
 */
#include "app/cloud/schema.h"
#include "platform/device/manual_clock.h"
#include "support/succeeded.h"

#include <gtest/gtest.h>

using namespace orv;
namespace schema = orv::app::schema;

TEST(CloudSchema, PathsFollowTheBookAndLessonNumbers)
{
    EXPECT_EQ(schema::lessons_of_book(3).text(), "orvessa/livro3/licao_do_livro3");
    // A negative book number is not rejected: its sign is printed like any digit, in both places
    // where the number appears.
    EXPECT_EQ(schema::lessons_of_book(-1).text(), "orvessa/livro-1/licao_do_livro-1");
    EXPECT_EQ(schema::lesson_document(12, 7).text(), "orvessa/livro12/licao_do_livro12/licao7");
    EXPECT_EQ(schema::settings_document().text(), "App_Settings/All_OS");
    EXPECT_EQ(schema::day_content_record(4).text(), "licao_da_orvessa/livros/lesson_list/Lesson4/days_of_week/week");
    EXPECT_EQ(schema::sample_lesson_document(2, 3).text(), "portugues/Book2/lesson_list/Lesson3");
    EXPECT_EQ(schema::day_record_field(8, "lesson_body"), "Day8_lesson_body");
}

TEST(CloudSchema, TheBooksQueryStartsAtTheLocalNewYear2000)
{
    struct Case {
        const char* now;
        // Local midnight of 2000-01-01 expressed in UTC. At -03:00 it falls at 03:00Z, so 10800
        // seconds are added; at +05:30 it falls at 18:30Z the day before, so 19800 are taken off.
        std::int64_t lower_bound_utc; // seconds since 1970
    };
    // 2000-01-01T00:00:00Z is 946684800.
    for (Case c : {Case{"2024-03-30T09:00:00-03:00", 946684800 + 3 * 3600}, Case{"2024-03-30T09:00:00Z", 946684800},
                   Case{"2024-03-30T09:00:00+05:30", 946684800 - 5 * 3600 - 1800}}) {
        platform::ManualClock clock([] { return 0.0; }, platform::Instant{});
        ASSERT_TRUE(test::succeeded(clock.set(c.now)));
        auto q = schema::books_query(clock);
        ASSERT_TRUE(q.filter.has_value());
        EXPECT_EQ(q.filter->field, "data_para_publicar");
        // A null pointer here means the value is not a timestamp, so the test stops before the
        // next line dereferences it.
        ASSERT_NE(q.filter->value.as_timestamp(), nullptr);
        EXPECT_EQ(q.filter->value.as_timestamp()->seconds, c.lower_bound_utc) << c.now;
        EXPECT_EQ(q.order->direction, platform::docs::Direction::Descending);
        EXPECT_EQ(q.limit, 17u);
    }
}

TEST(CloudSchema, BookFieldsAreMatchedTrimmedOthersExactly)
{
    EXPECT_TRUE(schema::is_book_field("  titulo \t", "titulo"));
    // Trimming removes outer whitespace but does not fold case.
    EXPECT_FALSE(schema::is_book_field("Titulo", "titulo"));
    EXPECT_EQ(schema::trim("  2.1.8\n"), "2.1.8");
    EXPECT_EQ(schema::trim("   "), "");
}
