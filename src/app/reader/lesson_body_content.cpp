#include "app/reader/lesson_body_content.h"

#include "app/reader/lesson_body_content_error_codes.h"
#include "app/screens/cover_cache.h"
#include "app/screens/scene_names.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "platform/analytics/analytics.h"
#include "platform/config/config.h"
#include "platform/device/clock.h"

#include <stdexcept>

namespace orv::app {

namespace {

constexpr const char* missionary_letter_event = "Carta_Missionaria";

} // namespace

int day_index_of_weekday(std::chrono::weekday weekday)
{
    if (!weekday.ok())
        return Lesson_Body_Content::unknown_day;
    // The week of the lessons starts on the Sabbath: Saturday is reading 1, Friday reading 7.
    return static_cast<int>((weekday.c_encoding() + 1) % 7) + 1;
}

int today_day_index(const platform::Clock& clock)
{
    int index = Lesson_Body_Content::unknown_day;
    catch_all(lesson_body_content_error::day_of_week,
              [&] { index = day_index_of_weekday(platform::local_date(clock, clock.now()).weekday); });
    return index;
}

std::string replace_escaped_line_breaks(std::string_view body)
{
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == 'n') {
            out += '\n';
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

Lesson_Body_Content::Lesson_Body_Content(Services& services)
    : ScreenServices(services, Screen::Reader),
      is_Bible_mode(orv::app::is_Bible_mode),
      Selected_Lesson(services.state.Lessons_List_scripts.selected_Lesson),
      App_Persistent_Path(services.state.Lessons_List_scripts.App_Persistent_Path),
      image_name(services.state.Lessons_List_scripts.image_name),
      App_Version_Cloud(services.state.Lessons_List_scripts.App_Version_Cloud),
      App_Version_Local(services.state.Lesson_Body_Content.App_Version_Local)
{
}

void Lesson_Body_Content::awake()
{
    bind_screen_services();
    bind("Show_Next_day_Lesson", [this](const engine::EventArg&) { Show_Next_day_Lesson(); });
    bind("Show_Prev_day_Lesson", [this](const engine::EventArg&) { Show_Prev_day_Lesson(); });
    bind("Back_to_Lessons_List", [this](const engine::EventArg&) { Back_to_Lessons_List(); });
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
        copy_day_texts();
        open_Local_Image(Selected_Lesson);
    });
    catch_all(lesson_body_content_error::start_reading, [this] {
        initialize_from_cloud();
        // Read once, so that the index stored and the reading shown cannot straddle a midnight.
        const int today = get_day_of_week_NUMBER();
        day_of_week = today;
        engine::log().info("day_of_week = " + std::to_string(day_of_week));
        get_daily_of_week_lesson(today);
        engine::log().info("get_day_of_week_NUMBER() = " + std::to_string(today));
        ShowBannerTop();
        show_day_controls();
    });
}

void Lesson_Body_Content::update()
{
    catch_all(lesson_body_content_error::frame_loop, [this] {
        initialize_from_cloud();
        if (App_Version_Cloud != App_Version_Local)
            show_update_notice();
        if (engine().input().back_key_held())
            Back_to_Lessons_List();
    });
}

void Lesson_Body_Content::on_destroy() { destroy_banner(); }

void Lesson_Body_Content::Show_Next_day_Lesson()
{
    catch_all(lesson_body_content_error::show_reading, [this] {
        Scrollbar_up();
        if (Selected_Lesson == 0)
            return;
        day_of_week = day_of_week < missionary_letter_day ? day_of_week + 1 : missionary_letter_day;
        get_daily_of_week_lesson(day_of_week);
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

int Lesson_Body_Content::shown_day() const
{
    if (Selected_Lesson == 0)
        return day_of_week == not_started_day ? 0 : 1;
    return day_of_week >= 1 && day_of_week <= missionary_letter_day ? day_of_week : 0;
}

std::string Lesson_Body_Content::day_marker() const
{
    const int day = shown_day();
    if (day == 0)
        return {};
    return "Dia " + std::to_string(day) + " de " + std::to_string(day_count());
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
    bool taken = false;
    catch_all(lesson_body_content_error::show_reading, [&] {
        switch (key.key) {
        // The arrows stop where the buttons do.
        case engine::Key::Left:
            taken = true;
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
            if (turn_page(down))
                break;
            if (down && !at_last_day()) {
                Show_Next_day_Lesson();
            } else if (!down && !at_first_day()) {
                // Paging back goes on from the end of the day before, as a book would.
                Show_Prev_day_Lesson();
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

void Lesson_Body_Content::Scrollbar_up() { widget<engine::Scrollbar>("Scrollbar_Vertical").set_value(1.0); }

void Lesson_Body_Content::initialize_from_cloud()
{
    if (m_tables_revision == m_days_revision)
        return;
    for (int n = 1; n < total_daily_lesson_to_show; ++n) {
        Date_string[n] = m_days.dates[n];
        Daily_title[n] = m_days.titles[n];
        Lesson_Body[n] = m_days.bodies[n];
    }
    m_tables_revision = m_days_revision;
}

int Lesson_Body_Content::get_day_of_week_NUMBER() const { return today_day_index(services().clock); }

void Lesson_Body_Content::get_daily_of_week_lesson(int day)
{
    catch_all(lesson_body_content_error::show_reading, [this, day] { show_reading(day); });
}

void Lesson_Body_Content::show_reading(int day)
{
    const int index = Selected_Lesson == 0 ? 1 : day;
    if (index < 1 || index >= total_daily_lesson_to_show)
        throw std::out_of_range("day index " + std::to_string(index) + " is outside the day tables (1 to " +
                                std::to_string(missionary_letter_day) + ")");
    if (index == missionary_letter_day) {
        services().analytics.log_event(missionary_letter_event);
        engine::log().info(missionary_letter_event);
    }
    // In this order, so that a failure leaves the labels before it with the new reading.
    widget<engine::RichLabel>("Date_txt").set_text(Date_string[index].value_or(""));
    widget<engine::Label>("Title_lesson_txt").set_text(Daily_title[index].value_or(""));
    const Text& body = Lesson_Body[index];
    if (!body)
        throw std::runtime_error("the text of day " + std::to_string(index) + " is none");
    widget<engine::RichLabel>("Body_txt").set_text(replace_escaped_line_breaks(*body));
}

void Lesson_Body_Content::show_update_notice()
{
    engine::log().info("App_Version = " + App_Version_Cloud);
    const UpdateNotice notice = update_notice(is_Bible_mode, services().config);
    widget<engine::RichLabel>("Date_txt").set_text(notice.date);
    widget<engine::Label>("Title_lesson_txt").set_text(notice.title);
    widget<engine::RichLabel>("Body_txt").set_text(notice.body);
}

void Lesson_Body_Content::open_Local_Image(long long image_id)
{
    open_saved_cover(*this, App_Persistent_Path, image_name.value_or(""), image_id,
                     widget<engine::RawImage>("Image_Lesson_cover_RawImage"));
}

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
