#pragma once

#include "app/notes/note_cards.h"
#include "app/state/services.h"
#include "engine/behaviour.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orv::engine {
class Label;
class InputField;
class Widget;
} // namespace orv::engine

namespace orv::app {

inline constexpr std::string_view scene_Notes = "Notes";

// "Minhas anotações": every highlight, bookmark and day note, under headings by book, lesson and
// day and then by Bible book and chapter, in pages of a pool of cards. A card opens its place;
// the bottom bar exports everything to Markdown or JSON in the data folder's "exportacoes" and
// merges a JSON document back in. The list is made again whenever the notes change.
class Notes_Screen final : public engine::Behaviour {
public:
    static constexpr int cards_per_page = 20;
    // Where the back key and "Voltar" go; the screen that opens this one sets it.
    inline static std::string Return_scene;
    // The last file exported to JSON in this process: what "Importar JSON" offers first.
    inline static std::filesystem::path Last_export;

    explicit Notes_Screen(Services& services);

    // Loads the screen at the end of the frame; back then returns to `from`.
    static void open(engine::Engine& engine, std::string_view from);

    void awake() override;
    void start() override;
    void update() override;

    void Notes_Back();
    void open_Nota(int slot);
    void Notes_Page(int step);
    void Export_Markdown();
    void Export_JSON();
    void Import_JSON();

    const std::vector<notes::NoteCard>& cards() const { return m_cards; }
    int page() const { return m_page; }
    int pages() const;
    // `<data folder>/exportacoes/anotacoes-AAAA-MM-DD.EXT`, dated by the device's today.
    std::filesystem::path export_file(std::string_view extension) const;

private:
    notes::Titles titles() const;
    void rebuild();
    void show_page();
    void set_status(std::string text);
    // A file of the data folder as a path from it ("exportacoes/…"); any other whole.
    std::string shown_path(const std::filesystem::path& file) const;

    Services& m_services;
    std::vector<notes::NoteCard> m_cards;
    int m_page = 0;
    std::uint64_t m_shown_revision = 0;
    bool m_built = false;
    bool m_back_was_up = false;

    struct Slot {
        engine::Widget* root = nullptr;
        engine::Label* group = nullptr;
        engine::Label* subgroup = nullptr;
        engine::Label* text = nullptr;
        engine::Label* detail = nullptr;
    };
    std::array<Slot, cards_per_page + 1> m_slots{};
    engine::Widget* m_empty = nullptr;
    engine::Widget* m_pager = nullptr;
    engine::Label* m_page_label = nullptr;
    engine::Label* m_status = nullptr;
    engine::InputField* m_import_path = nullptr;
};

} // namespace orv::app
