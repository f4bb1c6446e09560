#pragma once

#include "platform/device/clock.h"
#include "platform/docstore/path.h"
#include "platform/docstore/query.h"

#include <array>
#include <string>
#include <string_view>

// Every collection, document and field name the app reads or writes, and the queries it runs.
// Screens take names from here only.
namespace orv::app::schema {

// Books: collection "orvessa", one document per book ("livro" + id when the seeding names them).
inline constexpr std::string_view books_collection = "orvessa";
inline constexpr std::string_view book_id_livro = "id_livro";
inline constexpr std::string_view book_titulo = "titulo";
inline constexpr std::string_view book_trimestre = "trimestre";
inline constexpr std::string_view book_categoria = "categoria";
inline constexpr std::string_view book_link_img_capa = "link_img_capa";
inline constexpr std::string_view book_data_para_publicar = "data_para_publicar";
inline constexpr std::size_t books_limit = 17;

// Lessons of book N: "orvessa" / "livro" + N / "licao_do_livro" + N.
inline constexpr std::string_view lesson_id_licao = "id_licao";
inline constexpr std::string_view lesson_a_titulo_da_licao = "a_titulo_da_licao";
inline constexpr std::string_view lesson_a_data_da_licao = "a_data_da_licao";
inline constexpr std::string_view lesson_a_img_capa_jpg_url = "a_img_capa_jpg_url";

// The fields of the eight readings: index 1 is the Sabbath, 2 to 7 Sunday to Friday, 8 the
// missionary letter. Index 0 is unused.
struct DayFields {
    std::string_view dates, title, body;
};
inline constexpr std::array<DayFields, 9> lesson_day_fields{{
    {"", "", ""},
    {"sabado_dia_mes", "sabado_titulo", "sabado_texto_licao"},
    {"domingo_dia_mes", "domingo_titulo", "domingo_texto_licao"},
    {"segunda_dia_mes", "segunda_titulo", "segunda_texto_licao"},
    {"terca_dia_mes", "terca_titulo", "terca_texto_licao"},
    {"quarta_dia_mes", "quarta_titulo", "quarta_texto_licao"},
    {"quinta_dia_mes", "quinta_titulo", "quinta_texto_licao"},
    {"sexta_dia_mes", "sexta_titulo", "sexta_texto_licao"},
    {"carta_missionaria", "cartaM_titulo", "cartaM_texto"},
}};

// The settings document "App_Settings" / "All_OS".
inline constexpr std::string_view settings_collection = "App_Settings";
inline constexpr std::string_view settings_document_id = "All_OS";
inline constexpr std::string_view settings_app_Version = "app_Version";
inline constexpr std::string_view settings_App_Donation_Link = "App_Donation_Link";

// The day-content record of lesson M: Day1_dates … Day8_lesson_body.
std::string day_record_field(int day, std::string_view kind); // kind: "dates", "title", "lesson_body"

// Decimal text of an id, with a leading minus sign for negative ids ("livro-1").
std::string book_document_id(long long book_id);        // "livro" + N
std::string lesson_document_id(long long lesson_number); // "licao" + M

platform::docs::CollectionPath books();
platform::docs::DocumentPath book_document(long long book_id);
platform::docs::CollectionPath lessons_of_book(long long book_id);
platform::docs::DocumentPath lesson_document(long long book_id, long long lesson_number);
platform::docs::DocumentPath settings_document();
platform::docs::DocumentPath day_content_record(long long lesson_number);

// The books query: "data_para_publicar" after 1 January 2000 00:00 on the device's wall clock,
// newest first, at most 17 documents.
platform::docs::Query books_query(const platform::Clock& clock);
// The lessons of one book in ascending "id_licao" order.
platform::docs::Query lessons_query(long long book_id);

// The cloud sample component's paths.
platform::docs::DocumentPath sample_lesson_document(long long book, long long lesson);
platform::docs::CollectionPath sample_users();

// Field-name matching: book fields are matched with the blanks around the name removed; lesson
// and settings fields are matched exactly, so these need no helper.
std::string_view trimmed_field_name(std::string_view name);
bool is_book_field(std::string_view stored_name, std::string_view wanted);

// Removes white space at both ends (the published version is compared that way).
std::string_view trim(std::string_view text);

} // namespace orv::app::schema
