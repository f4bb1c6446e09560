/*
 * Runs the daily reader screen: start() copies the lesson's day texts out of the app state, fills
 * the day tables and shows one reading, after which buttons, keys and links move the reader on.
 * Each change of day sets day_of_week first and then goes through get_daily_of_week_lesson() to
 * show_reading(), which fills the labels and finishes with the day's annotations. shown_day()
 * derives the day from day_of_week, and the place used for notes, bookmarks and the last reading
 * follows from it, so that order matters. update() repeats the work that depends on the frame: the
 * update notice, the selection tools, the note status and the last reading. Actions run inside
 * catch_all, so an exception ends that action and not the screen.
 */
#include "app/reader/lesson_body_content.h"

#include "app/bible/bible_navigation.h"
#include "app/lessons/lesson_texts.h"
#include "app/notes/annotation_service.h"
#include "app/reader/lesson_body_content_error_codes.h"
#include "app/screens/cover_cache.h"
#include "app/screens/scene_names.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "platform/analytics/analytics.h"
#include "platform/config/config.h"
#include "platform/device/clock.h"

#include <algorithm>
#include <stdexcept>

namespace orv::app {

namespace {

constexpr const char* missionary_letter_event = "Carta_Missionaria";
// Handed to the Bible screens as the scene to come back to; remember_place() stores the day and
// scroll for that return.
constexpr std::string_view scene_self = "Lesson_Body_Contents";
constexpr const char* no_bible_text = "A Bíblia ainda não está no dispositivo.";

} // namespace

// c_encoding() counts from Sunday as 0, so adding 1 modulo 7 moves Saturday to the front: Saturday
// 6 gives 7 % 7 + 1 = 1, Sunday 0 gives 2, Friday 5 gives 7.
int day_index_of_weekday(std::chrono::weekday weekday)
{
    if (!weekday.ok())
        return Lesson_Body_Content::unknown_day;
    // The week of the lessons starts on the Sabbath: Saturday is reading 1, Friday reading 7.
    return static_cast<int>((weekday.c_encoding() + 1) % 7) + 1;
}

int today_day_index(const platform::Clock& clock)
{
    // Set before the guarded call, since a clock that throws leaves the index untouched and this
    // value is then the answer.
    int index = Lesson_Body_Content::unknown_day;
    catch_all(lesson_body_content_error::day_of_week,
              [&] { index = day_index_of_weekday(platform::local_date(clock, clock.now()).weekday); });
    return index;
}

// Works left to right on pairs of characters and has no escape for the backslash itself: two
// backslashes followed by 'n' become one backslash and a line break. A backslash at the very end
// of the text is copied as it is.
std::string replace_escaped_line_breaks(std::string_view body)
{
    std::string out;
    // The result is never longer than the input, because two characters shrink to one, so a single
    // reservation is enough.
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == 'n') {
            out += '\n';
            // Steps over the 'n', which belongs to the pair just replaced.
            ++i;
        } else {
            out += body[i];
        }
    }
    return out;
}

UpdateNotice update_notice(bool bible_mode, const platform::Config& config)
{
    const std::string lead = "Por favor, Atualiza este aplicativo para continuar a estudar a ";
    return UpdateNotice{
        "Atualização obrigatória",
        "Uma tualização obrigatória está disponível",
        bible_mode ? lead + "Bíblia Sagrada ou baixa no nosso site " + config.bible_site_display_text
                   : lead + "Lição da Orvessa ou baixa no nosso site " + config.site_display_text,
    };
}

// The values are copied, so later changes to the app state do not reach a screen that is already
// open. The edition flag is written with its namespace because the plain name would mean the
// member being initialised.
Lesson_Body_Content::Lesson_Body_Content(Services& services)
    : ScreenServices(services, Screen::Reader),
      is_Bible_mode(orv::app::is_Bible_mode),
      Selected_Lesson(services.state.Lessons_List_scripts.selected_Lesson),
      App_Persistent_Path(services.state.Lessons_List_scripts.App_Persistent_Path),
      image_name(services.state.Lessons_List_scripts.image_name),
      App_Version_Cloud(services.state.Lessons_List_scripts.App_Version_Cloud),
      App_Version_Local(services.state.Lesson_Body_Content.App_Version_Local),
      m_book_id(services.state.Lessons_List_scripts.selected_id_livro)
{
}

void Lesson_Body_Content::awake()
{
    bind_screen_services();
    bind("Show_Next_day_Lesson", [this](const engine::EventArg&) { Show_Next_day_Lesson(); });
    bind("Show_Prev_day_Lesson", [this](const engine::EventArg&) { Show_Prev_day_Lesson(); });
    bind("Back_to_Lessons_List", [this](const engine::EventArg&) { Back_to_Lessons_List(); });
    bind("Download_Bible", [this](const engine::EventArg&) { Download_Bible(); });
    bind("Close_No_Bible_Panel", [this](const engine::EventArg&) { Close_No_Bible_Panel(); });
    bind("Toggle_bookmark", [this](const engine::EventArg&) { Toggle_bookmark(); });
    bind("Edit_day_note", [this](const engine::EventArg& arg) { Edit_day_note(arg.as_string()); });
    // The tools must exist before the listener below is added, since the listener uses them, and
    // before start(), whose first reading is handed to them.
    m_tools = std::make_unique<StudyTools>(*services().notes, scene(), "Body_txt");
    m_tools->bind_handlers([this](std::string name, StudyTools::Handler handler) { bind(std::move(name), std::move(handler)); });
    // The returned number is kept because on_destroy() needs it to take the listener off again.
    m_notes_listener = services().notes->changed.add_listener(guard([this] {
        m_tools->mark_dirty();
        catch_all(lesson_body_content_error::show_reading, [this] { show_bookmark_state(); });
    }));
    set_process(true);
}

void Lesson_Body_Content::start()
{
    // Two blocks: a failure in the first (a missing widget, an unreadable cover) must not keep
    // today's reading from being shown.
    catch_all(lesson_body_content_error::start_copy, [this] {
        Scrollbar_up();
        services().analytics.log_event("Modo_Padrao_Scene");
        widget<engine::RichLabel>("numero_licao_txt").set_text("Lição " + std::to_string(Selected_Lesson));
        // Copied before the cover is opened, so a cover that throws still leaves the texts ready
        // for the second block.
        copy_day_texts();
        open_Local_Image(Selected_Lesson);
    });
    catch_all(lesson_body_content_error::start_reading, [this] {
        watch_connectivity();
        // Fills the tables now; the reading below is taken from them and the first update() would
        // come too late.
        initialize_from_cloud();
        // Read once, so that the index stored and the reading shown cannot straddle a midnight.
        const int today = get_day_of_week_NUMBER();
        // A reading opened at a place (a note, a search result, the way back from the Bible)
        // starts there instead of today, once.
        auto& asked = services().state.Lesson_Body_Content;
        // Taking the value out also clears it, so the next visit without a request opens on today
        // again.
        const std::optional<int> open_day = std::exchange(asked.open_day, std::nullopt);
        const std::optional<float> open_scroll = std::exchange(asked.open_scroll, std::nullopt);
        // A requested day is forced into 1 to 8, so 12 opens the letter. Today's index is not
        // clamped: 80 must stay outside the tables, so that shown_day() reports no reading.
        const int day = open_day ? std::clamp(*open_day, 1, static_cast<int>(missionary_letter_day)) : today;
        // Must be set before the reading is shown, because the annotations find their place
        // through shown_day(), not through the argument passed below.
        day_of_week = day;
        engine::log().info("day_of_week = " + std::to_string(day_of_week));
        get_daily_of_week_lesson(day);
        engine::log().info("get_day_of_week_NUMBER() = " + std::to_string(today));
        ShowBannerTop();
        show_day_controls();
        if (open_scroll) {
            // The text was just set: lay it out so that the offset has content to land on.
            engine().lay_out();
            engine().set_scroll_offset(widget<engine::Widget>("Body_Scroll_View"), *open_scroll);
        }
    });
}

// One guard covers the whole frame, so an exception in an early step skips the later ones until
// the next frame.
void Lesson_Body_Content::update()
{
    catch_all(lesson_body_content_error::frame_loop, [this] {
        initialize_from_cloud();
        if (App_Version_Cloud != App_Version_Local)
            show_update_notice();
        // Runs before bar_shown() is asked, so the day bar follows the selection of this same
        // frame.
        m_tools->update();
        // While text is selected its tools take the place of the day's steps, so that both fit
        // a small window at a large text scale.
        const bool selecting = m_tools->bar_shown();
        widget<engine::Widget>("Day_bar_bg").set_active(!selecting);
        widget<engine::Widget>("Day_bar_line").set_active(!selecting);
        widget<engine::Label>("Day_note_status_txt").set_text(day_note_status());
        follow_last_read();
        show_offline_notice(shows_reading());
        if (engine().input().back_key_held())
            Back_to_Lessons_List();
    });
}

void Lesson_Body_Content::on_destroy()
{
    // Where the reader stood goes to the service now, not a second later, since the screen goes.
    if (m_last_read_place)
        services().notes->flush();
    // The listener holds a pointer to this screen and must not be called once the screen is gone.
    services().notes->changed.remove_listener(m_notes_listener);
    destroy_banner();
}

notes::Place Lesson_Body_Content::place_of(int day) const
{
    return notes::Place::lesson_day(m_book_id, Selected_Lesson, day);
}

// The place is empty while the versions differ, even though a day is set, because the labels then
// hold the update notice. Bookmark, day note, read mark and last reading all start from here, so
// none of them is recorded against a day whose text is not on show.
std::optional<notes::Place> Lesson_Body_Content::shown_place() const
{
    const int day = shown_day();
    if (day == 0 || App_Version_Cloud != App_Version_Local)
        return std::nullopt;
    return place_of(day);
}

// Returns false only for a target that is no Bible reference. A reference whose opening fails
// still counts as handled, since the failure ends in the guard.
bool Lesson_Body_Content::on_link(std::string_view target)
{
    const auto reference = bible::parse_link_target(target);
    if (!reference) {
        engine::log().info("not a Bible reference: " + std::string(target));
        return false;
    }
    catch_all(lesson_body_content_error::show_reading, [&] { open_reference(*reference); });
    return true;
}

void Lesson_Body_Content::open_reference(const bible::Reference& reference)
{
    if (Kestrum::bible_in_place(services())) {
        // Stored before the scene change is asked for, while the scroll view can still be read.
        // The panel below does not need this yet, as the reader stays here; Download_Bible() does
        // it if they go on.
        remember_place();
        Kestrum::open_Bible_at(engine(), reference, scene_self);
        return;
    }
    widget<engine::Label>("No_Bible_txt").set_text(no_bible_text);
    widget<engine::Label>("No_Bible_reference_txt").set_text(bible::describe(reference));
    widget<engine::Widget>("No_Bible_Panel").set_active(true);
}

void Lesson_Body_Content::Download_Bible()
{
    catch_all(lesson_body_content_error::show_reading, [this] {
        widget<engine::Widget>("No_Bible_Panel").set_active(false);
        remember_place();
        Kestrum::open_Bible_chooser(engine(), scene_self);
    });
}

void Lesson_Body_Content::Close_No_Bible_Panel()
{
    catch_all(lesson_body_content_error::show_reading,
              [this] { widget<engine::Widget>("No_Bible_Panel").set_active(false); });
}

// Leaves the request that start() takes up on the way back. With no reading on show the day is
// left unset, and start() falls back to today while still using the scroll offset.
void Lesson_Body_Content::remember_place()
{
    auto& state = services().state.Lesson_Body_Content;
    if (const int day = shown_day(); day != 0)
        state.open_day = day;
    state.open_scroll = scroll_offset();
}

float Lesson_Body_Content::scroll_offset() const
{
    const engine::ScrollState* scroll = widget<engine::Widget>("Body_Scroll_View").scroll_state();
    return scroll ? scroll->offset : 0.0f;
}

// An unmarked day gets one bookmark at offset 0, the beginning of the text. A marked day loses all
// the bookmarks found in it, not just the one at the beginning.
void Lesson_Body_Content::Toggle_bookmark()
{
    catch_all(lesson_body_content_error::show_reading, [this] {
        const auto place = shown_place();
        if (!place)
            return;
        auto& notes = *services().notes;
        const auto marks = notes.bookmarks_in(*place);
        if (marks.empty())
            notes.add_bookmark(*place, notes::Spot{notes::Spot::Kind::TextOffset, 0});
        // The list was read before the addition above, so it is empty in that case and the new
        // bookmark is not removed again.
        for (const auto& b : marks)
            notes.remove_bookmark(b.id);
        show_bookmark_state();
    });
}

void Lesson_Body_Content::show_bookmark_state()
{
    const auto place = shown_place();
    const bool marked = place && !services().notes->bookmarks_in(*place).empty();
    widget<engine::Button>("Bookmark_btn").set_caption(marked ? "Desmarcar" : "Marcar");
}

void Lesson_Body_Content::Edit_day_note(const std::string& text)
{
    catch_all(lesson_body_content_error::show_reading, [&] {
        const auto place = shown_place();
        if (!place)
            return;
        services().notes->edit_day_note(*place, text, engine().time());
        // Reached only when the edit had a place to go to, so an edit dropped above never shows a
        // saving status.
        m_day_note_edited = true;
    });
}

std::string Lesson_Body_Content::day_note_status() const
{
    if (!m_day_note_edited)
        return {};
    const auto& notes = *services().notes;
    // With revision 12 and saved revision 11 the status is "A guardar…"; once both are 12 it is
    // "Guardado". The numbers are asked for without a place, so they speak for the service as a
    // whole and not for this note alone.
    return notes.revision() > notes.saved_revision() ? "A guardar…" : "Guardado";
}

void Lesson_Body_Content::show_annotations()
{
    const auto place = shown_place();
    if (!place)
        return;
    auto& notes = *services().notes;
    // Must be asked before mark_read(), otherwise a first visit would already be labelled as read
    // in the day marker.
    m_shown_read_before = notes.is_read(*place);
    notes.mark_read(*place);
    widget<engine::InputField>("Day_note_input").set_text(std::string(notes.day_note(*place)));
    // The status belongs to edits of the day on show, so it starts empty again after the field is
    // filled with another day's note.
    m_day_note_edited = false;
    show_bookmark_state();
    m_tools->show(*place);
}

void Lesson_Body_Content::follow_last_read()
{
    const auto place = shown_place();
    if (!place)
        return;
    const float offset = scroll_offset();
    // Runs each frame, so an unchanged place and offset stop here. The remembered place starts
    // empty, which makes the first reading on show always count as a change.
    if (place == m_last_read_place && offset == m_last_read_scroll)
        return;
    m_last_read_place = place;
    m_last_read_scroll = offset;
    // The spot holds whole pixels, so an offset of 120.7 is stored as 120, while the comparison
    // above keeps the exact value.
    services().notes->set_last_read(*place, notes::Spot{notes::Spot::Kind::ScrollOffset, static_cast<std::int64_t>(offset)},
                                    engine().time());
}

// The text goes back to the top even when the day cannot change, as with lesson 0 or at the
// letter.
void Lesson_Body_Content::Show_Next_day_Lesson()
{
    catch_all(lesson_body_content_error::show_reading, [this] {
        Scrollbar_up();
        if (Selected_Lesson == 0)
            return;
        // Stops at the letter: 7 becomes 8 and 8 stays 8. The unknown day 80 also lands on 8.
        day_of_week = day_of_week < missionary_letter_day ? day_of_week + 1 : missionary_letter_day;
        get_daily_of_week_lesson(day_of_week);
        // Follows the reading, because the marker's read label is decided while the annotations
        // are shown.
        show_day_controls();
    });
}

void Lesson_Body_Content::Show_Prev_day_Lesson()
{
    catch_all(lesson_body_content_error::show_reading, [this] {
        Scrollbar_up();
        if (Selected_Lesson == 0)
            return;
        day_of_week = day_of_week - 1 >= 1 ? day_of_week - 1 : 1;
        get_daily_of_week_lesson(day_of_week);
        show_day_controls();
    });
}

// Turns the special values into 0: both -234 and 80 fall outside 1 to 8. Lesson 0 has a single
// reading, so once started it answers 1 whatever the weekday index is, including 80.
int Lesson_Body_Content::shown_day() const
{
    if (Selected_Lesson == 0)
        return day_of_week == not_started_day ? 0 : 1;
    return day_of_week >= 1 && day_of_week <= missionary_letter_day ? day_of_week : 0;
}

// Stricter than shown_day(): a day may be chosen while its body is missing or is still the
// placeholder for a lesson not received. update() passes the answer to the offline notice.
bool Lesson_Body_Content::shows_reading() const
{
    const int day = shown_day();
    if (day == 0 || App_Version_Cloud != App_Version_Local)
        return false;
    const int index = Selected_Lesson == 0 ? 1 : day;
    const Text& body = Lesson_Body[static_cast<std::size_t>(index)];
    // Either placeholder, in the body or in the title, is enough to say no. A missing title
    // differs from the placeholder and does not count against the reading.
    return body && *body != lessons::offline_day_body && Daily_title[static_cast<std::size_t>(index)] != lessons::offline_day_title;
}

// Gives for example "Dia 3 de 8 · lido" for a day that was read before this showing, and "Dia 1 de
// 1" with lesson 0.
std::string Lesson_Body_Content::day_marker() const
{
    const int day = shown_day();
    if (day == 0)
        return {};
    std::string marker = "Dia " + std::to_string(day) + " de " + std::to_string(day_count());
    if (m_shown_read_before)
        marker += " · lido";
    return marker;
}

void Lesson_Body_Content::show_day_controls()
{
    widget<engine::Label>("Day_marker_txt").set_text(day_marker());
    // At an end the button looks spent but still does what a step there does (scroll to the top,
    // count the letter again). With no reading on show (a date that could not be read) both ways
    // look open: a step forward then shows the letter.
    widget<engine::Button>("Prev_day_btn").set_muted(at_first_day());
    widget<engine::Button>("Next_day_btn").set_muted(at_last_day());
}

bool Lesson_Body_Content::on_key(const engine::KeyChord& key)
{
    if (key.ctrl || key.shift)
        return false;
    // Set in each case before the work is done, so a key whose action throws is still reported as
    // taken.
    bool taken = false;
    catch_all(lesson_body_content_error::show_reading, [&] {
        switch (key.key) {
        // The arrows stop where the buttons do.
        case engine::Key::Left:
            taken = true;
            // Checked here because the step itself would scroll the text to the top even at the
            // first day.
            if (!at_first_day())
                Show_Prev_day_Lesson();
            break;
        case engine::Key::Right:
            taken = true;
            if (!at_last_day())
                Show_Next_day_Lesson();
            break;
        case engine::Key::PageUp:
        case engine::Key::PageDown: {
            taken = true;
            const bool down = key.key == engine::Key::PageDown;
            // The day changes only when no page could be turned, so a long text is read to its end
            // first.
            if (turn_page(down))
                break;
            if (down && !at_last_day()) {
                Show_Next_day_Lesson();
            } else if (!down && !at_first_day()) {
                // Paging back goes on from the end of the day before, as a book would.
                Show_Prev_day_Lesson();
                // Has to come after the step, which puts the text at the top; 0.0 is the bottom.
                widget<engine::Scrollbar>("Scrollbar_Vertical").set_value(0.0);
            }
            break;
        }
        // Home and End go to the top and the end of the day's text.
        case engine::Key::Home:
        case engine::Key::End:
            taken = true;
            widget<engine::Scrollbar>("Scrollbar_Vertical").set_value(key.key == engine::Key::Home ? 1.0 : 0.0);
            break;
        default:
            break;
        }
    });
    return taken;
}

// Also returns false when the view has no scroll state, which on_key() treats like an end and
// steps the day. The same happens in both directions when the text fits the view and the largest
// offset is 0.
bool Lesson_Body_Content::turn_page(bool down)
{
    const auto& view = widget<engine::Widget>("Body_Scroll_View");
    // The text may have changed since the last frame laid the screen out.
    engine().lay_out();
    const engine::ScrollState* scroll = view.scroll_state();
    if (!scroll)
        return false;
    // Within half a pixel of an end counts as there: offsets come back from the bar's value.
    constexpr float slack = 0.5f;
    // With a largest offset of 1000, a position of 999.6 is already the bottom, and 0.4 is the
    // top.
    if (down ? scroll->offset >= scroll->max_offset - slack : scroll->offset <= slack)
        return false;
    // A page is what the view shows, less a few lines that stay in sight to read on from.
    const float page = scroll->viewport.h * 0.9f;
    engine().set_scroll_offset(view, scroll->offset + (down ? page : -page));
    return true;
}

void Lesson_Body_Content::Back_to_Lessons_List()
{
    catch_all(lesson_body_content_error::Back_to_Lessons_List,
              [this] { engine().load_scene(std::string(scene_Lessons_List)); });
}

// The bar's value runs from 0.0 at the bottom to 1.0 at the top.
void Lesson_Body_Content::Scrollbar_up() { widget<engine::Scrollbar>("Scrollbar_Vertical").set_value(1.0); }

void Lesson_Body_Content::initialize_from_cloud()
{
    // The tables' revision starts at the largest 64-bit value and the texts' at 0, so the first
    // call always copies; later calls return here until copy_day_texts() raises the number.
    if (m_tables_revision == m_days_revision)
        return;
    for (int n = 1; n < total_daily_lesson_to_show; ++n) {
        Date_string[n] = m_days.dates[n];
        Daily_title[n] = m_days.titles[n];
        Lesson_Body[n] = m_days.bodies[n];
    }
    // Noted after the loop, so a copy that is cut short by an exception is tried again at the next
    // call.
    m_tables_revision = m_days_revision;
}

int Lesson_Body_Content::get_day_of_week_NUMBER() const { return today_day_index(services().clock); }

void Lesson_Body_Content::get_daily_of_week_lesson(int day)
{
    catch_all(lesson_body_content_error::show_reading, [this, day] { show_reading(day); });
}

// The caller must have set day_of_week to the same day: the argument picks the texts, but the
// annotations at the end use shown_day(). An exception before that point leaves the day without a
// read mark from this call.
void Lesson_Body_Content::show_reading(int day)
{
    const int index = Selected_Lesson == 0 ? 1 : day;
    // Checked before any label changes, so an unknown date (index 80) leaves the screen as it was.
    if (index < 1 || index >= total_daily_lesson_to_show)
        throw std::out_of_range("day index " + std::to_string(index) + " is outside the day tables (1 to " +
                                std::to_string(missionary_letter_day) + ")");
    if (index == missionary_letter_day) {
        services().analytics.log_event(missionary_letter_event);
        engine::log().info(missionary_letter_event);
    }
    // In this order, so that a failure leaves the labels before it with the new reading.
    widget<engine::RichLabel>("Date_txt").set_text(Date_string[index].value_or(""));
    widget<engine::RichLabel>("Title_lesson_txt").set_text(bible::link_references(Daily_title[index].value_or("")));
    const Text& body = Lesson_Body[index];
    // A missing date or title becomes an empty label, but a missing body is a failure: the old
    // body text stays under the new date and title.
    if (!body)
        throw std::runtime_error("the text of day " + std::to_string(index) + " is none");
    // Line breaks are put in first, so the search for references sees the text as it will be shown
    // and not a stray backslash and 'n' beside a reference.
    widget<engine::RichLabel>("Body_txt").set_text(bible::link_references(replace_escaped_line_breaks(*body)));
    show_annotations();
}

// Called again on each frame while the versions differ, so it also replaces a reading that a step
// has just written to the labels.
void Lesson_Body_Content::show_update_notice()
{
    engine::log().info("App_Version = " + App_Version_Cloud);
    const UpdateNotice notice = update_notice(is_Bible_mode, services().config);
    widget<engine::RichLabel>("Date_txt").set_text(notice.date);
    widget<engine::Label>("Title_lesson_txt").set_text(notice.title);
    widget<engine::RichLabel>("Body_txt").set_text(notice.body);
    // The notice is not lesson text, so the selection tools are put away with it.
    m_tools->hide();
}

void Lesson_Body_Content::open_Local_Image(long long image_id)
{
    open_saved_cover(*this, App_Persistent_Path, image_name.value_or(""), image_id,
                     widget<engine::RawImage>("Image_Lesson_cover_RawImage"));
}

// Raising the revision is what makes the next initialize_from_cloud() refill the tables; new texts
// without it would not be noticed.
void Lesson_Body_Content::copy_day_texts()
{
    m_days = services().state.Lessons_List_scripts.days;
    ++m_days_revision;
}

std::pair<long long, std::string> Lesson_Body_Content::share_subject() const
{
    // The Sabbath reading's heading names the lesson, whichever day is on show.
    return {Selected_Lesson, Daily_title[1].value_or("")};
}

} // namespace orv::app
