/*
 * Keeps the library marks and the kept-books panel in step with the book library. Changes arrive
 * as a dirty flag: the library's signal, closing the panel or a changed card number sets it, and
 * update() then calls refresh(), which redraws everything from the library's current state. Button
 * handlers that change what is shown call refresh() directly. The row order from the last drawing
 * is held in m_listed, which is how a row number from a button becomes a book number.
 */
#include "app/books/library_panel.h"

#include "app/library/book_library.h"
#include "engine/widgets.h"

#include <algorithm>
#include <string>

namespace orv::app {

namespace {

// A kept book with an empty title falls back to its number, so book 12 reads "Livro 12".
std::string book_name(const library::KeptBook& book)
{
    return book.title.empty() ? "Livro " + std::to_string(book.book) : book.title;
}

// Only a count of 1 takes the singular: 1 gives "1 lição", while 0 and 2 give "0 lições" and "2
// lições".
std::string lessons_word(int count) { return std::to_string(count) + (count == 1 ? " lição" : " lições"); }

} // namespace

void Biblioteca_Panel::awake()
{
    // Widget names count from 1, so the arrays have one extra element and index 0 stays null;
    // loops over them must start at 1.
    for (int n = 1; n <= cards; ++n)
        m_marks[static_cast<std::size_t>(n)] = &widget<engine::Widget>("livro" + std::to_string(n) + "_Biblioteca_txt");
    for (int n = 1; n <= rows; ++n) {
        const std::string row = "Biblioteca_livro" + std::to_string(n);
        m_rows[static_cast<std::size_t>(n)] = &widget<engine::Widget>(row + "_obj");
        m_row_texts[static_cast<std::size_t>(n)] = &widget<engine::Label>(row + "_txt");
    }
    m_panel = &widget<engine::Widget>("Biblioteca_Panel");
    m_total = &widget<engine::Label>("Biblioteca_total_txt");
    m_problem = &widget<engine::Label>("Biblioteca_problema_txt");
    m_update = &widget<engine::Widget>("Biblioteca_atualizar_btn");
    m_confirm = &widget<engine::Widget>("Biblioteca_Confirmar_obj");
    m_confirm_text = &widget<engine::Label>("Biblioteca_Confirmar_txt");

    bind("open_Biblioteca", [this](const engine::EventArg&) { open_Biblioteca(); });
    bind("close_Biblioteca", [this](const engine::EventArg&) { close_Biblioteca(); });
    // An event without an integer argument is ignored, since there is no row to ask about.
    bind("ask_remove_Biblioteca", [this](const engine::EventArg& arg) {
        if (arg.is_int())
            ask_remove(static_cast<int>(arg.as_int()));
    });
    bind("remove_Biblioteca", [this](const engine::EventArg&) { remove_confirmed(); });
    bind("cancel_remove_Biblioteca", [this](const engine::EventArg&) { cancel_remove(); });
    bind("update_Biblioteca", [this](const engine::EventArg&) { update_all(); });
    set_process(true);
}

void Biblioteca_Panel::start()
{
    // The listener only raises the flag, so several changes between two frames cost one redraw.
    if (m_services.library)
        m_listener = m_services.library->changed.add_listener(guard([this] { m_dirty = true; }));
    // Forces a first drawing even without a library, which hides the marks.
    m_dirty = true;
}

void Biblioteca_Panel::on_destroy()
{
    // An id of 0 means nothing was registered, as when start() found no library.
    if (m_listener != 0 && m_services.library)
        m_services.library->changed.remove_listener(m_listener);
    m_listener = 0;
}

void Biblioteca_Panel::update()
{
    const auto& ids = m_services.state.Book_List.id_livro;
    // Compares from index 1 because slot 0 belongs to no card. A catalogue that fills in late is
    // noticed here, without any signal from the library.
    if (!std::equal(m_card_books.begin() + 1, m_card_books.end(), ids.begin() + 1))
        m_dirty = true;
    if (m_dirty)
        refresh();
}

void Biblioteca_Panel::open_Biblioteca()
{
    // Drops a question left over from before, so the panel opens without a confirmation showing.
    m_removing.reset();
    m_panel->set_active(true);
    // What the storage holds now decides which copies have an update; the answers redraw.
    if (auto* books = m_services.library)
        for (const auto& book : books->kept_books())
            books->check_updates(book.book);
    refresh();
}

void Biblioteca_Panel::close_Biblioteca()
{
    m_removing.reset();
    m_panel->set_active(false);
    m_dirty = true;
}

void Biblioteca_Panel::ask_remove(int row)
{
    // Rows count from 1 and m_listed from 0: with three books listed, row 3 picks m_listed[2] and
    // row 4 is ignored.
    if (row < 1 || row > static_cast<int>(m_listed.size()))
        return;
    // Remembers the book number and not the row, because a redraw before the answer may move the
    // book to another row.
    m_removing = m_listed[static_cast<std::size_t>(row - 1)];
    refresh();
}

void Biblioteca_Panel::remove_confirmed()
{
    if (m_removing && m_services.library)
        m_services.library->remove_book(*m_removing);
    m_removing.reset();
    refresh();
}

void Biblioteca_Panel::cancel_remove()
{
    m_removing.reset();
    refresh();
}

void Biblioteca_Panel::update_all()
{
    if (m_services.library)
        m_services.library->update_all();
}

void Biblioteca_Panel::refresh()
{
    // Cleared before drawing, so a change signalled from here on asks for another redraw.
    m_dirty = false;
    const library::BookLibrary* books = m_services.library;
    const auto& ids = m_services.state.Book_List.id_livro;
    for (int n = 1; n <= cards; ++n) {
        const std::size_t i = static_cast<std::size_t>(n);
        // Records the number drawn for this card; update() compares against it, and without this
        // it would redraw every frame.
        m_card_books[i] = ids[i];
        m_marks[i]->set_active(books && books->is_kept(ids[i]));
    }
    if (!books)
        return;

    const auto kept = books->kept_books();
    m_listed.clear();
    bool any_update = false;
    for (int n = 1; n <= rows; ++n) {
        const std::size_t i = static_cast<std::size_t>(n);
        // With three kept books, rows 1 to 3 show kept[0] to kept[2] and rows 4 to 16 are hidden.
        const bool shown = i <= kept.size();
        m_rows[i]->set_active(shown);
        if (!shown)
            continue;
        const library::KeptBook& book = kept[i - 1];
        m_listed.push_back(book.book);
        any_update = any_update || book.update_available;
        m_row_texts[i]->set_text(book_name(book) + "\n" + lessons_word(book.lessons) + " · " +
                                 library::format_bytes(book.bytes) +
                                 (book.update_available ? " · Atualização disponível" : ""));
    }
    m_total->set_text(kept.empty() ? "Nenhum livro guardado no dispositivo."
                                   : "Total: " + library::format_bytes(books->total_bytes()));
    m_problem->set_text(books->problem());
    m_problem->set_active(!books->problem().empty());
    m_update->set_active(any_update);

    std::string confirming;
    if (m_removing)
        for (const auto& book : kept)
            if (book.book == *m_removing)
                confirming = "Remover os arquivos de «" + book_name(book) +
                             "» deste dispositivo? As suas anotações não serão apagadas.";
    // The text stays empty when nothing is being asked or the book is no longer kept, so a pending
    // question about a vanished book is dropped and its confirmation hidden.
    if (confirming.empty())
        m_removing.reset();
    m_confirm_text->set_text(confirming);
    m_confirm->set_active(!confirming.empty());
}

} // namespace orv::app
