#include "app/books/book_list.h"
#include "app/screens.h"

namespace orv::app {

void register_book_screens(const ScreenRegistrar& add)
{
    add("Book_List", [](Services& services) { return std::make_unique<Book_List>(services); });
}

} // namespace orv::app
