/*
 * Turns book, lesson and day numbers into the names, paths and queries of the document store. The
 * paths are layered: a lesson document is reached through its book's lesson collection, and that
 * through the book document, so a change to a book's document name carries through to its lessons.
 * No state is kept between calls.
 */
#include "app/cloud/schema.h"

#include "platform/docstore/value.h"

namespace orv::app::schema {

namespace docs = platform::docs;

std::string day_record_field(int day, std::string_view kind)
{
    // Day 3 with kind "title" gives "Day3_title"; neither argument is checked.
    return "Day" + std::to_string(day) + "_" + std::string(kind);
}

std::string book_document_id(long long book_id) { return "livro" + std::to_string(book_id); }
std::string lesson_document_id(long long lesson_number) { return "licao" + std::to_string(lesson_number); }

docs::CollectionPath books() { return docs::collection(books_collection); }

docs::DocumentPath book_document(long long book_id) { return books().doc(book_document_id(book_id)); }

docs::CollectionPath lessons_of_book(long long book_id)
{
    return book_document(book_id).collection("licao_do_livro" + std::to_string(book_id));
}

docs::DocumentPath lesson_document(long long book_id, long long lesson_number)
{
    // Book 4, lesson 7 gives orvessa/livro4/licao_do_livro4/licao7.
    return lessons_of_book(book_id).doc(lesson_document_id(lesson_number));
}

docs::DocumentPath settings_document() { return docs::collection(settings_collection).doc(settings_document_id); }

docs::DocumentPath day_content_record(long long lesson_number)
{
    return docs::collection("licao_da_orvessa")
        .doc("livros")
        .collection("lesson_list")
        .doc("Lesson" + std::to_string(lesson_number))
        .collection("days_of_week")
        .doc("week");
}

docs::Query books_query(const platform::Clock& clock)
{
    using namespace std::chrono;
    // 2000-01-01 00:00 as a wall-clock reading in the device's zone, turned into an instant with
    // the zone's offset at that moment.
    const platform::Instant lower = platform::instant_of_wall_clock(clock, sys_days{year{2000} / January / 1});
    // Descending order decides what the limit cuts off: the oldest books go, the newest stay.
    return docs::Query(books())
        .where_greater_than(std::string(book_data_para_publicar), docs::Value(platform::time::from_instant(lower)))
        .order_by(std::string(book_data_para_publicar), docs::Direction::Descending)
        .limit_to(books_limit);
}

docs::Query lessons_query(long long book_id)
{
    return docs::Query(lessons_of_book(book_id)).order_by(std::string(lesson_id_licao), docs::Direction::Ascending);
}

docs::DocumentPath sample_lesson_document(long long book, long long lesson)
{
    return docs::collection("portugues")
        .doc("Book" + std::to_string(book))
        .collection("lesson_list")
        .doc("Lesson" + std::to_string(lesson));
}

docs::CollectionPath sample_users() { return docs::collection("users"); }

std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(blanks);
    // Without this exit a blank text would reach substr with npos, which throws.
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    // For " titulo " first is 1 and last is 6, so six characters remain. The result points into
    // the caller's text and must not outlive it.
    return text.substr(first, last - first + 1);
}

std::string_view trimmed_field_name(std::string_view name) { return trim(name); }

// Just the stored name is trimmed; a wanted name that itself has outer blanks can't match.
bool is_book_field(std::string_view stored_name, std::string_view wanted) { return trim(stored_name) == wanted; }

} // namespace orv::app::schema
