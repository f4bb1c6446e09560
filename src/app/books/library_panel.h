#pragma once

#include "app/state/services.h"
#include "engine/behaviour.h"
#include "engine/signal.h"

#include <array>
#include <optional>
#include <vector>

namespace orv::engine {
class Label;
class Widget;
} // namespace orv::engine

namespace orv::app {

namespace library {
struct KeptBook;
}

// The library on the book screen ("Biblioteca_Panel"): the "Na biblioteca" mark on the cards of
// kept books, and the "Biblioteca" panel listing the kept books with the space each uses and the
// total, "Atualizar todos" while some copy has an update, and "Remover" for a book's files after a
// confirmation (the notes stay). Draws again only when the library says it changed.
class Biblioteca_Panel final : public engine::Behaviour {
public:
    static constexpr int cards = 16;
    static constexpr int rows = 16;

    explicit Biblioteca_Panel(Services& services) : m_services(services) {}

    void awake() override;
    void start() override;
    void update() override;
    void on_destroy() override;

    void open_Biblioteca();
    void close_Biblioteca();
    // The row's "Remover": asks first; the confirmation's "Remover" removes.
    void ask_remove(int row);
    void remove_confirmed();
    void cancel_remove();
    void update_all();

private:
    void refresh();

    Services& m_services;
    std::array<engine::Widget*, cards + 1> m_marks{};
    std::array<engine::Widget*, rows + 1> m_rows{};
    std::array<engine::Label*, rows + 1> m_row_texts{};
    engine::Widget* m_panel = nullptr;
    engine::Label* m_total = nullptr;
    engine::Label* m_problem = nullptr;
    engine::Widget* m_update = nullptr;
    engine::Widget* m_confirm = nullptr;
    engine::Label* m_confirm_text = nullptr;
    // The books the rows show, in order, and the one a confirmation is about.
    std::vector<long long> m_listed;
    std::optional<long long> m_removing;
    engine::Signal<>::ListenerId m_listener = 0;
    bool m_dirty = true;
    // The book numbers the cards showed at the last drawing: the catalogue fills them in after
    // the screen has started, and a card's mark follows its book.
    std::array<long long, cards + 1> m_card_books{};
};

} // namespace orv::app
