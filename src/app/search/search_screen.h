#pragma once

#include "app/bible/references.h"
#include "app/search/search_index.h"
#include "app/state/services.h"
#include "engine/behaviour.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orv::engine {
class Button;
class InputField;
class Label;
class RichLabel;
class Widget;
} // namespace orv::engine

namespace orv::app::search {

// The search screen: a field whose every change asks the search service, and the answers in
// three groups (lessons, the Bible, the reader's notes), each a pool of result cards with a
// heading and a snippet whose matched words are in bold. A typed text that reads as a Bible
// reference ("jo 3 16") gets a card of its own above the groups. A card opens its place: a lesson
// at its day, the Bible at its chapter and verse, a note where it was written. Return opens the
// reference card, or else the first result; the back key returns to the scene the search was
// opened from (open_search in search_launcher.h).
//
// Searches run on the service's worker and answer on the main thread; an answer to a text the
// field no longer holds is dropped, so nothing here waits for the index.
class Search_Screen final : public engine::Behaviour {
public:
    static constexpr int results_per_group = 20;

    // The scene the back key returns to, set by open_search. A result opened from here (a verse,
    // whose chapter view comes back here) leaves it as it is.
    inline static std::string Return_scene;
    // What the field held when a result was opened, searched again when the screen comes back.
    inline static std::string Last_text;

    explicit Search_Screen(Services& services);

    void awake() override;
    void start() override;
    void update() override;
    bool on_key(const engine::KeyChord& key) override;

    // Handlers bound to the screen's controls.
    void Search_changed(const std::string& text);
    void open_Reference();
    void open_Lesson_Hit(int n);
    void open_Verse_Hit(int n);
    void open_Note_Hit(int n);
    void Back_from_Search();

    // Opens the reference card when it shows, else the first result of the first group that has
    // one; says whether there was anything to open.
    bool open_first();

    const Results& results() const { return m_results; }
    // The line under the field: the service's own state, then the count or "Nenhum resultado".
    std::string status_line() const;

private:
    struct Card {
        engine::Button* button = nullptr;
        engine::Label* heading = nullptr;
        engine::RichLabel* snippet = nullptr;
    };
    using Pool = std::array<Card, results_per_group + 1>; // slots 1..results_per_group

    void show(Results results);
    void refresh_status();
    void show_reference(const std::optional<bible::Reference>& reference);
    void fill_pool(Pool& pool, engine::Widget& group, std::size_t count,
                   const std::function<void(Card&, std::size_t)>& fill);
    std::string lesson_card_heading(const LessonHit& hit) const;
    std::string note_card_heading(const NoteHit& hit) const;
    void open_lesson(long long book, long long lesson, int day);
    void open_verse(bible::Reference reference);
    // Keeps the text to search again on return before a result leaves the screen.
    void leaving_for_a_result();

    Services& m_services;
    engine::InputField* m_field = nullptr;
    engine::Label* m_status = nullptr;
    engine::Button* m_reference_button = nullptr;
    engine::Label* m_reference_label = nullptr;
    engine::Widget* m_lessons_group = nullptr;
    engine::Widget* m_bible_group = nullptr;
    engine::Widget* m_notes_group = nullptr;
    Pool m_lesson_cards{}, m_verse_cards{}, m_note_cards{};

    std::string m_text;
    std::optional<bible::Reference> m_reference;
    Results m_results;
    // Bumped by every change of the text: an answer to an older one is not shown.
    std::uint64_t m_asked = 0;
    bool m_answered = false;
    std::string m_problem;
    bool m_back_was_up = false;
};

} // namespace orv::app::search
