/*
 * Opens a reading through two chained store requests, first the book's document and then the
 * lesson's, and touches the app state only once both have answered. A failure on the way therefore
 * leaves the earlier selection as it was and loads no scene. On success the second callback fills
 * the book list, lesson list and reader groups together, then asks the engine for the reader's
 * scene.
 */
#include "app/lessons/open_reading.h"

#include "app/cloud/schema.h"
#include "app/screens/scene_names.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "platform/docstore/document_store.h"

#include <memory>

namespace orv::app::lessons {

namespace docs = platform::docs;

namespace {

// A field's text, or none when it is missing or null (as the lists read them).
Text text_of(const docs::Map& fields, std::string_view name, bool book_field)
{
    // The first matching entry decides, even when its value is null. Book fields are matched
    // through the schema's own test, lesson fields by exact name.
    for (const auto& [stored, value] : fields)
        if (book_field ? schema::is_book_field(stored, name) : stored == name)
            return value.is_null() ? Text() : Text(docs::to_text(value));
    return Text();
}

} // namespace

void open_reading(Services& services, engine::Engine& engine, ReadingPlace place,
                  std::function<void(const std::string& problem)> failed)
{
    // Shared because both nested callbacks hold it; it logs the problem even when the caller
    // passed no handler.
    auto report = std::make_shared<std::function<void(const std::string&)>>(
        [failed = std::move(failed)](const std::string& problem) {
            engine::log().warning("cannot open the reading: " + problem);
            if (failed)
                failed(problem);
        });
    // The services and the engine are captured by reference, so both must outlive the two
    // requests; the place is copied.
    services.docs.get(schema::book_document(place.book), [&services, &engine, place, report](
                                                             Result<docs::DocumentSnapshot> book) {
        if (!book.ok())
            return (*report)(book.error());
        services.docs.get(schema::lesson_document(place.book, place.lesson), [&services, &engine, place, report,
                                                                             book_fields = book->fields](
                                                                                Result<docs::DocumentSnapshot> lesson) {
            if (!lesson.ok())
                return (*report)(lesson.error());
            // A request can succeed and still find no document, so this is tested apart from the
            // error above.
            if (!lesson->exists)
                return (*report)("a lição " + std::to_string(place.lesson) + " não está no livro");
            AppState& state = services.state;
            const Text title = text_of(book_fields, schema::book_titulo, true);
            const Text quarter = text_of(book_fields, schema::book_trimestre, true);
            state.Book_List.selected_id_livro = place.book;
            state.Book_List.selected_titulo_do_livro = title;
            state.Book_List.selected_trimestre_do_livro = quarter;
            LessonsListState& list = state.Lessons_List_scripts;
            list.selected_id_livro = place.book;
            list.selected_titulo_do_livro = title;
            list.selected_trimestre_do_livro = quarter;
            list.selected_Lesson = place.lesson;
            // Days count from 1, and each of the eight is overwritten even when its field is
            // missing, so no text of a previously opened lesson stays behind.
            for (int day = 1; day <= 8; ++day) {
                const auto& fields = schema::lesson_day_fields[static_cast<std::size_t>(day)];
                list.days.dates[day] = text_of(lesson->fields, fields.dates, false);
                list.days.titles[day] = text_of(lesson->fields, fields.title, false);
                list.days.bodies[day] = text_of(lesson->fields, fields.body, false);
            }
            state.Lesson_Body_Content.open_day = place.day;
            // Assigned even when there is no position, which clears one left by an earlier
            // opening.
            state.Lesson_Body_Content.open_scroll = place.scroll;
            engine.load_scene(std::string(scene_Lesson_Body_Contents));
        });
    });
}

} // namespace orv::app::lessons
