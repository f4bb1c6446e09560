#pragma once

#include "app/bible/references.h"
#include "app/notes/place.h"
#include "app/reader/study_tools.h"
#include "app/screens/screen_services.h"
#include "app/state/app_state.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orv::platform {
struct Config;
class Clock;
} // namespace orv::platform

namespace orv::app {

// Day index of the reading that belongs to a weekday: Saturday 1, Sunday 2 … Friday 7. A weekday
// outside the seven gives 80, which lies outside the day tables.
int day_index_of_weekday(std::chrono::weekday weekday);

// Today's day index from the device's local calendar date (the hour does not count, so the index
// changes at local midnight). A clock that cannot tell the date is logged as "Error 2: " + its
// failure and gives 80.
int today_day_index(const platform::Clock& clock);

// Every two-character sequence backslash + 'n' becomes a line break; real line breaks stay.
std::string replace_escaped_line_breaks(std::string_view body);

// The texts of the mandatory-update notice, per edition, so that both editions can be checked
// from one build.
struct UpdateNotice {
    std::string date;
    std::string title;
    std::string body;
};
UpdateNotice update_notice(bool bible_mode, const platform::Config& config);

// The daily lesson reader: one lesson of the chosen book, one reading at a time, opening on
// today's weekday (or on the day and place it was asked to open at, LessonBodyState::open_day and
// open_scroll). Everything it shows was put in the lesson-list group of the app state when the
// lesson was opened; it reads nothing from the cloud and writes nothing back there.
//
// It is also where the reading is studied: the Bible references of the title and the text are
// links to the chapter view (or, without the Bible on the device, to a panel that offers its
// download); a selection of the text can be highlighted and given a note (StudyTools); the day
// has a note of its own ("Minhas anotações") and a bookmark; a day shown counts as read, and
// where the reader stands is kept as the last reading. All of that goes to the annotation
// service, which answers from memory.
class Lesson_Body_Content final : public ScreenServices {
public:
    static constexpr int total_daily_lesson_to_show = LessonBodyState::total_daily_lesson_to_show;
    static constexpr int missionary_letter_day = total_daily_lesson_to_show - 1;
    // day_of_week before the screen has started.
    static constexpr int not_started_day = -234;
    // Today's index when the date cannot be read.
    static constexpr int unknown_day = 80;

    explicit Lesson_Body_Content(Services& services);

    void awake() override;
    void start() override;
    void update() override;
    void on_destroy() override;
    // A Bible reference of the text: the chapter view at it, or the panel that offers the Bible.
    bool on_link(std::string_view target) override;
    // Left and Right step the day as the buttons do; PageUp and PageDown turn a page of the text
    // and, from its top or bottom end, the day; Home and End go to the text's top and end.
    bool on_key(const engine::KeyChord& key) override;

    // Bound to the step buttons. Neither direction wraps around; with lesson 0 both only scroll.
    // The buttons look spent where a step stays on the same reading (show_day_controls).
    void Show_Next_day_Lesson();
    void Show_Prev_day_Lesson();
    // Loads "Lessons_List" at the end of the frame.
    void Back_to_Lessons_List();

    // Puts the reading text back at its top.
    void Scrollbar_up();
    // Fills the day tables from the day texts. Cheap when nothing changed, since it runs every
    // frame.
    void initialize_from_cloud();
    // Today's day index (see today_day_index).
    int get_day_of_week_NUMBER() const;
    // Shows one reading (lesson 0 always shows day 1); does not change day_of_week. Guarded: a
    // failure keeps the labels set before it and is logged as "Error 2: ".
    void get_daily_of_week_lesson(int day);
    bool disable_next_lesson_button() const { return Selected_Lesson != 0; }
    // The readings the lesson has: all eight, or only the Sabbath's with lesson 0.
    int day_count() const { return Selected_Lesson == 0 ? 1 : missionary_letter_day; }
    // The reading on show, 1 to day_count(); 0 while none is (before the start, or after a date
    // that could not be read).
    int shown_day() const;
    // Where the steps stop: the arrow keys go no further and the buttons look spent.
    bool at_first_day() const { return shown_day() == 1; }
    bool at_last_day() const { return shown_day() == day_count(); }
    // "Dia 3 de 8" for the marker between the step buttons; empty while no reading is on show.
    std::string day_marker() const;
    // Whether a reading of the lesson is on show (all of it comes from the device), rather than
    // nothing, the placeholders of a lesson never received or the update notice.
    bool shows_reading() const;
    // Shows the saved cover of lesson `image_id`, if there is one; never downloads.
    void open_Local_Image(long long image_id);

    // The annotation place of a day of this lesson.
    notes::Place place_of(int day) const;
    // The place of the reading on show; nothing while none is.
    std::optional<notes::Place> shown_place() const;
    // Opens the chapter view at `reference` when the Bible is on the device, the panel that
    // offers it otherwise; either way the reader comes back on this day and at this place.
    void open_reference(const bible::Reference& reference);
    // Bound to the panel's buttons: the Bible chooser (which downloads the Bible), or nothing.
    void Download_Bible();
    void Close_No_Bible_Panel();
    // Bound to "Marcar": adds the day's bookmark, or takes it away when there is one.
    void Toggle_bookmark();
    // Bound to the day note's field.
    void Edit_day_note(const std::string& text);
    // The day note's status: "A guardar…" while an edit is not on the disk yet, then "Guardado";
    // empty before the first edit on this screen.
    std::string day_note_status() const;
    StudyTools& study_tools() { return *m_tools; }

    // The day texts the screen copied from the app state at its start: dates[n], titles[n] and
    // bodies[n] are Day<n>_dates, Day<n>_title and Day<n>_lesson_body.
    const DayTexts& day_texts() const { return m_days; }

    // Per-screen values, taken from the lesson-list group when the controller is created.
    int day_of_week = not_started_day;
    bool is_Bible_mode;
    long long Selected_Lesson;
    std::string App_Persistent_Path;
    Text image_name;
    std::string App_Version_Cloud;
    // The app's own version, from the reader group.
    std::string App_Version_Local;

    // Day tables; slot 0 is never used.
    std::array<Text, total_daily_lesson_to_show> Date_string, Daily_title, Lesson_Body;

protected:
    std::pair<long long, std::string> share_subject() const override;

private:
    void copy_day_texts();
    void show_reading(int day);
    void show_update_notice();
    // The marker and the step buttons' state, after every change of day.
    void show_day_controls();
    // Scrolls the text by a page (down when `down`); false when it is already at that end.
    bool turn_page(bool down);
    // Before leaving for the Bible: where to come back to.
    void remember_place();
    // The day's note, bookmark, read mark and highlights, after a reading is shown.
    void show_annotations();
    void show_bookmark_state();
    // The last reading follows the day and the scroll.
    void follow_last_read();
    float scroll_offset() const;

    DayTexts m_days;
    // initialize_from_cloud copies only when the day texts changed since it last ran.
    std::uint64_t m_days_revision = 0;
    std::uint64_t m_tables_revision = ~std::uint64_t{0};
    long long m_book_id = -1;
    std::unique_ptr<StudyTools> m_tools;
    // Taken off the notes' signal when the screen goes, so that visits leave nothing behind.
    std::uint64_t m_notes_listener = 0;
    bool m_day_note_edited = false;
    // Whether the day on show had been read before this showing of it.
    bool m_shown_read_before = false;
    // What the last reading was last set to.
    std::optional<notes::Place> m_last_read_place;
    float m_last_read_scroll = -1;
};

} // namespace orv::app
