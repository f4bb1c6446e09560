#pragma once

#include "app/bible/bible_navigation.h"
#include "app/bible/database_bible.h"

#include <array>
#include <string>
#include <vector>

namespace orv::engine {
class Dropdown;
}

namespace Kestrum {

// The book and chapter chooser: one dropdown per book, captioned with the book's name, whose
// options are the book's chapters ("Gênesis 1", "Gênesis 2" …). It fills itself once, in the
// frame after it starts, with 67 queries (the names, then the chapters of each book); with the
// database still missing it shows the placeholders until it is opened again. Choosing a chapter
// records the choice for the chapter view and opens it; the back key returns to the screen the
// chooser was opened from.
class Capitulos_Biblico final : public Database_Bible {
public:
    // The choice, kept for the life of the process and read by the chapter view when it starts.
    inline static int Selected_Book_index = -1;
    inline static std::string Selected_Book_name;
    // The option index picked in the book's dropdown (0 is the caption), or -1 for a book number
    // without a dropdown.
    inline static int Selected_Chapter = 0;
    // The scene the back key returns to.
    inline static std::string Return_scene;

    explicit Capitulos_Biblico(orv::app::Services& services);

    void awake() override;
    void start() override;
    void update() override;

    orv::engine::Routine Load_Bible();
    void Get_Book_chapters();
    void add_Books_to_Dropdown();
    // Records the choice of book `Book_id` (1 to 66) and of the option picked in its dropdown.
    // Opens nothing. A number without a name in All_Books throws once the index is recorded.
    void Read_Book(int Book_id);
    // Read_Book, then the chapter view.
    void open_Bible_Chapter(int Book_id);
    void open_Bible_URL();
    void Close_Bible();

    // Book[k] (k = 1 to 66): the option texts of book k's chapters; entry 0 is never used.
    std::array<std::vector<std::string>, total_books + 1> Book;
    // Book_Dropdown[k]: dropdown "Book<k>_Dropdown" of the scene; entry 0 is never used.
    std::array<orv::engine::Dropdown*, total_books + 1> Book_Dropdown{};

private:
    // The back key leaves only on a press that began on this screen, so a press that closed the
    // chapter view does not close the chooser too.
    bool m_back_was_up = false;
};

} // namespace Kestrum
