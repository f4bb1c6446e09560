/*
 * Shows the annotation cards a page at a time in a fixed pool of widget slots, and starts exports
 * and imports through the annotation service. awake() finds the widgets and binds the events, so
 * it must run before start(), which fills the import field and builds the first list. After that,
 * update() compares the service's revision with the one last shown and rebuilds when they differ.
 * Paging and opening a card work on the cards already built, using the current page and a slot
 * number that starts at 1. Results of exports and imports come back through callbacks that write
 * the status line.
 */
#include "app/notes/notes_screen.h"

#include "app/bible/bible_navigation.h"
#include "app/bible/references.h"
#include "app/lessons/lesson_texts.h"
#include "app/lessons/open_reading.h"
#include "app/notes/annotation_service.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "platform/device/clock.h"

#include <cstdio>

namespace orv::app {

namespace {

// Pads to two digits: 3 gives "03" and 12 gives "12".
std::string two_digits(unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); }

} // namespace

Notes_Screen::Notes_Screen(Services& services) : m_services(services) {}

void Notes_Screen::open(engine::Engine& engine, std::string_view from)
{
    // Kept in a static because the screen that reads it belongs to the scene loaded next, not to
    // the caller.
    Return_scene = std::string(from);
    engine.load_scene(std::string(scene_Notes));
}

void Notes_Screen::awake()
{
    // Slots are numbered from 1 like the widget names, so element 0 of m_slots stays null and must
    // not be used.
    for (int n = 1; n <= cards_per_page; ++n) {
        const std::string row = "Nota" + std::to_string(n);
        Slot& slot = m_slots[static_cast<std::size_t>(n)];
        slot.root = &widget<engine::Widget>(row + "_obj");
        slot.group = &widget<engine::Label>(row + "_Grupo_txt");
        slot.subgroup = &widget<engine::Label>(row + "_Subgrupo_txt");
        slot.text = &widget<engine::Label>(row + "_Texto_txt");
        slot.detail = &widget<engine::Label>(row + "_Detalhe_txt");
    }
    m_empty = &widget<engine::Widget>("Notes_Empty_txt");
    m_pager = &widget<engine::Widget>("Notes_Pages_obj");
    m_page_label = &widget<engine::Label>("Notes_Page_txt");
    m_status = &widget<engine::Label>("Notes_Status_txt");
    m_import_path = &widget<engine::InputField>("Notes_Import_input");

    // Adapts a method without parameters to the event signature by dropping the argument.
    auto plain = [this](const char* name, void (Notes_Screen::*fn)()) {
        bind(name, [this, fn](const engine::EventArg&) { (this->*fn)(); });
    };
    plain("Notes_Back", &Notes_Screen::Notes_Back);
    plain("Export_Markdown", &Notes_Screen::Export_Markdown);
    plain("Export_JSON", &Notes_Screen::Export_JSON);
    plain("Import_JSON", &Notes_Screen::Import_JSON);
    // The argument is the slot on the page, not the card's index; an event without an integer is
    // ignored.
    bind("open_Nota", [this](const engine::EventArg& arg) {
        if (arg.is_int())
            open_Nota(static_cast<int>(arg.as_int()));
    });
    bind("Notes_Page", [this](const engine::EventArg& arg) {
        if (arg.is_int())
            Notes_Page(static_cast<int>(arg.as_int()));
    });
    set_process(true);
}

void Notes_Screen::start()
{
    // Before any JSON export in this process, the field offers the name that an export made today
    // would have.
    m_import_path->set_text(shown_path(Last_export.empty() ? export_file("json") : Last_export));
    rebuild();
}

void Notes_Screen::update()
{
    const bool held = engine().input().back_key_held();
    // Acts only on a press seen after the key was up. m_back_was_up starts false, so a key still
    // held from the previous screen does not leave this one at once.
    if (held && m_back_was_up) {
        Notes_Back();
        return;
    }
    m_back_was_up = !held;
    // The notes are in memory: when they changed (an import, a load that finished) the list is
    // made again from them.
    if (m_services.notes && (!m_built || m_services.notes->revision() != m_shown_revision))
        rebuild();
}

void Notes_Screen::Notes_Back()
{
    const std::string to = Return_scene.empty() ? "Book_List" : Return_scene;
    engine().load_scene(to);
}

notes::Titles Notes_Screen::titles() const
{
    notes::Titles t;
    const AppState& state = m_services.state;
    // Book ids need not match slot numbers, so the slots are searched from 1. An empty result
    // makes Titles fall back to its default, such as "Livro 3".
    t.book = [&state](std::int64_t book) -> std::string {
        const BookListState& b = state.Book_List;
        for (int n = 1; n < BookListState::total_de_livros; ++n)
            if (b.id_livro[static_cast<std::size_t>(n)] == book && b.titulo_do_livro[static_cast<std::size_t>(n)])
                return "Livro " + std::to_string(book) + ": " + *b.titulo_do_livro[static_cast<std::size_t>(n)];
        return {};
    };
    t.lesson = [&state](std::int64_t book, std::int64_t lesson) -> std::string {
        // The lesson list keeps its slots in lesson order: slot n holds lesson n while the book's
        // list was the last one opened and its lessons arrived.
        const LessonsListState& l = state.Lessons_List_scripts;
        // Titles are held for one book only; any other book, or a lesson number outside the slots,
        // gets the default heading.
        if (l.selected_id_livro != book || lesson < 1 || lesson >= LessonsListState::total_Lesson)
            return {};
        const Text& title = l.Lesson_Title[static_cast<std::size_t>(lesson)];
        // The offline placeholder is not a title and would otherwise appear as the lesson's
        // heading.
        if (!title || title->empty() || *title == lessons::offline_title)
            return {};
        return *title;
    };
    t.bible_book = [](int book) -> std::string {
        const bible::Book* b = bible::book_by_id(book);
        return b ? std::string(b->name) : std::string();
    };
    return t;
}

void Notes_Screen::rebuild()
{
    m_built = true;
    if (!m_services.notes)
        return;
    // Read before the listing, so that a change counted after this point still differs from the
    // shown revision and brings another rebuild.
    m_shown_revision = m_services.notes->revision();
    m_cards = notes::note_cards(m_services.notes->listing(), titles());
    // Keeps the reader's page when the list shrinks, as far as it still exists: on page index 2
    // with 20 cards left, the index becomes 0. The inner max covers an empty list, where pages() -
    // 1 is -1.
    m_page = std::min(m_page, std::max(0, pages() - 1));
    show_page();
}

int Notes_Screen::pages() const
{
    // Rounds up: 41 cards give 60 / 20 = 3 pages, 40 give 2 and none give 0.
    return static_cast<int>((m_cards.size() + cards_per_page - 1) / cards_per_page);
}

void Notes_Screen::show_page()
{
    m_empty->set_active(m_cards.empty());
    const std::size_t first = static_cast<std::size_t>(m_page) * cards_per_page;
    const notes::NoteCard* before = nullptr;
    for (int n = 1; n <= cards_per_page; ++n) {
        Slot& slot = m_slots[static_cast<std::size_t>(n)];
        const std::size_t i = first + static_cast<std::size_t>(n - 1);
        // Slots past the last card are hidden, since they may still hold the text of an earlier
        // page.
        if (i >= m_cards.size()) {
            slot.root->set_active(false);
            continue;
        }
        const notes::NoteCard& card = m_cards[i];
        slot.root->set_active(true);
        // The headings that differ from the card above; every one on a page's first card.
        const bool new_group = !before || before->group != card.group;
        // The order of this test matters: before is null on the first card, but new_group is then
        // true and before is not read.
        const bool new_place = new_group || before->place != card.place;
        slot.group->set_active(new_group);
        slot.group->set_text(card.group);
        slot.subgroup->set_active(new_place);
        slot.subgroup->set_text(card.day.empty() ? card.subgroup : card.subgroup + " · " + card.day);
        slot.text->set_text(card.text);
        // Slots are reused, so marks left by a highlight must be cleared when a bookmark or day
        // note takes its place.
        if (card.mark_role.empty())
            slot.text->set_marks({});
        else
            // The quote, not its "> ", takes the highlight's colour.
            slot.text->set_marks({{2, card.text.size(), card.mark_role}});
        slot.detail->set_active(!card.detail.empty());
        slot.detail->set_text(card.detail);
        before = &card;
    }
    m_pager->set_active(pages() > 1);
    // An empty list has 0 pages but reads "Página 1 de 1"; the pager is hidden then anyway.
    m_page_label->set_text("Página " + std::to_string(m_page + 1) + " de " + std::to_string(std::max(1, pages())));
}

void Notes_Screen::Notes_Page(int step)
{
    const int next = m_page + step;
    // A step past either end is ignored rather than wrapped; with no cards, no step is accepted.
    if (next < 0 || next >= pages())
        return;
    m_page = next;
    show_page();
}

void Notes_Screen::open_Nota(int slot)
{
    // Page index 1 and slot 3 give card 22. A slot of 0 wraps this unsigned sum on page 0, so
    // nothing may index with it before the range test below.
    const std::size_t i = static_cast<std::size_t>(m_page) * cards_per_page + static_cast<std::size_t>(slot - 1);
    if (slot < 1 || slot > cards_per_page || i >= m_cards.size())
        return;
    const notes::NoteCard& card = m_cards[i];
    if (card.place.is_lesson_day()) {
        lessons::open_reading(m_services, engine(), {card.place.book, card.place.lesson(), card.place.day, {}},
                              guard([this](const std::string& problem) { set_status(problem); }));
        return;
    }
    bible::Reference ref;
    ref.book = static_cast<int>(card.place.book);
    ref.chapter = static_cast<int>(card.place.chapter());
    ref.end_chapter = ref.chapter;
    // A single verse is a range that starts and ends on itself; without one, the reference names
    // the whole chapter.
    if (card.verse > 0)
        ref.verses.push_back({card.verse, card.verse});
    Kestrum::open_Bible_at(engine(), ref, scene_Notes);
}

std::filesystem::path Notes_Screen::export_file(std::string_view extension) const
{
    // The date is the device's local one, and it is the only variable part: two exports on the
    // same day with the same extension get the same path.
    const platform::LocalDate today = platform::local_date(m_services.clock, m_services.clock.now());
    const std::string name = "anotacoes-" + std::to_string(today.year) + "-" + two_digits(today.month) + "-" +
                             two_digits(today.day) + "." + std::string(extension);
    return m_services.data_folder / "exportacoes" / name;
}

std::string Notes_Screen::shown_path(const std::filesystem::path& file) const
{
    // Compares the paths as text, without touching the disk. The result is empty when no relative
    // form exists and begins with ".." when the file lies outside the data folder; both cases show
    // the full path. Import_JSON joins a relative path back onto the same folder.
    const auto relative = file.lexically_relative(m_services.data_folder);
    if (!relative.empty() && *relative.begin() != "..")
        return relative.string();
    return file.string();
}

void Notes_Screen::set_status(std::string text) { m_status->set_text(text); }

void Notes_Screen::Export_Markdown()
{
    if (!m_services.notes)
        return;
    // Worked out once and captured, so the message names the requested file even if the date
    // changes meanwhile.
    const auto file = export_file("md");
    set_status("Exportando…");
    m_services.notes->export_markdown(file, titles(), guard([this, file](Status done) {
        if (done)
            set_status("Exportado para " + file.string());
        else
            set_status("Não foi possível exportar: " + done.error());
    }));
}

void Notes_Screen::Export_JSON()
{
    if (!m_services.notes)
        return;
    const auto file = export_file("json");
    set_status("Exportando…");
    m_services.notes->export_json(file, guard([this, file](Status done) {
        if (done) {
            // Set only on success, so a failed export does not replace the file offered for
            // import.
            Last_export = file;
            m_import_path->set_text(shown_path(file));
            set_status("Exportado para " + file.string());
        } else {
            set_status("Não foi possível exportar: " + done.error());
        }
    }));
}

void Notes_Screen::Import_JSON()
{
    if (!m_services.notes)
        return;
    std::filesystem::path file = m_import_path->text();
    // A path without a folder of its own is read in the data folder, as the field offers it.
    if (!file.empty() && file.is_relative())
        file = m_services.data_folder / file;
    if (file.empty()) {
        set_status("Escreva o caminho do arquivo JSON a importar.");
        return;
    }
    set_status("Importando…");
    m_services.notes->import_json(file, guard([this](Result<notes::AnnotationService::Imported> done) {
        if (!done) {
            set_status("Não foi possível importar: " + done.error());
            return;
        }
        const notes::MergeCount& c = done->count;
        // The import's result shows only as counts here; the cards follow when update() sees a new
        // revision.
        set_status("Importado: " + std::to_string(c.added) + " novas, " + std::to_string(c.updated) +
                   " atualizadas, " + std::to_string(c.unchanged) + " sem mudança.");
    }));
}

} // namespace orv::app
