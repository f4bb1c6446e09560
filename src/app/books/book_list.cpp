/*
 * Runs the book selection screen. awake looks up the widgets and binds the buttons, so it must
 * come before start, which fills the slots with offline placeholders and attaches the settings and
 * books listeners. The listeners write into the shared BookListState, and update copies that state
 * to the labels every frame, so a callback does not need to touch a label itself. Opening a book
 * records it as the selection and, if its publication time has been reached, moves on to the
 * lessons scene. on_destroy stops both listeners, whose callbacks use this object.
 */
#include "app/books/book_list.h"

#include "app/books/book_catalogue.h"
#include "app/books/book_list_error_codes.h"
#include "app/bible/bible_navigation.h"
#include "app/cloud/schema.h"
#include "app/lessons/open_reading.h"
#include "app/notes/annotation_service.h"
#include "app/search/result_headings.h"
#include "app/search/search_service.h"
#include "app/screens/scene_names.h"
#include "app/screens/screen_services_error_codes.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "platform/ads/ad_network.h"
#include "platform/config/config.h"
#include "platform/device/clock.h"
#include "platform/time/time.h"

#include <stdexcept>

namespace orv::app {

namespace docs = platform::docs;

namespace {

constexpr const char* loading_panel_name = "Loading_carregar_Panel";
constexpr const char* notice_panel_name = "aviso_licao_Panel";
constexpr const char* reminders_panel_name = "Lembretes_Panel";
constexpr const char* bible_panel_name = "Bible_StartUP_Panel";
// The seeding controls; shown only in builds configured for editors.
constexpr const char* editor_panel_name = "Editor_Tools_Panel";

constexpr std::string_view timestamp_prefix = "Timestamp: ";

// Builds the numbered widget names of the layout: "livro", 3 and "_obj" give "livro3_obj".
std::string slot_name(const char* prefix, int n, const char* suffix)
{
    return prefix + std::to_string(n) + suffix;
}

// The search resumes where the erased piece began, because the following text has moved up to that
// position. The part must not be empty: an empty one would be found at the same place forever.
void remove_all(std::string& text, std::string_view part)
{
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
}

// A slot number of a bound button: an integer argument, or a failure for the handler's catch-all.
int slot_argument(const engine::EventArg& arg)
{
    if (!arg.is_int())
        throw std::invalid_argument("open_Livro expects a slot number, got '" + arg.to_string() + "'");
    return static_cast<int>(arg.as_int());
}

} // namespace

Book_List::Book_List(Services& services) : ScreenServices(services, Screen::Books) {}

Book_List::~Book_List() = default;

// The state belongs to Services, not to this object, so the selection and slot texts are shared
// with whatever else holds those Services.
BookListState& Book_List::group() const { return services().state.Book_List; }

void Book_List::awake()
{
    m_heading = &widget<engine::Label>("Lesson_app_Title_txt");
    m_back_label = &widget<engine::Label>("Back_btn_txt");
    m_loading_panel = &widget<engine::Widget>(loading_panel_name);
    m_notice_panel = &widget<engine::Widget>(notice_panel_name);
    m_bible_panel = &widget<engine::Widget>(bible_panel_name);
    m_resume_card = &widget<engine::Widget>("Continuar_obj");
    m_resume_where = &widget<engine::Label>("Continuar_where_txt");
    // Widgets are looked up once here because update writes to them every frame. Entry 0 gets no
    // widget, so the loops over these arrays start at 1.
    for (int n = 1; n < total_de_livros; ++n) {
        const auto i = static_cast<std::size_t>(n);
        m_slot_objects[i] = &widget<engine::Widget>(slot_name("livro", n, "_obj"));
        m_titles[i] = &widget<engine::Label>(slot_name("Lesson", n, "_Title_txt"));
        m_descriptions[i] = &widget<engine::RichLabel>(slot_name("Lesson", n, "_Discription_txt"));
        m_covers_widgets[i] = &widget<engine::RawImage>(slot_name("Lesson", n, "_img_cover"));
    }
    // The lookup may give null, so a layout without the seeding controls is accepted.
    if (auto* editor = scene().find(editor_panel_name))
        editor->set_active(services().config.editor_tools);

    // The callbacks read the group when they are called, not now: the folder is set in start and
    // the cover addresses arrive with a books snapshot. The at() calls make a number outside the
    // arrays throw instead of reading past them.
    CoverSet set;
    set.count = 16;
    set.open_name = "open_Cover_img_cover";
    set.watched = 1;
    set.transfer_error_is_error = false;
    set.folder = [this] { return group().App_Persistent_Path; };
    set.image_name = [this] { return group().image_name; };
    set.address = [this](int n) { return group().Capa_Livro_img_link_array.at(static_cast<std::size_t>(n)); };
    set.widget = [this](int n) -> engine::RawImage& { return *m_covers_widgets.at(static_cast<std::size_t>(n)); };
    m_covers = std::make_unique<CoverCache>(*this, std::move(set));

    data_inicial_livros_cloud = catalogue::catalogue_epoch_wall;
    // Worked out once and kept, since write_slot_labels needs these texts every frame and the
    // edition's configuration is only read here.
    m_heading_text = catalogue::heading_text(is_Bible_mode, services().config);
    m_notice_description = catalogue::update_notice_description(is_Bible_mode, services().config);

    // Binds a button to a method that takes no argument; whatever argument the event carries is
    // dropped.
    auto plain = [this](const char* name, void (Book_List::*fn)()) {
        bind(name, [this, fn](const engine::EventArg&) { (this->*fn)(); });
    };
    // The argument is converted inside catch_all because slot_argument throws on anything but an
    // integer, before open_Livro and its own catch_all are reached.
    bind("open_Livro", [this](const engine::EventArg& arg) {
        catch_all(book_list_error::open_Livro, [&] { open_Livro(slot_argument(arg)); });
    });
    plain("Close_all_Panel", &Book_List::Close_all_Panel);
    bind("Open_Panel", [this](const engine::EventArg& arg) {
        catch_all(book_list_error::Open_Panel, [&] { Open_Panel(arg.as_string()); });
    });
    plain("Back_Close_PDF_btn", &Book_List::Back_Close_PDF_btn);
    plain("initialize_Lesson_Title_Discription_from_cloud", &Book_List::initialize_Lesson_Title_Discription_from_cloud);
    plain("update_app", &Book_List::update_app);
    plain("insert_livros_cloud", &Book_List::insert_livros_cloud);
    plain("insert_livros_in_cloud", &Book_List::insert_livros_in_cloud);
    plain("insert_lessons_in_cloud", &Book_List::insert_lessons_in_cloud);
    bind("open_Bible", [this](const engine::EventArg&) { Kestrum::open_Bible_chooser(engine(), scene_Book_List); });
    bind("open_Continuar", [this](const engine::EventArg&) {
        catch_all(book_list_error::open_Continuar, [&] { open_Continuar(); });
    });
    bind_screen_services();

    // The book screen is the one that brings the ad network up; the other screens only ask it
    // for adverts.
    catch_all(screen_services_error::controller_created, [&] {
        auto& ads = services().ads;
        ads.set_auto_cache(platform::ad_type_interstitial, false);
        ads.initialize(services().config.appKey, platform::ad_types_all,
                       guard([this](std::vector<std::string> errors) { OnInitializationFinished(errors); }));
        ShowBannerTop();
        ShowInterstitial();
    });
    set_process(true);
}

void Book_List::start()
{
    // Must come before the Bible panel is shown below, because it hides that panel too.
    Close_all_Panel();
    m_loading_panel->set_active(true);
    // The upper limit for the loading panel: it goes after ten seconds even when no book arrives.
    // on_books_snapshot starts the same routine with 0 once a document has filled its slot.
    start_routine(desativa_Loading_carregar_Panel(10));
    if (catalogue::shows_bible_start_panel(is_Bible_mode))
        m_bible_panel->set_active(true);

    // Kept apart from the display block below, so that a failure while connecting does not stop
    // the texts from being written.
    catch_all(book_list_error::start_listeners, [&] {
        start_probe(1);
        watch_connectivity();
        group().App_Persistent_Path = services().data_folder.string();
        db = &services().docs;
        // The placeholders have to be in place before carregar_livros_do_cloud attaches its
        // listener, or they would overwrite books already delivered. Each slot's id starts as its
        // own number until a document brings another.
        for (int n = 1; n < total_de_livros; ++n) {
            const auto i = static_cast<std::size_t>(n);
            group().id_livro[i] = n;
            group().titulo_do_livro[i] = std::string(catalogue::offline_title);
            group().trimestre_do_livro[i] = std::string(catalogue::offline_description);
        }
        _ListenerRegistration_App_Settings =
            db->listen(schema::settings_document(), [this](Result<docs::DocumentSnapshot> snapshot) {
                // A failed answer leaves the published version as it was.
                if (snapshot)
                    catalogue::apply_settings_snapshot(group(), *snapshot);
            });
    });

    catch_all(book_list_error::start_display, [&] {
        initialize_Lesson_Title_txt();
        initialize_Lesson_Discription_txt();
        ShowBannerTop();
        ShowInterstitial();
        start_routine(Load_all_Book_cover_img_cover());
        m_back_label->set_text(catalogue::back_button_text(is_Bible_mode));
        // Last in the block because it throws when db is null; the labels, adverts and covers have
        // been started by then.
        carregar_livros_do_cloud();
    });
}

void Book_List::update()
{
    catch_all(book_list_error::frame_loop, [&] {
        if (engine().input().back_key_held())
            Close_all_Panel(); // the back key never leaves the book screen
        // The labels and the version gate are one write per label: the notice replaces the slot
        // texts in the same step instead of overwriting them after they were set.
        const bool due = catalogue::update_due(group().App_Version_Cloud, group().App_Version_Local);
        // Written from the group every frame, so a snapshot or a change of version shows on the
        // next frame without any notification.
        write_slot_labels(due);
        posso_mostrar_livros();
        show_resume_card();
        show_offline_notice(catalogue::shows_books(group()));
        // Kept for update_app, which opens the download address only while an update is due.
        Should_Update = due;
    });
}

void Book_List::on_application_focus(bool focused)
{
    engine::log().info(focused ? "user returned to your app " : "user left the app schedule all your notifications");
}

void Book_List::on_destroy()
{
    // Both callbacks capture this, so they have to be stopped before the object goes away.
    catch_all(screen_services_error::destroy, [&] {
        _ListenerRegistration_App_Settings.stop();
        query_listener.stop();
        destroy_banner();
    });
}

void Book_List::carregar_livros_do_cloud()
{
    if (!db)
        throw std::runtime_error("the cloud database is not open");
    // The registration is kept in a member so that on_destroy can stop it. A failed answer is
    // ignored and the slots go on showing what they had.
    query_listener = db->listen(schema::books_query(services().clock),
                                [this](Result<docs::QuerySnapshot> snapshot) {
                                    if (snapshot)
                                        on_books_snapshot(*snapshot);
                                });
}

// Exceptions end here, in a log line, instead of passing into the database code that made the
// call. Slots filled before the failure keep their new books. An empty snapshot starts no routine,
// so the loading panel then waits for the timer begun in start.
void Book_List::on_books_snapshot(const docs::QuerySnapshot& snapshot)
{
    try {
        catalogue::apply_books_snapshot(group(), snapshot,
                                        [this](int) { start_routine(desativa_Loading_carregar_Panel(0)); });
    } catch (const std::exception& e) {
        engine::log().error("The books snapshot stopped at " + std::string(e.what()));
    }
}

void Book_List::limpa_titulo_trimestre_do_livro() { catalogue::clear_book_texts(group()); }

void Book_List::posso_mostrar_livros()
{
    const auto& g = group();
    // What counts is whether a text has a value, not whether it is empty: only a reset by
    // clear_book_texts hides a slot. With five books in the snapshot, slots 6 to 16 go inactive.
    for (std::size_t n = 1; n < total_de_livros; ++n)
        m_slot_objects[n]->set_active(g.titulo_do_livro[n].has_value() || g.trimestre_do_livro[n].has_value());
}

void Book_List::initialize_Lesson_Title_txt()
{
    m_heading->set_text(m_heading_text);
    // A cleared slot has no title, so its label is emptied instead of keeping the previous book's.
    for (std::size_t n = 1; n < total_de_livros; ++n)
        m_titles[n]->set_text(group().titulo_do_livro[n].value_or(""));
}

void Book_List::initialize_Lesson_Discription_txt()
{
    for (std::size_t n = 1; n < total_de_livros; ++n)
        m_descriptions[n]->set_text(group().trimestre_do_livro[n].value_or(""));
}

// The notice goes to the labels only. The group keeps the books' texts, so they return on the next
// frame once the versions agree.
void Book_List::write_slot_labels(bool notice)
{
    if (!notice) {
        initialize_Lesson_Title_txt();
        initialize_Lesson_Discription_txt();
        return;
    }
    m_heading->set_text(m_heading_text);
    for (std::size_t n = 1; n < total_de_livros; ++n) {
        m_titles[n]->set_text(catalogue::update_notice_title);
        m_descriptions[n]->set_text(m_notice_description);
    }
}

void Book_List::initialize_Lesson_Title_Discription_from_cloud()
{
    initialize_Lesson_Title_txt();
    initialize_Lesson_Discription_txt();
}

// Several of these may be waiting at once, one from start and one per document. Each only hides
// the panel, so a late one changes nothing once the panel is gone.
engine::Routine Book_List::desativa_Loading_carregar_Panel(int segundo_desativar)
{
    co_await engine::wait(segundo_desativar);
    m_loading_panel->set_active(false);
}

engine::Routine Book_List::open_Lessons_List_scene_after(int seconds)
{
    co_await engine::wait(seconds);
    engine().load_scene(std::string(scene_Lessons_List));
}

void Book_List::Close_all_Panel()
{
    // The loading panel is left out on purpose of the list here: its routine hides it. update
    // calls this on every frame the back key is held, so it has to bear repetition.
    catch_all(book_list_error::Close_all_Panel, [&] {
        m_notice_panel->set_active(false);
        m_bible_panel->set_active(false);
        // The reminders panel is the study reminders' own; a layout without it has none to close.
        if (auto* reminders = scene().find(reminders_panel_name))
            reminders->set_active(false);
    });
}

void Book_List::Open_Panel(const std::string& panel)
{
    catch_all(book_list_error::Open_Panel, [&] {
        // The notice is hidden before the named panel is shown; in the other order, a request for
        // the notice panel itself would end with it hidden.
        m_notice_panel->set_active(false);
        set_active(panel, true);
    });
}

void Book_List::Back_Close_PDF_btn() { Close_all_Panel(); }

void Book_List::open_Livro(int slot)
{
    catch_all(book_list_error::open_Livro, [&] {
        start_probe(0);
        if (slot < 0 || slot >= total_de_livros)
            throw std::out_of_range("slot " + std::to_string(slot) + " is not a book slot");
        auto& g = group();
        const auto s = static_cast<std::size_t>(slot);
        // The selection is stored before the publication time is checked, so it changes even when
        // the book turns out to be too early or has no time.
        g.selected_id_livro = g.id_livro[s];
        g.selected_titulo_do_livro = g.titulo_do_livro[s];
        g.selected_trimestre_do_livro = g.trimestre_do_livro[s];

        const platform::Clock& clock = services().clock;
        // The comparison uses the start of the local day, not the present moment. A book published
        // at midnight on 30 March opens from that midnight on, while one published at 10:00 that
        // day opens only from 31 March.
        const platform::Instant today = platform::start_of_local_day(clock, clock.now());

        // The placeholders set in start bring no publication time, so a slot that has not had one
        // from any snapshot stops here.
        if (!g.data_para_publicar[s])
            throw std::runtime_error("slot " + std::to_string(slot) + " has no publication time");
        // Edits the stored text in place: the prefix is not part of RFC 3339 and would make the
        // parse below fail. On a second opening there is nothing left to remove.
        remove_all(*g.data_para_publicar[s], timestamp_prefix);
        const std::string& published = *g.data_para_publicar[s];
        auto parsed = platform::time::parse_rfc3339(published);
        if (!parsed)
            throw std::runtime_error(parsed.error());
        // Compared at full resolution, so a publication time with nanoseconds is not rounded.
        const bool too_early = platform::time::from_instant(today) < parsed->utc;
        // Needed only for the last debug line; the decision above is already made.
        const platform::Instant t = platform::time::to_instant(parsed->utc);

        if (too_early)
            m_notice_panel->set_active(true);
        else
            start_routine(open_Lessons_List_scene_after(0));

        engine::log().info("b4yb selected_id_livro " + std::to_string(g.selected_id_livro));
        engine::log().info("b4yb titulo_do_livro " + g.selected_titulo_do_livro.value_or(""));
        engine::log().info("b4yb trimestre " + g.selected_trimestre_do_livro.value_or(""));
        engine::log().info("b4yb data_para_publicar[selected_book_] " + published);
        engine::log().info("b4yb temp_DateTime " + catalogue::format_local_time(t, clock.utc_offset_at(t)));
    });
}

void Book_List::update_app()
{
    // Uses the result of the latest update, so pressing the button while the versions agree does
    // nothing.
    if (!Should_Update)
        return;
    catch_all(screen_services_error::open_link,
              [&] { open_address(catalogue::update_link(is_Bible_mode, services().config)); });
}

void Book_List::insert_livros_cloud() {}

void Book_List::insert_livros_in_cloud()
{
    catch_all(book_list_error::seeding, [&] {
        if (!db)
            throw std::runtime_error("the cloud database is not open");
        // The early date lets seeded books pass open_Livro's publication check at once and keeps
        // them within the books query, whose lower bound is computed the same way.
        const auto publication = catalogue::wall_time_as_timestamp(services().clock, data_inicial_livros_cloud);
        // Writes the seeded fields into documents 1 to 16, replacing the values those fields had.
        // The result of each write is ignored.
        for (int n = 1; n <= 16; ++n)
            db->set(schema::book_document(n),
                    catalogue::seeded_book_fields(n, services().config.sample_cover_url, publication),
                    docs::SetMode::Merge, [](Status) {});
    });
}

void Book_List::insert_lessons_in_cloud()
{
    catch_all(book_list_error::seeding, [&] {
        if (!db)
            throw std::runtime_error("the cloud database is not open");
        // Sixteen books of fourteen lessons make 224 separate writes; one that fails does not undo
        // the others.
        for (int n = 1; n <= 16; ++n)
            for (int m = 1; m <= 14; ++m)
                db->set(schema::lesson_document(n, m),
                        catalogue::seeded_lesson_fields(n, m, services().config.sample_cover_url),
                        docs::SetMode::Merge, [](Status) {});
    });
}

void Book_List::show_resume_card()
{
    // Without the notes service the card is left as the layout has it.
    notes::AnnotationService* notes = services().notes;
    if (!notes)
        return;
    const std::optional<notes::LastRead>& last = notes->last_read();
    std::string where;
    if (last) {
        // Only a lesson day needs a book title from the search service; for a Bible place, or when
        // that service is absent, the title passed on is empty.
        const notes::Place& place = last->place;
        const std::string book = place.is_lesson_day() && services().search
                                     ? services().search->book_title(place.book)
                                     : std::string();
        // 0 stands for no verse: a spot on verse 16 gives 16, a scroll offset gives 0.
        const int verse = last->spot.kind == notes::Spot::Kind::Verse ? static_cast<int>(last->spot.value) : 0;
        where = search::place_heading(place, book, verse);
    }
    // Written every frame (a label keeps a text equal to its own at the cost of a comparison):
    // the book's title comes with the store's answer, which may follow the notes'.
    m_resume_card->set_active(last.has_value());
    m_resume_where->set_text(where);
}

void Book_List::open_Continuar()
{
    notes::AnnotationService* notes = services().notes;
    if (!notes || !notes->last_read())
        return;
    // Taken as a copy, so place stays valid and unchanged even if opening the reading alters what
    // last_read returns.
    const notes::LastRead last = *notes->last_read();
    const notes::Place& place = last.place;
    if (place.is_lesson_day()) {
        lessons::ReadingPlace reading{place.book, place.lesson(), place.day, std::nullopt};
        // Without a scroll offset the field stays nullopt, so no position is passed on rather than
        // a position of zero.
        if (last.spot.kind == notes::Spot::Kind::ScrollOffset)
            reading.scroll = static_cast<float>(last.spot.value);
        lessons::open_reading(services(), engine(), reading);
        return;
    }
    // The chapter is given as both start and end, and an empty verse list means the whole chapter.
    bible::Reference ref{static_cast<int>(place.book), static_cast<int>(place.chapter()),
                         static_cast<int>(place.chapter()), {}};
    // Verses count from 1, so a value of 0 or less adds no span. Verse 16 becomes the span {16,
    // 16}.
    if (last.spot.kind == notes::Spot::Kind::Verse && last.spot.value > 0)
        ref.verses.push_back({static_cast<int>(last.spot.value), static_cast<int>(last.spot.value)});
    Kestrum::open_Bible_at(engine(), ref, scene_Book_List);
}

Text Book_List::donate_link() const { return group().Donate_Link; }

std::pair<long long, std::string> Book_List::share_subject() const
{
    const auto& g = group();
    const long long id = g.selected_id_livro;
    // Checked while still signed, because a negative id cast to size_t would turn into a huge
    // index.
    if (id < 0 || id >= total_de_livros)
        throw std::out_of_range("no book slot " + std::to_string(id) + " to share");
    // A slot without a title (entry 0, or one a shorter catalogue cleared) shares an empty title.
    return {id, g.titulo_do_livro[static_cast<std::size_t>(id)].value_or("")};
}

} // namespace orv::app
