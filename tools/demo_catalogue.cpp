#include "tools/demo_catalogue.h"

#include "app/cloud/schema.h"
#include "app/state/edition.h"

#include <array>
#include <chrono>
#include <string_view>

namespace orv::tools::demo {

namespace {

namespace docs = platform::docs;
namespace schema = app::schema;
using namespace std::chrono;

struct DemoBook {
    const char* titulo;
    const char* categoria;
    // Publication day relative to today: most books are open already, the last one only opens
    // in a month, so the catalogue shows both sides of the publication gate.
    int days_from_today;
};

constexpr std::array<DemoBook, book_count> books{{
    {"O Livro de Daniel", "Adultos", -364},
    {"As Parábolas de Jesus", "Jovens", -273},
    {"Salmos para Cada Dia", "Adultos", -182},
    {"A Igreja em Atos", "Adolescentes", -91},
    {"Gálatas: A Liberdade em Cristo", "Adultos", -7},
    {"O Apocalipse Revelado", "Adultos", 30},
}};

constexpr std::array<const char*, lessons_per_book> lesson_themes{{
    "O começo da jornada", "Fé em tempos difíceis", "A oração", "A palavra viva", "Servir ao próximo",
    "A esperança", "O perdão", "A família", "A missão", "O descanso", "A gratidão", "A fidelidade",
    "A comunhão", "Olhando para o futuro",
}};

// Index 1 is the Sabbath, 2 to 7 Sunday to Friday, 8 the missionary letter (as in the schema).
constexpr std::array<const char*, 9> day_headings{{
    "", "Sábado", "Domingo", "Segunda-feira", "Terça-feira", "Quarta-feira", "Quinta-feira", "Sexta-feira",
    "Carta Missionária",
}};
constexpr std::array<const char*, 9> day_names{{
    "", "sábado", "domingo", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira",
    "a carta missionária",
}};
constexpr std::array<const char*, 9> day_subtitles{{
    "", "Introdução", "O ensino", "O exemplo", "A prática", "A promessa", "O desafio", "Para refletir",
    "Notícias do campo",
}};

constexpr std::array<const char*, 12> month_names{{
    "janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro",
    "novembro", "dezembro",
}};
constexpr std::array<const char*, 12> month_titles{{
    "Janeiro", "Fevereiro", "Março", "Abril", "Maio", "Junho", "Julho", "Agosto", "Setembro", "Outubro",
    "Novembro", "Dezembro",
}};

std::string n(long long value) { return std::to_string(value); }

unsigned month_index(const year_month_day& date) { return static_cast<unsigned>(date.month()) - 1; }

// "4 de abril".
std::string day_and_month(sys_days day)
{
    const year_month_day date{day};
    return n(static_cast<unsigned>(date.day())) + " de " + month_names[month_index(date)];
}

// The date line of a lesson's week: "4 a 10 de abril", or "28 de março a 3 de abril".
std::string week_line(sys_days first, sys_days last)
{
    const year_month_day a{first};
    const year_month_day b{last};
    if (a.month() == b.month())
        return n(static_cast<unsigned>(a.day())) + " a " + day_and_month(last);
    return day_and_month(first) + " a " + day_and_month(last);
}

// The quarter a book covers, from the month of its first lesson: "Abril, Maio, Junho 2026", with
// the year written after each month that ends one when the quarter crosses into the next.
std::string quarter_line(sys_days first)
{
    const year_month_day start{first};
    std::string line;
    for (int i = 0; i < 3; ++i) {
        const year_month month = year_month{start.year(), start.month()} + months{i};
        if (i > 0)
            line += ", ";
        line += month_titles[static_cast<unsigned>(month.month()) - 1];
        if (i == 2 || month.month() == December)
            line += " " + n(static_cast<int>(month.year()));
    }
    return line;
}

// The instant at which the local day `day` (a wall-clock date of the clock's zone) begins.
docs::Timestamp start_of(const platform::Clock& clock, sys_days day)
{
    // Noon of that day cannot fall into a summer-time gap, so its offset is the day's own.
    const platform::Instant noon_wall = platform::Instant{day} + hours{12};
    const platform::Instant noon = noon_wall - clock.utc_offset_at(noon_wall - clock.utc_offset());
    const platform::Instant midnight = platform::start_of_local_day(clock, noon);
    return docs::Timestamp{duration_cast<seconds>(midnight.time_since_epoch()).count(), 0};
}

std::string day_body(int book, int lesson, int day)
{
    const std::string who = "da lição " + n(lesson) + " (" + lesson_themes[lesson - 1] + ") do livro " + n(book) +
                            ", " + books[book - 1].titulo;
    if (day == 8)
        return "Querida família da igreja,\\n\\nesta é a carta missionária " + who +
               ". Ela conta, em poucas linhas, como o trabalho avança longe daqui.\\n\\nCom carinho, a equipe "
               "missionária.";
    // The readings alternate between rich text and plain text with line breaks only, as editors
    // write them both ways.
    if (day % 2 == 1)
        return "<b>" + std::string(day_headings[day]) + "</b>\\nTexto de demonstração para " + day_names[day] + " " +
               who + ".\\n\\n<i>Para refletir:</i> como esta leitura pode mudar o seu dia de hoje?\\n<b>Leia "
               "também:</b> <i>o texto bíblico da semana</i>.";
    return "Texto de demonstração para " + std::string(day_names[day]) + " " + who +
           ".\\nLeia com atenção e anote o que chamou a sua atenção.\\nCompartilhe com alguém o que aprendeu.";
}

docs::Map lesson_fields(const CatalogueOptions& options, int book, int lesson, sys_days sabbath)
{
    docs::Map fields;
    fields[std::string(schema::lesson_id_licao)] = lesson;
    fields[std::string(schema::lesson_a_titulo_da_licao)] =
        "Lição " + n(lesson) + ": " + lesson_themes[lesson - 1] + " (livro " + n(book) + ")";
    fields[std::string(schema::lesson_a_data_da_licao)] = week_line(sabbath, sabbath + days{6});
    fields[std::string(schema::lesson_a_img_capa_jpg_url)] = options.cover_base_url + lesson_cover_path(book, lesson);
    for (int day = 1; day <= 8; ++day) {
        const auto& names = schema::lesson_day_fields[static_cast<std::size_t>(day)];
        fields[std::string(names.dates)] =
            day == 8 ? std::string(day_headings[8])
                     : std::string(day_headings[day]) + ", " + day_and_month(sabbath + days{day - 1});
        fields[std::string(names.title)] = std::string(day_headings[day]) + " da lição " + n(lesson) +
                                           " do livro " + n(book) + ": " + day_subtitles[day];
        fields[std::string(names.body)] = day_body(book, lesson, day);
    }
    return fields;
}

} // namespace

std::string book_cover_path(int book) { return "capas/livro" + n(book) + ".jpg"; }

std::string lesson_cover_path(int book, int lesson) { return "capas/livro" + n(book) + "_licao" + n(lesson) + ".jpg"; }

std::string pdf_object_path(int book, int lesson)
{
    return "orvessa/livro" + n(book) + "/licao_pdf/licao" + n(lesson) + ".pdf";
}

std::string pdf_title(int book, int lesson)
{
    return "Livro " + n(book) + ", lição " + n(lesson) + ": " + lesson_themes[lesson - 1];
}

std::vector<docs::DocumentWrite> catalogue_documents(const CatalogueOptions& options)
{
    const platform::Clock& clock = *options.clock;
    const auto today_date = platform::local_date(clock, clock.now());
    const sys_days today = year{today_date.year} / month{today_date.month} / day{today_date.day};

    std::vector<docs::DocumentWrite> writes;
    for (int book = 1; book <= book_count; ++book) {
        const DemoBook& demo_book = books[static_cast<std::size_t>(book - 1)];
        const sys_days published = today + days{demo_book.days_from_today};
        // Lesson 1 starts on the first Sabbath from the publication day on.
        const sys_days first_sabbath = published + (Saturday - weekday{published});

        docs::Map fields;
        fields[std::string(schema::book_id_livro)] = book;
        fields[std::string(schema::book_titulo)] = demo_book.titulo;
        fields[std::string(schema::book_trimestre)] = quarter_line(first_sabbath);
        fields[std::string(schema::book_categoria)] = demo_book.categoria;
        fields[std::string(schema::book_link_img_capa)] = options.cover_base_url + book_cover_path(book);
        fields[std::string(schema::book_data_para_publicar)] = start_of(clock, published);
        writes.push_back({schema::book_document(book), std::move(fields), docs::SetMode::Overwrite});

        for (int lesson = 1; lesson <= lessons_per_book; ++lesson)
            writes.push_back({schema::lesson_document(book, lesson),
                              lesson_fields(options, book, lesson, first_sabbath + days{7 * (lesson - 1)}),
                              docs::SetMode::Overwrite});
    }

    docs::Map settings;
    // The demo publishes the version this build runs, so the version gate stays quiet.
    settings[std::string(schema::settings_app_Version)] = app::running_version;
    settings[std::string(schema::settings_App_Donation_Link)] = "https://orvessa.app/doar";
    writes.push_back({schema::settings_document(), std::move(settings), docs::SetMode::Overwrite});
    return writes;
}

} // namespace orv::tools::demo
