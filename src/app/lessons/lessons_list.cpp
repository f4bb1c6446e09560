/*
 * Runs the lesson list screen. The screen binds its widgets and events once, seeds the slots with
 * offline placeholders, and then lets a document listener overwrite those slots by position.
 * Titles, descriptions and cover links live in the shared group state, the day texts in arrays on
 * the screen object, and one lesson number indexes them all from 1. A frame pass redraws the
 * labels from the slots, so an arriving snapshot needs no signal of its own. Opening a lesson
 * copies its day texts into the group state. The widget pointers must be looked up before the
 * start and frame code runs, which uses them unchecked.
 */
#include "app/lessons/lessons_list.h"

#include "app/bible/bible_navigation.h"
#include "app/cloud/schema.h"
#include "app/lessons/lesson_week.h"
#include "app/lessons/lessons_list_error_codes.h"
#include "app/screens/scene_names.h"
#include "app/screens/screen_services_error_codes.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "platform/analytics/analytics.h"
#include "platform/config/config.h"
#include "platform/device/clock.h"

#include <stdexcept>

namespace orv::app {

namespace {

using Slots = Lessons_List_scripts::Slots;

// Where a lesson document's field goes: one of the group's three slot arrays or one of the
// screen's 24 day arrays.
struct FieldTarget {
    // A view, not a copy: the schema string behind it has to live as long as the static table
    // below.
    std::string_view name;
    // Each row sets exactly one of the two member pointers. The snapshot code tests this one and
    // otherwise follows day_array without a check, so a row with neither would be dereferenced as
    // null.
    Slots LessonsListState::*group_array = nullptr;
    Slots Lessons_List_scripts::*day_array = nullptr;
};

// Maps a document field name to the slot array that stores it. The table has 3 group rows plus 8
// days of 3 fields, 27 in all: day 1 takes rows 3 to 5 and day 8 rows 24 to 26. A new field needs
// both the array size and this arithmetic changed. It is built once, on the first call.
const std::array<FieldTarget, 27>& field_targets()
{
    static const std::array<FieldTarget, 27> table = [] {
        std::array<FieldTarget, 27> t{};
        t[0] = {schema::lesson_a_titulo_da_licao, &LessonsListState::Lesson_Title, nullptr};
        t[1] = {schema::lesson_a_data_da_licao, &LessonsListState::Lesson_Discription, nullptr};
        t[2] = {schema::lesson_a_img_capa_jpg_url, &LessonsListState::Lesson_img_link_array, nullptr};
        std::size_t i = 3;
        // Days count from 1 because entry 0 of day_arrays holds only null pointers. The same index
        // is used in the schema table and in day_arrays, so the two must list the days in the same
        // order.
        for (int day = 1; day <= 8; ++day) {
            const auto& fields = schema::lesson_day_fields[day];
            const auto& arrays = Lessons_List_scripts::day_arrays[day];
            t[i++] = {fields.dates, nullptr, arrays.dates};
            t[i++] = {fields.title, nullptr, arrays.title};
            t[i++] = {fields.body, nullptr, arrays.body};
        }
        return t;
    }();
    return table;
}

// An absent value and an empty one come out alike, so use this only where that difference does not
// matter.
std::string text_or_empty(const Text& text) { return text.value_or(""); }

// Checks the kind of the argument, not its range. A number outside the slot arrays gets through
// here and is stopped later, by at() in get_Whole_lesson_from_DB.
int lesson_argument(const engine::EventArg& arg)
{
    if (!arg.is_int())
        throw std::invalid_argument("expected a lesson number");
    return static_cast<int>(arg.as_int());
}

} // namespace

// Indexed by day: 0 is a null filler, 1 to 7 run from Saturday to Friday, and 8 is the missionary
// letter. current_week_lesson relies on 1 and 7 being the first and last day of the week, so
// reordering the rows would break the week mark as well as the field table.
const std::array<Lessons_List_scripts::DayArrays, 9> Lessons_List_scripts::day_arrays{{
    {nullptr, nullptr, nullptr},
    {&Lessons_List_scripts::sabado_dia_mes_licao, &Lessons_List_scripts::sabado_titulo_licao,
     &Lessons_List_scripts::sabado_texto_licao},
    {&Lessons_List_scripts::domingo_dia_mes_licao, &Lessons_List_scripts::domingo_titulo_licao,
     &Lessons_List_scripts::domingo_texto_licao},
    {&Lessons_List_scripts::segunda_dia_mes_licao, &Lessons_List_scripts::segunda_titulo_licao,
     &Lessons_List_scripts::segunda_texto_licao},
    {&Lessons_List_scripts::terca_dia_mes_licao, &Lessons_List_scripts::terca_titulo_licao,
     &Lessons_List_scripts::terca_texto_licao},
    {&Lessons_List_scripts::quarta_dia_mes_licao, &Lessons_List_scripts::quarta_titulo_licao,
     &Lessons_List_scripts::quarta_texto_licao},
    {&Lessons_List_scripts::quinta_dia_mes_licao, &Lessons_List_scripts::quinta_titulo_licao,
     &Lessons_List_scripts::quinta_texto_licao},
    {&Lessons_List_scripts::sexta_dia_mes_licao, &Lessons_List_scripts::sexta_titulo_licao,
     &Lessons_List_scripts::sexta_texto_licao},
    {&Lessons_List_scripts::carta_missionaria_licao, &Lessons_List_scripts::cartaM_titulo_licao,
     &Lessons_List_scripts::cartaM_texto_licao},
}};

// The cover loader receives callbacks rather than values because the folder, image name and links
// are not set until start() and the first snapshot. Each callback reads the group state at the
// moment it is called. They capture this, so the object must not move while the loader can still
// call them.
Lessons_List_scripts::Lessons_List_scripts(Services& services)
    : ScreenServices(services, Screen::Lessons),
      m_covers(*this, CoverSet{
                          shown_lessons,
                          "open_Lesson_img_cover",
                          13,
                          true,
                          [this] { return group().App_Persistent_Path; },
                          [this] { return group().image_name.value_or(""); },
                          [this](int n) { return group().Lesson_img_link_array.at(static_cast<std::size_t>(n)); },
                          [this](int n) -> engine::RawImage& {
                              return widget<engine::RawImage>("Lesson" + std::to_string(n) + "_img_cover");
                          },
                      })
{
}

// Looks up each widget once and keeps its address, so that the frame code does no searching by
// name. Element 0 of the row arrays stays unused, which lets a lesson number serve as the index.
void Lessons_List_scripts::awake()
{
    m_header = &widget<engine::RichLabel>("Lesson_app_Title_txt");
    for (int n = 1; n <= shown_lessons; ++n) {
        // For n = 3 this gives "Lesson3_Title_txt", "Lesson3_Discription_txt" and
        // "Lesson3_Semana_obj", while the row object itself follows another pattern, "licao3_obj".
        const std::string row = "Lesson" + std::to_string(n);
        m_title_labels[n] = &widget<engine::RichLabel>(row + "_Title_txt");
        m_description_labels[n] = &widget<engine::RichLabel>(row + "_Discription_txt");
        m_week_marks[n] = &widget<engine::Widget>(row + "_Semana_obj");
        m_rows[n] = &widget<engine::Widget>("licao" + std::to_string(n) + "_obj");
    }
    // Row 14 has a pointer of its own because posso_mostrar_licao14 decides its visibility by a
    // separate rule; hide_unfilled_rows stops at row 13.
    m_row14 = &widget<engine::Widget>("licao14_obj");
    m_format_panel = &widget<engine::Widget>("Lesson_formate_Panel");
    m_format_lesson = &widget<engine::RichLabel>("Lesson_formate_lesson_txt");
    m_download_panel = &widget<engine::Widget>("Downloading_Panel");
    m_bible_panel = &widget<engine::Widget>("Bible_StartUP_Panel");
    m_pdf_viewer = &widget<engine::PdfViewer>("PDF_Viewer");
    m_download_title = &widget<engine::Label>("Download_title_txt_TMP");
    m_percentage = &widget<engine::Label>("Progress_percentage_Counter_txt_TMP");
    m_progress_text = &widget<engine::Label>("Progresso_Text_TMP");
    m_progress_bar = &widget<engine::Slider>("Progress_bar_Slider");
    // Has to follow the lookups above, since it hands over the pointers they have just set.
    m_pdf.attach({m_pdf_viewer, m_progress_bar, m_percentage});
    m_library_rows.awake();

    bind_screen_services();
    // Adapts a method without parameters to an event handler; whatever argument the event carries
    // is dropped.
    auto plain = [this](const char* name, void (Lessons_List_scripts::*fn)()) {
        bind(name, [this, fn](const engine::EventArg&) { (this->*fn)(); });
    };
    plain("OPEN_Livros_SCENE", &Lessons_List_scripts::OPEN_Livros_SCENE);
    plain("Close_all_Panel", &Lessons_List_scripts::Close_all_Panel);
    plain("update_app", &Lessons_List_scripts::update_app);
    plain("Back_Close_PDF_btn", &Lessons_List_scripts::Back_Close_PDF_btn);
    bind("Keep_book", [this](const engine::EventArg&) { m_library_rows.keep_book(); });
    bind("Cancel_keep_book", [this](const engine::EventArg&) { m_library_rows.cancel(); });
    bind("open_Bible", [this](const engine::EventArg&) { Kestrum::open_Bible_chooser(engine(), scene_Lessons_List); });
    plain("initialize_Lesson_Title_Discription_from_cloud",
          &Lessons_List_scripts::initialize_Lesson_Title_Discription_from_cloud);
    bind("Open_Panel", [this](const engine::EventArg& arg) { Open_Panel(arg.is_string() ? arg.as_string() : ""); });
    // The argument is read inside the guard, so an event without a lesson number is reported under
    // the same error code as a failure in open_Lesson itself.
    bind("open_Lesson", [this](const engine::EventArg& arg) {
        catch_all(lessons_list_error::open_Lesson, [&] { open_Lesson(lesson_argument(arg)); });
    });
    // A format button also opens the panel its argument names, the way a button of the editor
    // carries two listeners: the panel first, then the format.
    auto format_button = [this](const char* name, void (Lessons_List_scripts::*fn)()) {
        bind(name, [this, fn](const engine::EventArg& arg) {
            if (arg.is_string())
                Open_Panel(arg.as_string());
            (this->*fn)();
        });
    };
    format_button("Get_PADRAO_Lesson_formates", &Lessons_List_scripts::Get_PADRAO_Lesson_formates);
    format_button("open_PDF_btn", &Lessons_List_scripts::open_PDF_btn);
    bind("save_insert_days_of_week_cloud", [this](const engine::EventArg& arg) {
        // Without an integer argument the lesson opened last is used.
        const long long lesson = arg.is_int() ? arg.as_int() : group().selected_Lesson;
        save_insert_days_of_week_cloud(static_cast<int>(group().selected_id_livro), static_cast<int>(lesson));
    });

    // The day-content writer is for editors only; other builds never show its control.
    if (auto* writer = scene().find("Save_days_of_week_btn"))
        writer->set_active(services().config.editor_tools);

    catch_all(screen_services_error::controller_created, [&] {
        m_pdf_viewer->set_active(false);
        ShowBannerTop();
        ShowInterstitial();
    });
    set_process(true);
}

// Takes over the book chosen on the previous screen, puts placeholders in the slots and starts
// listening for the lessons. Loading and display have separate guards, so that a failure while
// loading still leaves the placeholders drawn and the back button labelled.
void Lessons_List_scripts::start()
{
    LessonsListState& g = group();
    const BookListState& book = services().state.Book_List;

    // Until a snapshot fills it again, the missing 13th link tells the cover loader that the
    // lessons have not arrived; the other links stay as the last visit left them.
    g.Lesson_img_link_array[13].reset();
    for (int n = 1; n <= shown_lessons; ++n) {
        // The title placeholder is also a marker: holds_lesson and unfilled compare against this
        // exact constant to tell whether a slot has been filled. Any other text here would count
        // as a real lesson.
        g.Lesson_Title[n] = std::string(lessons::offline_title);
        g.Lesson_Discription[n] = std::string(lessons::offline_description);
    }
    g.selected_id_livro = book.selected_id_livro;
    g.selected_titulo_do_livro = book.selected_titulo_do_livro;
    g.selected_trimestre_do_livro = book.selected_trimestre_do_livro;
    g.Donate_Link = book.Donate_Link;
    g.App_Version_Cloud = book.App_Version_Cloud;
    // Book 3 gives "capa_livro3_licao". It is set before the cover routine starts, because the
    // loader's callback reads it.
    g.image_name = "capa_livro" + std::to_string(g.selected_id_livro) + "_licao";

    engine::log().info("leso734 selected_id_livro: " + std::to_string(g.selected_id_livro));
    engine::log().info("leso734 titulo_do_livro: " + text_or_empty(g.selected_titulo_do_livro));
    engine::log().info("leso734 trimestre: " + text_or_empty(g.selected_trimestre_do_livro));
    engine::log().info("leso734 Donate_Link: " + text_or_empty(g.Donate_Link));

    // Must come before the next line: Close_all_Panel hides the Bible panel too, and would undo
    // the greeting if it ran afterwards.
    Close_all_Panel();
    m_bible_panel->set_active(lessons::shows_bible_startup_panel(is_Bible_mode));

    catch_all(lessons_list_error::start_loading, [&] {
        start_probe(4);
        watch_connectivity();
        for (int day = 1; day <= 8; ++day) {
            g.days.dates[day] = std::string(lessons::offline_day_date);
            g.days.bodies[day] = std::string(lessons::offline_day_body);
            g.days.titles[day] = std::string(lessons::offline_day_title);
        }
        g.App_Persistent_Path = services().data_folder.string();
        // Must be set before carregar_licoes_do_cloud, which dereferences it.
        db_cloud = &services().docs;
        m_pdf.storage = &services().storage;
        carregar_licoes_do_cloud();
    });
    catch_all(lessons_list_error::start_display, [&] {
        initialize_Lesson_Title_txt();
        initialize_Lesson_Discription_txt();
        ShowBannerTop();
        ShowInterstitial();
        start_routine(Load_all_Lesson_img_cover());
        widget<engine::RichLabel>("Back_btn_txt").set_text("Voltar");
        m_library_rows.start();
    });
}

void Lessons_List_scripts::on_destroy()
{
    // Stopped before the rest is torn down, so that no further answer is written into a screen
    // that is going away.
    query_listener.stop();
    m_library_rows.on_destroy();
    destroy_banner();
}

void Lessons_List_scripts::carregar_licoes_do_cloud()
{
    // The listener is kept in a member so that on_destroy can stop it. Every successful answer,
    // the first or a later one, takes the same path into the slots.
    query_listener = db_cloud->listen(schema::lessons_query(group().selected_id_livro),
                                      guard([this](Result<platform::docs::QuerySnapshot> answer) {
                                          // A failed answer leaves the placeholders on show.
                                          if (answer)
                                              apply_lessons_snapshot(*answer);
                                      }));
}

// A document's slot is its position in the answer, not a number read from the document, so the
// order of the query decides which lesson is which. Slots past the last document are left alone:
// after a first answer of 13 documents, slot 14 still holds its placeholder, which is what hides
// its row.
void Lessons_List_scripts::apply_lessons_snapshot(const platform::docs::QuerySnapshot& snapshot)
{
    LessonsListState& g = group();
    engine::log().info("Callback received query snapshot.");
    int i = 1;
    for (const auto& document : snapshot.documents) {
        // The screen has room for 14 lessons; later documents are not applied.
        if (i > shown_lessons)
            break;
        engine::log().info(document.id);
        engine::log().info("Document data for " + document.id + " document:");
        for (const auto& [name, value] : document.fields) {
            // Converted before the null check because the log line wants text for every field,
            // including those that are stored as no value.
            std::string text = platform::docs::to_text(value);
            engine::log().info(name + ": " + text);
            for (const FieldTarget& target : field_targets()) {
                if (target.name != name)
                    continue;
                // A pending or null value reads as no value, like a field never written.
                Text stored = value.is_null() ? Text() : Text(std::move(text));
                // The same position i is used for both kinds of array, which keeps a lesson's
                // title and its day texts under one number.
                if (target.group_array)
                    (g.*target.group_array)[i] = std::move(stored);
                else
                    (this->*target.day_array)[i] = std::move(stored);
                // Besides ending the search, this matters because text may have been moved from
                // and must not be read by another pass.
                break;
            }
        }
        engine::log().info("ledt43 contador Newline to separate entries");
        // Advances even for a document with no known field, so the documents after it keep their
        // positions.
        ++i;
    }
}

// The order of the calls matters. The lesson texts are drawn first, the version gate then writes
// over them, and the week mark reads the Should_Update flag that the gate has just set.
void Lessons_List_scripts::update()
{
    catch_all(lessons_list_error::frame_loop, [&] {
        posso_mostrar_licao14();
        PADRAO_Progress_bar();
        m_download_title->set_text(Download_title_txt);
        if (engine().input().back_key_held()) {
            if (m_format_panel->active_in_hierarchy() || m_download_panel->active_in_hierarchy() ||
                m_bible_panel->active_in_hierarchy() || m_pdf_viewer->active_in_hierarchy())
                Back_Close_PDF_btn();
            else
                engine().load_scene(std::string(scene_Book_List));
        }
        initialize_Lesson_Title_txt();
        initialize_Lesson_Discription_txt();
        // Placed after the two text passes; before them, the update notice would be overwritten in
        // the same frame.
        apply_version_gate();
        show_week_mark();
        hide_unfilled_rows();
        show_offline_notice(shows_lessons());
        m_library_rows.update();
    });
}

// Returns the lowest lesson number whose week holds today, or 0 when there is none. The offline
// description names no day or month, so a slot that still holds it cannot match by its own line.
int Lessons_List_scripts::current_week_lesson() const
{
    const LessonsListState& g = group();
    const platform::LocalDate today = platform::local_date(services().clock, services().clock.now());
    for (int n = 1; n <= shown_lessons; ++n) {
        const std::size_t i = static_cast<std::size_t>(n);
        // A slot without a description is skipped altogether, even if its day dates could have
        // named the week.
        if (!g.Lesson_Discription[i])
            continue;
        // Days 1 and 7 are the fallback when the description is not a date: "Sábado, 4 de abril"
        // and "Sexta, 10 de abril" together read as the week from 4 to 10 April.
        if (lessons::is_current_week(*g.Lesson_Discription[i], text_or_empty((this->*day_arrays[1].dates)[i]),
                                     text_or_empty((this->*day_arrays[7].dates)[i]), today))
            return n;
    }
    return 0;
}

void Lessons_List_scripts::show_week_mark()
{
    // Fourteen short date lines a frame: cheaper than noticing when the slots or the day change.
    const int current = Should_Update ? 0 : current_week_lesson();
    // Sets every mark, not just the current one, so that an old mark goes out when the week
    // changes. A current value of 0 matches no row and clears them all.
    for (int n = 1; n <= shown_lessons; ++n)
        m_week_marks[static_cast<std::size_t>(n)]->set_active(n == current);
}

// True only for a real title: no value, an empty text and the placeholder all count as no lesson.
// This is not the opposite of unfilled, since a slot with an absent or empty title is neither.
bool Lessons_List_scripts::holds_lesson(int n) const
{
    const Text& title = group().Lesson_Title.at(static_cast<std::size_t>(n));
    return title && !title->empty() && *title != lessons::offline_title;
}

// One real title is enough. The row-hiding methods use this to tell a list that has arrived from
// one that is still all placeholders.
bool Lessons_List_scripts::shows_lessons() const
{
    for (int n = 1; n <= shown_lessons; ++n)
        if (holds_lesson(n))
            return true;
    return false;
}

// An optional without a value never equals the constant, so a title that arrived as null does not
// count as unfilled and its row stays visible.
bool Lessons_List_scripts::unfilled(int n) const
{
    return group().Lesson_Title.at(static_cast<std::size_t>(n)) == lessons::offline_title;
}

void Lessons_List_scripts::posso_mostrar_licao14()
{
    const LessonsListState& g = group();
    // Only a 14th lesson that says it is empty hides the row; a slot never filled keeps it while
    // no other lesson is on show.
    const bool empty = g.Lesson_Title[14] == std::string() && g.Lesson_Discription[14] == std::string();
    // Both texts must be present and empty for the first test to hide the row: an empty title
    // beside a filled description keeps it, and so does a null title, because an absent value
    // differs from an empty string. The second test covers a quarter of 13 lessons, where slot 14
    // was never written.
    m_row14->set_active(!empty && !(unfilled(14) && shows_lessons()));
}

// Hides leftover placeholders once at least one lesson is on show. Until then every placeholder
// row stays, so that the user can read the connection message.
void Lessons_List_scripts::hide_unfilled_rows()
{
    const bool lessons = shows_lessons();
    // Stops short of the last row on purpose; including row 14 would override what
    // posso_mostrar_licao14 decided earlier in the frame.
    for (int n = 1; n < shown_lessons; ++n)
        m_rows[static_cast<std::size_t>(n)]->set_active(!(unfilled(n) && lessons));
}

void Lessons_List_scripts::initialize_Lesson_Title_txt()
{
    const LessonsListState& g = group();
    m_header->set_text(
        lessons::header_markup(is_Bible_mode, g.selected_titulo_do_livro, g.selected_trimestre_do_livro));
    for (int n = 1; n <= shown_lessons; ++n)
        m_title_labels[n]->set_text(g.Lesson_Title[n] ? std::string_view(*g.Lesson_Title[n]) : std::string_view());
}

void Lessons_List_scripts::initialize_Lesson_Discription_txt()
{
    const LessonsListState& g = group();
    for (int n = 1; n <= shown_lessons; ++n)
        m_description_labels[n]->set_text(g.Lesson_Discription[n] ? std::string_view(*g.Lesson_Discription[n])
                                                                  : std::string_view());
}

// Despite its name this asks nothing of the cloud: it redraws the labels from the slots already
// held.
void Lessons_List_scripts::initialize_Lesson_Title_Discription_from_cloud()
{
    initialize_Lesson_Title_txt();
    initialize_Lesson_Discription_txt();
}

// Any difference counts, in either direction, so a local version ahead of the cloud's also brings
// up the notice.
bool Lessons_List_scripts::update_due() const { return group().App_Version_Cloud != group().App_Version_Local; }

// Only the labels are overwritten. The slots keep the lesson texts, so once the versions agree the
// next frame shows the lessons again without reloading.
void Lessons_List_scripts::apply_version_gate()
{
    if (!update_due()) {
        Should_Update = false;
        return;
    }
    Should_Update = true;
    const std::string description = lessons::update_notice_description(is_Bible_mode, services().config);
    for (int n = 1; n <= shown_lessons; ++n) {
        m_title_labels[n]->set_text(lessons::update_notice_title);
        m_description_labels[n]->set_text(description);
    }
}

// Called by its own button and by every tap on a lesson, so the flag check is what keeps an
// ordinary tap from opening the update link.
void Lessons_List_scripts::update_app()
{
    if (!Should_Update)
        return;
    catch_all(screen_services_error::open_link,
              [&] { open_address(lessons::update_link(is_Bible_mode, services().config)); });
}

void Lessons_List_scripts::OPEN_Livros_SCENE()
{
    catch_all(lessons_list_error::OPEN_Livros_SCENE,
              [&] { engine().load_scene(std::string(scene_Book_List)); });
}

// Leaves the PDF viewer alone; Back_Close_PDF_btn hides that first. The chosen format is cleared
// outside the guard, so it is forgotten even if a panel cannot be hidden.
void Lessons_List_scripts::Close_all_Panel()
{
    Lesson_formate.clear();
    catch_all(lessons_list_error::Close_all_Panel, [&] {
        m_format_panel->set_active(false);
        m_download_panel->set_active(false);
        m_bible_panel->set_active(false);
    });
}

// Keeps the format and download panels from showing together by hiding both before the named one
// appears. Unlike Close_all_Panel it keeps the chosen format and does not touch the Bible panel.
void Lessons_List_scripts::Open_Panel(std::string_view panel)
{
    catch_all(lessons_list_error::Open_Panel, [&] {
        m_format_panel->set_active(false);
        m_download_panel->set_active(false);
        set_active(panel, true);
    });
}

void Lessons_List_scripts::open_Lesson(int selected_Lesson_)
{
    catch_all(lessons_list_error::open_Lesson, [&] {
        const std::string n = std::to_string(selected_Lesson_);
        start_probe(0);
        update_app();
        Download_title_txt = "A Lição " + n + " está a ser baixada";
        // Guards the unchecked index in the next statement. A number outside the title array gives
        // an absent title, and the heading then shows the lesson number alone.
        const bool known = selected_Lesson_ >= 0 && selected_Lesson_ < total_Lesson;
        m_format_lesson->set_text(lessons::format_panel_heading(
            selected_Lesson_, known ? group().Lesson_Title[static_cast<std::size_t>(selected_Lesson_)] : Text{}));
        m_format_panel->set_active(true);
        ShowInterstitial();
        // Runs before selected_Lesson is set: if the number is out of range this throws, and the
        // earlier selection stays in place.
        get_Whole_lesson_from_DB(selected_Lesson_);
        group().selected_Lesson = selected_Lesson_;
        engine::log().info("Open Lesson Clicked\nselected_Lesson " + n);
    });
}

// Copies the lesson's texts instead of pointing at them, so a snapshot that arrives later does not
// change an opened lesson until it is opened again.
void Lessons_List_scripts::get_Whole_lesson_from_DB(int selected_Lesson_)
{
    // at() throws on a number outside the arrays, which the caller's catch-all logs.
    const auto n = static_cast<std::size_t>(selected_Lesson_);
    DayTexts& days = group().days;
    // All the arrays have the same size, so a bad number already throws on the first read here,
    // before any day text has been replaced.
    for (int day = 1; day <= 8; ++day)
        days.dates[day] = (this->*day_arrays[day].dates).at(n);
    for (int day = 1; day <= 8; ++day)
        days.bodies[day] = (this->*day_arrays[day].body).at(n);
    for (int day = 1; day <= 8; ++day)
        days.titles[day] = (this->*day_arrays[day].title).at(n);
}

void Lessons_List_scripts::Get_PADRAO_Lesson_formates()
{
    catch_all(lessons_list_error::text_edition, [&] {
        services().analytics.log_event("open_PADRAO_btn");
        Loading_Lesson_status = true;
        start_format("PADRAO");
    });
}

// Restarts the simulated progress from zero. The bar's maximum is the same constant that
// simulated_percentage divides by, so a bar value of 1.5 reads as 50 and a full bar as 100;
// changing one without the other would make them disagree.
void Lessons_List_scripts::start_format(std::string format)
{
    Lesson_formate = std::move(format);
    CountDown_Progress_Text_timer = 0;
    m_progress_bar->set_min(0);
    m_progress_bar->set_max(lessons::simulated_seconds);
    m_progress_bar->set_value(0);
    m_percentage->set_text("0" + percentage_signal);
}

// Also run by the device's back key when a panel or the viewer is open, so it has to work
// whichever of them is showing.
void Lessons_List_scripts::Back_Close_PDF_btn()
{
    m_pdf_viewer->set_active(false);
    Close_all_Panel();
}

// Has no guard of its own: the exception for a missing selection goes to the caller, which has to
// handle it. The title is returned as a copy.
std::pair<long long, std::string> Lessons_List_scripts::share_subject() const
{
    const LessonsListState& g = group();
    const long long n = g.selected_Lesson;
    // Only a number outside the title arrays (-1: no lesson tapped yet) leaves nothing to share;
    // element 0 exists and holds no title.
    if (n < 0 || n >= total_Lesson)
        throw std::out_of_range("no lesson selected to share (selected_Lesson " + std::to_string(n) + ")");
    // A title with no value contributes nothing to the text; the lesson is shared all the same.
    return {n, g.Lesson_Title[static_cast<std::size_t>(n)].value_or("")};
}

} // namespace orv::app
