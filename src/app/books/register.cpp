/*
 * Hands the registrar a factory for each of the two book screen controllers, both built on the
 * shared services.
 */
#include "app/books/book_list.h"
#include "app/books/library_panel.h"
#include "app/screens.h"

namespace orv::app {

void register_book_screens(const ScreenRegistrar& add)
{
    add("Book_List", [](Services& services) { return std::make_unique<Book_List>(services); });
    add("Biblioteca_Panel", [](Services& services) { return std::make_unique<Biblioteca_Panel>(services); });
}

} // namespace orv::app
