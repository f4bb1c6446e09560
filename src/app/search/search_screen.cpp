/*
 * Turns the text in the field into a numbered request to the search service, keeps the answer to
 * the latest request in m_results and draws it into fixed pools of cards. Opening a card goes the
 * other way, from slot n back to entry n - 1 of m_results, so drawing and opening rely on the same
 * filtered lists. awake() has to find the widgets before start() or a handler uses them. Two
 * static strings, Return_scene and Last_text, outlive the screen object and carry the way back and
 * the searched text across scene changes.
 */
#include "app/search/search_screen.h"

#include "app/bible/bible_navigation.h"
#include "app/lessons/open_reading.h"
#include "app/notes/place.h"
#include "app/screens/catch_all.h"
#include "app/screens/scene_names.h"
#include "app/search/result_headings.h"
#include "app/search/search_launcher.h"
#include "app/search/search_service.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "platform/device/clock.h"

#include <stdexcept>
#include <utility>

namespace orv::app::search {

namespace {

// The codes the screen's handlers log their failures under ("Error 1: …").
constexpr ErrorCode search_error = "1";
constexpr ErrorCode open_error = "2";
constexpr ErrorCode frame_error = "3";

// Checks the type of the argument and leaves its range to the open_..._Hit methods, which compare
// it with the results held at that moment. The slot handlers call this inside their catch_all, so
// a bad argument is reported under open_error.
int slot_argument(const engine::EventArg& arg)
{
    if (!arg.is_int())
        throw std::invalid_argument("a result card expects its slot number, got '" + arg.to_string() + "'");
    return static_cast<int>(arg.as_int());
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Singular for exactly 1. status_line words a count of 0 itself, so "0 resultados" does not appear
// there.
std::string count_text(std::size_t count)
{
    return count == 1 ? std::string("1 resultado") : std::to_string(count) + " resultados";
}

// The card of a verse names it as a heading would ("João 3:16"); a book number outside the canon
// (a Bible file of its own making) keeps the name the file gave it.
std::string verse_heading(const VerseHit& hit)
{
    // A reference takes a first and last chapter and a list of verse ranges, so one verse is
    // written as ranges of one: chapter 3, verse 16 gives 3, 3, {{16, 16}}. open_Verse_Hit builds
    // the same shape.
    if (bible::book_by_id(static_cast<int>(hit.book)))
        return bible::describe({static_cast<int>(hit.book), hit.chapter, hit.chapter, {{hit.verse, hit.verse}}});
    return hit.book_name + " " + std::to_string(hit.chapter) + ":" + std::to_string(hit.verse);
}

} // namespace

Search_Screen::Search_Screen(Services& services) : m_services(services) {}

void Search_Screen::awake()
{
    m_field = &widget<engine::InputField>("Search_field");
    m_status = &widget<engine::Label>("Status_txt");
    m_reference_button = &widget<engine::Button>("Reference_btn");
    m_reference_label = &widget<engine::Label>("Reference_txt");
    m_lessons_group = &widget<engine::Widget>("Lessons_group_obj");
    m_bible_group = &widget<engine::Widget>("Bible_group_obj");
    m_notes_group = &widget<engine::Widget>("Notes_group_obj");
    // Finds a pool's widgets by name, counting from 1: "Lesson_Hit" with n = 1 looks for
    // Lesson_Hit1_btn, Lesson_Hit1_Title_txt and Lesson_Hit1_Snippet_txt. The scene must name its
    // cards this way up to results_per_group. Slot 0 of the pool stays null, so that slot numbers
    // equal the numbers in the names.
    auto cards = [this](Pool& pool, const std::string& prefix) {
        for (int n = 1; n <= results_per_group; ++n) {
            const std::string name = prefix + std::to_string(n);
            Card& card = pool[static_cast<std::size_t>(n)];
            card.button = &widget<engine::Button>(name + "_btn");
            card.heading = &widget<engine::Label>(name + "_Title_txt");
            card.snippet = &widget<engine::RichLabel>(name + "_Snippet_txt");
        }
    };
    cards(m_lesson_cards, "Lesson_Hit");
    cards(m_verse_cards, "Verse_Hit");
    cards(m_note_cards, "Note_Hit");

    // An event that carries no string falls back to what the field holds.
    bind("Search_changed", [this](const engine::EventArg& arg) {
        catch_all(search_error, [&] { Search_changed(arg.is_string() ? arg.as_string() : m_field->text()); });
    });
    bind("open_Reference", [this](const engine::EventArg&) { catch_all(open_error, [&] { open_Reference(); }); });
    // Wraps a method taking a slot number as a handler. fn is copied into the inner lambda because
    // it is a parameter that is gone by the time the event arrives.
    auto slot = [this](const char* name, void (Search_Screen::*fn)(int)) {
        bind(name, [this, fn](const engine::EventArg& arg) {
            catch_all(open_error, [&] { (this->*fn)(slot_argument(arg)); });
        });
    };
    slot("open_Lesson_Hit", &Search_Screen::open_Lesson_Hit);
    slot("open_Verse_Hit", &Search_Screen::open_Verse_Hit);
    slot("open_Note_Hit", &Search_Screen::open_Note_Hit);
    bind("Back_from_Search", [this](const engine::EventArg&) { Back_from_Search(); });
    set_process(true);
}

void Search_Screen::start()
{
    // An empty Results hides the groups and blanks the cards, so nothing set in the scene itself
    // shows before the first answer.
    show({});
    show_reference(std::nullopt);
    // Coming back from a result: the search it was found by, again.
    if (!Last_text.empty()) {
        m_field->set_text(Last_text);
        // Searches explicitly, so that the results come back whether or not set_text announces a
        // change. Should it announce one, the later request number wins.
        catch_all(search_error, [&] { Search_changed(Last_text); });
    }
    (void)engine().set_focus(m_field->name(), false);
}

void Search_Screen::update()
{
    catch_all(frame_error, [&] {
        const bool held = engine().input().back_key_held();
        // Acts on the press, not on the key being held. m_back_was_up starts false, so a key still
        // down from the previous scene must be released once before it counts; otherwise one long
        // press could go back through two screens.
        if (held && m_back_was_up)
            Back_from_Search();
        m_back_was_up = !held;
        // The service's own state (the Bible being indexed) moves without a search.
        refresh_status();
    });
}

void Search_Screen::refresh_status()
{
    const std::string line = status_line();
    m_status->set_text(line);
    m_status->set_active(!line.empty());
}

bool Search_Screen::on_key(const engine::KeyChord& key)
{
    if (key == engine::KeyChord{engine::Key::F, false, true}) {
        (void)engine().set_focus(m_field->name());
        return true;
    }
    // The key is consumed even when open_first() finds nothing to open.
    if (key == engine::KeyChord{engine::Key::Return, false, false}) {
        catch_all(open_error, [&] { open_first(); });
        return true;
    }
    return false;
}

void Search_Screen::Search_changed(const std::string& text)
{
    m_text = text;
    // Taken before the blank check, so emptying the field also outdates a request still under way.
    // For example, "am" asks as 1 and "amor" as 2; when answer 1 arrives, m_asked is 2 and the
    // answer is dropped.
    const std::uint64_t asked = ++m_asked;
    m_problem.clear();
    // The cards stay until the answer replaces them, so that typing does not flicker; the count
    // waits for it.
    m_answered = false;
    show_reference(bible::parse_reference(text));
    if (blank(text)) {
        // A blank text clears the cards at once, without asking the service. m_answered is still
        // false, so the line does not say "Nenhum resultado".
        show({});
        refresh_status();
        return;
    }
    if (!m_services.search)
        throw std::runtime_error("the search is not available");
    m_services.search->search(
        text,
        guard([this, asked](Result<Results> answer) {
            if (asked != m_asked)
                return;
            m_answered = true;
            if (!answer) {
                engine::log().warning("Search: " + answer.error());
                // The detail goes to the log and the reader gets a general sentence. The cards are
                // emptied as well, so results of an earlier text cannot be opened beneath the
                // message.
                m_problem = "A pesquisa não está disponível.";
                show({});
                refresh_status();
                return;
            }
            show(std::move(*answer));
            refresh_status();
        }),
        Limits{results_per_group, results_per_group, results_per_group});
    // Takes the previous count or problem off the line while the answer is awaited.
    refresh_status();
}

std::string Search_Screen::status_line() const
{
    std::string line = m_services.search ? m_services.search->state().status_text() : std::string();
    // Joins the parts with " · " and skips one that is empty or already contained in the line, so
    // a problem the service's own state already words is not shown twice.
    auto add = [&line](std::string_view part) {
        if (part.empty() || line.find(part) != std::string::npos)
            return;
        if (!line.empty())
            line += " · ";
        line += part;
    };
    add(m_problem);
    if (m_answered && m_problem.empty()) {
        // Counts the hits held after show() has filtered them and the request has limited them,
        // not the matches in the whole index: 20 lessons, 20 verses and 7 notes give "47
        // resultados".
        const std::size_t count = m_results.lessons.size() + m_results.bible.size() + m_results.notes.size();
        add(count == 0 ? std::string("Nenhum resultado") : count_text(count));
    }
    return line;
}

void Search_Screen::show_reference(const std::optional<bible::Reference>& reference)
{
    m_reference = reference;
    m_reference_button->set_active(reference.has_value());
    m_reference_label->set_text(reference ? "Abrir " + bible::describe(*reference) : std::string());
}

void Search_Screen::fill_pool(Pool& pool, engine::Widget& group, std::size_t count,
                              const std::function<void(Card&, std::size_t)>& fill)
{
    group.set_active(count > 0);
    // Slot n shows entry n - 1: with a count of 3, slots 1 to 3 take entries 0 to 2 and the rest
    // are hidden and blanked. Entries beyond the pool's last slot would be left out; the limits
    // passed in Search_changed match the pool size.
    for (std::size_t n = 1; n < pool.size(); ++n) {
        Card& card = pool[n];
        const bool used = n <= count;
        card.button->set_active(used);
        if (used) {
            fill(card, n - 1);
        } else {
            card.heading->set_text("");
            card.snippet->set_text("");
        }
    }
}

void Search_Screen::show(Results results)
{
    // Stored and filtered before any card is filled, because the fill functions and the
    // open_..._Hit methods both index m_results. Removing an entry after the cards are drawn would
    // make a card open its neighbour.
    m_results = std::move(results);
    // A book the book list would not open yet (published from a later day) is not opened from
    // here either.
    if (m_services.search)
        std::erase_if(m_results.lessons, [this](const LessonHit& hit) {
            return !m_services.search->book_published(hit.book, m_services.clock);
        });
    fill_pool(m_lesson_cards, *m_lessons_group, m_results.lessons.size(), [this](Card& card, std::size_t i) {
        const LessonHit& hit = m_results.lessons[i];
        card.heading->set_text(lesson_card_heading(hit));
        card.snippet->set_text(hit.snippet);
    });
    fill_pool(m_verse_cards, *m_bible_group, m_results.bible.size(), [this](Card& card, std::size_t i) {
        const VerseHit& hit = m_results.bible[i];
        card.heading->set_text(verse_heading(hit));
        card.snippet->set_text(hit.snippet);
    });
    fill_pool(m_note_cards, *m_notes_group, m_results.notes.size(), [this](Card& card, std::size_t i) {
        const NoteHit& hit = m_results.notes[i];
        card.heading->set_text(note_card_heading(hit));
        card.snippet->set_text(hit.snippet);
    });
}

std::string Search_Screen::lesson_card_heading(const LessonHit& hit) const
{
    const std::string book = m_services.search ? m_services.search->book_title(hit.book) : std::string();
    // A match in the lesson's own title (day 0) names no day: its snippet is the title.
    return lesson_heading(book, hit.lesson, hit.day);
}

std::string Search_Screen::note_card_heading(const NoteHit& hit) const
{
    auto place = notes::parse_place_key(hit.target);
    // A target that cannot be parsed still gets a card, under a general heading; opening that card
    // throws in open_Note_Hit.
    if (!place)
        return "Anotação";
    const std::string book = place->is_lesson_day() && m_services.search ? m_services.search->book_title(place->book)
                                                                          : std::string();
    return place_heading(*place, book);
}

bool Search_Screen::open_first()
{
    // Tested first, so "jo 3 16" opens the passage even when the lessons also have matches.
    if (m_reference) {
        open_Reference();
        return true;
    }
    if (!m_results.lessons.empty())
        open_Lesson_Hit(1);
    else if (!m_results.bible.empty())
        open_Verse_Hit(1);
    else if (!m_results.notes.empty())
        open_Note_Hit(1);
    else
        return false;
    return true;
}

void Search_Screen::open_Reference()
{
    if (!m_reference)
        return;
    open_verse(*m_reference);
}

void Search_Screen::open_Lesson_Hit(int n)
{
    // Slots count from 1, so 0 is refused as well as anything above the current number of results.
    // The check on n < 1 comes first, which keeps a negative n from turning into a huge size_t.
    if (n < 1 || static_cast<std::size_t>(n) > m_results.lessons.size())
        throw std::out_of_range("no lesson result " + std::to_string(n));
    const LessonHit& hit = m_results.lessons[static_cast<std::size_t>(n - 1)];
    open_lesson(hit.book, hit.lesson, hit.day);
}

void Search_Screen::open_Verse_Hit(int n)
{
    if (n < 1 || static_cast<std::size_t>(n) > m_results.bible.size())
        throw std::out_of_range("no Bible result " + std::to_string(n));
    const VerseHit& hit = m_results.bible[static_cast<std::size_t>(n - 1)];
    open_verse({static_cast<int>(hit.book), hit.chapter, hit.chapter, {{hit.verse, hit.verse}}});
}

void Search_Screen::open_Note_Hit(int n)
{
    if (n < 1 || static_cast<std::size_t>(n) > m_results.notes.size())
        throw std::out_of_range("no note result " + std::to_string(n));
    auto place = notes::parse_place_key(m_results.notes[static_cast<std::size_t>(n - 1)].target);
    if (!place)
        throw std::runtime_error(place.error());
    // A note on the Bible opens its chapter with an empty list of verses, unlike a verse result,
    // which names its verse.
    if (place->is_lesson_day())
        open_lesson(place->book, place->lesson(), place->day);
    else
        open_verse({static_cast<int>(place->book), static_cast<int>(place->chapter()),
                    static_cast<int>(place->chapter()), {}});
}

void Search_Screen::open_lesson(long long book, long long lesson, int day)
{
    leaving_for_a_result();
    m_problem.clear();
    // Day 0, a match in the lesson's own title, becomes day 1, while days 1 to 8 pass unchanged. A
    // failure reported later only sets m_problem; update() puts it on the status line at the next
    // frame.
    lessons::open_reading(m_services, engine(), {book, lesson, day < 1 ? 1 : day, std::nullopt},
                          guard([this](const std::string&) { m_problem = "Não foi possível abrir a lição."; }));
}

void Search_Screen::open_verse(bible::Reference reference)
{
    // Checked before the text is saved, so a book outside the canon leaves Last_text as it was and
    // the screen in place.
    if (!bible::book_by_id(reference.book))
        throw std::out_of_range("no Bible book " + std::to_string(reference.book));
    leaving_for_a_result();
    Kestrum::open_Bible_at(engine(), reference, scene_Search);
}

void Search_Screen::leaving_for_a_result() { Last_text = m_field->text(); }

void Search_Screen::Back_from_Search()
{
    // The target is copied before the statics are cleared. Clearing both makes the next opening
    // start with an empty field, whereas leaving through a result keeps them for the return.
    const std::string to = Return_scene.empty() ? std::string(scene_Book_List) : Return_scene;
    Return_scene.clear();
    Last_text.clear();
    engine().load_scene(to);
}

} // namespace orv::app::search
