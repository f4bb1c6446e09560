#pragma once

#include "app/state/edition.h"

#include <array>
#include <optional>
#include <string>

namespace orv::app {

// A nullable text: none (std::nullopt) differs from the empty text "".
using Text = std::optional<std::string>;

// What the book screen keeps for the screens after it. Slot n (1 to 16) is entry n of the arrays;
// entry 0 is never used.
struct BookListState {
    static constexpr int total_de_livros = 17;
    template <class T>
    using Slots = std::array<T, total_de_livros>;

    std::string image_name = "capa_livro";
    std::string App_Persistent_Path;
    std::string App_Version_Local = running_version;
    std::string App_Version_Cloud = running_version;
    Text Donate_Link;
    Slots<long long> id_livro{};
    Slots<Text> titulo_do_livro, trimestre_do_livro, categoria_do_livro, Capa_Livro_img_link_array, data_para_publicar;
    long long selected_id_livro = -1;
    Text selected_titulo_do_livro, selected_trimestre_do_livro;
};

// The eight readings of the opened lesson: index 1 (Sabbath) to 8 (missionary letter).
struct DayTexts {
    std::array<Text, 9> dates, titles, bodies;
};

// What the lesson list keeps: its copy of the selection, its lesson slots (1 to 14) and the opened
// lesson's day texts.
struct LessonsListState {
    static constexpr int total_Lesson = 15;
    template <class T>
    using Slots = std::array<T, total_Lesson>;

    Text image_name;
    std::string App_Persistent_Path;
    std::string App_Version_Local;
    std::string App_Version_Cloud;
    Text Donate_Link;
    long long selected_id_livro = -1;
    Text selected_titulo_do_livro, selected_trimestre_do_livro;
    long long selected_Lesson = -1;
    Slots<Text> Lesson_Title, Lesson_Discription, Lesson_img_link_array;
    DayTexts days;
};

struct LessonBodyState {
    static constexpr int total_daily_lesson_to_show = 9;
    std::string App_Version_Local;
    // A reading opened at a given place (lessons/open_reading.h) instead of today's: the day and
    // where its text stood. The reader takes them when it starts and clears them.
    std::optional<int> open_day;
    std::optional<float> open_scroll;
};

// The process-wide values the screens hand to one another, one group per screen controller. They
// are never saved; each process starts from these defaults and every scene load keeps them.
class AppState {
public:
    // `social_page_url` is the donation link until the settings document says otherwise.
    explicit AppState(const std::string& social_page_url);

    BookListState Book_List;
    LessonsListState Lessons_List_scripts;
    LessonBodyState Lesson_Body_Content;
};

} // namespace orv::app
