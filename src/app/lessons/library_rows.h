#pragma once

#include "engine/signal.h"

#include <array>
#include <cstdint>

namespace orv::engine {
class Label;
class Widget;
} // namespace orv::engine

namespace orv::app {

class Lessons_List_scripts;

namespace library {
class BookLibrary;
}

// What the lesson list shows of the library: the "Baixar livro" bar with the whole book's
// progress, and each row's own state under its description. Redrawn when the library says it
// changed, not every frame. The first time a book is opened its current week's lesson is kept
// without being asked, as soon as the list knows which lesson that is.
class LibraryRows {
public:
    static constexpr int rows = 14;

    explicit LibraryRows(Lessons_List_scripts& screen) : m_screen(screen) {}
    LibraryRows(const LibraryRows&) = delete;
    LibraryRows& operator=(const LibraryRows&) = delete;
    ~LibraryRows();

    // The screen's awake(): looks up the widgets and binds the bar's buttons.
    void awake();
    // The screen's start(), once the book is chosen.
    void start();
    // Every frame: only the first opening's keeping waits here for the lessons to arrive.
    void update();
    void on_destroy();

    // The bar's buttons.
    void keep_book();
    void cancel();
    // Writes the bar and the rows from the library.
    void refresh();

private:
    library::BookLibrary* library() const;

    Lessons_List_scripts& m_screen;
    engine::Label* m_progress = nullptr;
    engine::Widget* m_keep = nullptr;
    engine::Widget* m_cancel = nullptr;
    std::array<engine::Label*, rows + 1> m_rows{};
    engine::Signal<>::ListenerId m_listener = 0;
    bool m_first_opening_checked = false;
};

} // namespace orv::app
