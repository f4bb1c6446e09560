/*
 * Mirrors the state of the book library in the lesson list's bar and row labels, and turns the
 * bar's buttons into requests to that library. awake() has to find the widgets before start()
 * subscribes refresh() to the library's change signal and draws for the first time. update() then
 * waits for what the first-opening decision needs, and on_destroy() ends the subscription. The
 * selected book's id in the screen's group is read afresh at each use, so no copy of it is kept
 * here.
 */
#include "app/lessons/library_rows.h"

#include "app/library/book_library.h"
#include "app/lessons/lesson_texts.h"
#include "app/lessons/lessons_list.h"
#include "engine/widgets.h"

#include <string>
#include <vector>

namespace orv::app {

namespace {

std::string text_or_empty(const Text& text) { return text.value_or(""); }

// The order of the tests picks the text: a library problem hides any progress, and a running
// download comes before the counts, so 3 of 13 lessons reads as downloading while it runs and as
// partly kept once it stops.
std::string bar_text(const library::BookLibrary& books, long long book)
{
    if (!books.problem().empty())
        return books.problem();
    const library::BookProgress p = books.progress(book);
    const std::string lessons =
        std::to_string(p.lessons_done) + " de " + std::to_string(p.lessons_total) + " lições";
    if (p.running)
        return "A baixar o livro: " + lessons + " · " + library::format_bytes(p.received) + " de " +
               library::format_bytes(p.total);
    // Without the test for a positive total, a book with no counted lessons (0 of 0) would read as
    // complete.
    if (p.lessons_total > 0 && p.lessons_done == p.lessons_total)
        return "Livro na biblioteca: " + lessons + " · " + library::format_bytes(p.total);
    if (p.lessons_done > 0)
        return "Na biblioteca: " + lessons;
    return "Guarde o livro para ler sem conexão";
}

} // namespace

LibraryRows::~LibraryRows() { on_destroy(); }

library::BookLibrary* LibraryRows::library() const { return m_screen.services().library; }

void LibraryRows::awake()
{
    m_progress = &m_screen.widget<engine::Label>("Library_progress_txt");
    m_keep = &m_screen.widget<engine::Widget>("Keep_book_btn");
    m_cancel = &m_screen.widget<engine::Widget>("Cancel_keep_book_btn");
    for (int n = 1; n <= rows; ++n)
        m_rows[static_cast<std::size_t>(n)] = &m_screen.widget<engine::Label>("Lesson" + std::to_string(n) + "_Library_txt");
}

void LibraryRows::start()
{
    m_first_opening_checked = false;
    // Zero means not subscribed, so a repeated start() does not add a second listener.
    if (auto* books = library(); books && m_listener == 0)
        m_listener = books->changed.add_listener(m_screen.guard([this] { refresh(); }));
    if (auto* books = library())
        books->check_updates(m_screen.group().selected_id_livro);
    refresh();
}

void LibraryRows::on_destroy()
{
    if (m_listener != 0)
        if (auto* books = library())
            books->changed.remove_listener(m_listener);
    // Back to zero, so the destructor's own call to on_destroy() finds nothing left to remove.
    m_listener = 0;
}

void LibraryRows::update()
{
    auto* books = library();
    if (m_first_opening_checked || !books || !books->loaded())
        return;
    const long long book = m_screen.group().selected_id_livro;
    if (books->knows_book(book)) {
        m_first_opening_checked = true;
        return;
    }
    const int current = m_screen.current_week_lesson();
    // Leaves the flag unset: the lessons may not have arrived yet, so the next frame asks again.
    if (current == 0)
        return;
    m_first_opening_checked = true;
    const LessonsListState& g = m_screen.group();
    books->keep_lesson(book, text_or_empty(g.selected_titulo_do_livro),
                       {current, text_or_empty(g.Lesson_img_link_array.at(static_cast<std::size_t>(current)))});
}

void LibraryRows::keep_book()
{
    auto* books = library();
    if (!books)
        return;
    const LessonsListState& g = m_screen.group();
    std::vector<library::LessonItem> lessons;
    // Slots without a stored lesson are skipped but numbers are kept: if only 1 and 3 are filled,
    // the list holds lessons 1 and 3, not 1 and 2.
    for (int n = 1; n <= rows; ++n)
        if (m_screen.holds_lesson(n))
            lessons.push_back({n, text_or_empty(g.Lesson_img_link_array.at(static_cast<std::size_t>(n)))});
    if (lessons.empty())
        return;
    books->keep_book(g.selected_id_livro, text_or_empty(g.selected_titulo_do_livro), std::move(lessons));
}

void LibraryRows::cancel()
{
    if (auto* books = library())
        books->cancel(m_screen.group().selected_id_livro);
}

void LibraryRows::refresh()
{
    auto* books = library();
    if (!books || !m_progress)
        return;
    const long long book = m_screen.group().selected_id_livro;
    m_progress->set_text(bar_text(*books, book));
    const bool running = books->progress(book).running;
    m_keep->set_active(!running);
    m_cancel->set_active(running);
    for (int n = 1; n <= rows; ++n) {
        const std::string text = library::row_text(books->lesson_status(book, n));
        engine::Label* row = m_rows[static_cast<std::size_t>(n)];
        row->set_text(text);
        // A lesson with no text to show has its label hidden.
        row->set_active(!text.empty());
    }
}

} // namespace orv::app
