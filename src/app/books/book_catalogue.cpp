/*
 * Turns cloud snapshots into the state the book screen shows, and holds the small rules that go
 * with it. A books snapshot is logged, the old texts are cleared, and each document is then poured
 * into one slot, its fields recognised by name. A settings snapshot updates the published version
 * and the donation link in the same BookListState. The remaining functions keep no state: they
 * choose texts by edition, parse ids, convert times and build the documents for seeding. Nothing
 * here locks, so calls that share a BookListState must not overlap.
 */
#include "app/books/book_catalogue.h"

#include "app/cloud/schema.h"
#include "engine/log.h"
#include "platform/config/config.h"

#include <charconv>
#include <stdexcept>

namespace orv::app::catalogue {

namespace docs = platform::docs;

namespace {

// Entry 0 of the slot arrays is not filled from a snapshot; the first document goes to entry 1.
constexpr int first_slot = 1;

void log_document(const docs::DocumentSnapshot& document)
{
    engine::log().info(document.id);
    for (const auto& [name, value] : document.fields)
        engine::log().info(name + ": " + docs::to_text(value));
}

// Which of the slot's arrays a book field fills; book field names are matched with the blanks
// around them removed.
enum class BookField { None, IdLivro, Titulo, Trimestre, Categoria, LinkImgCapa, DataParaPublicar };

BookField book_field(std::string_view stored_name)
{
    // The trimmed name serves only for matching. A name that matches nothing falls through to
    // None, which fill_slot skips, so an extra field in a document leaves the slot unchanged.
    const std::string_view name = schema::trimmed_field_name(stored_name);
    if (name == schema::book_id_livro)
        return BookField::IdLivro;
    if (name == schema::book_titulo)
        return BookField::Titulo;
    if (name == schema::book_trimestre)
        return BookField::Trimestre;
    if (name == schema::book_categoria)
        return BookField::Categoria;
    if (name == schema::book_link_img_capa)
        return BookField::LinkImgCapa;
    if (name == schema::book_data_para_publicar)
        return BookField::DataParaPublicar;
    return BookField::None;
}

// Writes only the fields the document has; for one it lacks, the slot keeps its earlier value. An
// id that does not parse ends the loop, with the fields handled before it already stored.
void fill_slot(BookListState& group, std::size_t slot, const docs::DocumentSnapshot& document)
{
    for (const auto& [name, value] : document.fields) {
        switch (book_field(name)) {
        case BookField::IdLivro: {
            const std::string text = docs::to_text(value);
            try {
                group.id_livro[slot] = parse_decimal(text);
            } catch (const std::exception& e) {
                // parse_decimal throws invalid_argument or out_of_range; both leave here as
                // invalid_argument, with the document and field named so that the log line tells
                // which entry is meant.
                throw std::invalid_argument("document " + document.id + ": " + name + " " + e.what());
            }
            break;
        }
        case BookField::Titulo:
            group.titulo_do_livro[slot] = docs::to_text(value);
            break;
        case BookField::Trimestre:
            group.trimestre_do_livro[slot] = docs::to_text(value);
            break;
        case BookField::Categoria:
            // Stored already wrapped as bold text on a line of its own, so apply_books_snapshot
            // can append it to the description unchanged.
            group.categoria_do_livro[slot] = "<br><b>" + docs::to_text(value) + "</b>";
            break;
        case BookField::LinkImgCapa:
            group.Capa_Livro_img_link_array[slot] = docs::to_text(value);
            break;
        case BookField::DataParaPublicar:
            group.data_para_publicar[slot] = docs::to_text(value);
            break;
        case BookField::None:
            break;
        }
    }
}

// Only warns: both callers go on to use the value's text form whatever its type.
void warn_unless_text(const docs::DocumentSnapshot& snapshot, const std::string& name, const docs::Value& value)
{
    if (value.type() != docs::ValueType::Text)
        engine::log().warning("Settings document " + snapshot.id + ": " + name + " holds a " +
                              docs::to_string(value.type()) + " instead of a text; its text form is used");
}

} // namespace

void clear_book_texts(BookListState& group)
{
    // Slot 1 keeps its texts until a document replaces them, so an empty answer never blanks the
    // newest book.
    for (std::size_t n = 2; n < BookListState::total_de_livros; ++n) {
        group.titulo_do_livro[n].reset();
        group.trimestre_do_livro[n].reset();
    }
}

bool shows_books(const BookListState& group)
{
    // One match is enough. A slot without a title or with the offline placeholder does not count,
    // while an empty title does; descriptions are not looked at.
    for (std::size_t n = 1; n < BookListState::total_de_livros; ++n)
        if (const Text& title = group.titulo_do_livro[n]; title && *title != offline_title)
            return true;
    return false;
}

void apply_books_snapshot(BookListState& group, const docs::QuerySnapshot& snapshot,
                          const std::function<void(int slot)>& after_document)
{
    // Logged in a pass of their own before any slot changes, so the log lists the whole snapshot
    // even when a bad id stops the filling below.
    for (const auto& document : snapshot.documents)
        log_document(document);

    // Clearing first lets a shrinking catalogue leave the screen: after five books, a snapshot of
    // three leaves slots 4 and 5 without texts.
    clear_book_texts(group);

    std::size_t slot = first_slot;
    for (const auto& document : snapshot.documents) {
        // total_de_livros is one past the last slot, so with 16 slots the 17th document ends the
        // loop.
        if (slot >= BookListState::total_de_livros)
            break;
        // May throw on a bad id, which skips the callback for this document and all documents
        // after it.
        fill_slot(group, slot, document);
        if (after_document)
            after_document(static_cast<int>(slot));
        // The category is whatever the slot holds now, so a document without one shows the
        // category an earlier snapshot left in this slot.
        group.trimestre_do_livro[slot] =
            group.trimestre_do_livro[slot].value_or("") + group.categoria_do_livro[slot].value_or("");
        ++slot;
    }
}

void apply_settings_snapshot(BookListState& group, const docs::DocumentSnapshot& snapshot)
{
    engine::log().info("Callback received document snapshot.");
    engine::log().info("Document data for " + snapshot.id + " document:");
    if (!snapshot.exists)
        return;
    for (const auto& [name, value] : snapshot.fields) {
        engine::log().info(name + ": " + docs::to_text(value));
        if (name == schema::settings_App_Donation_Link) {
            warn_unless_text(snapshot, name, value);
            group.Donate_Link = docs::to_text(value);
        } else if (name == schema::settings_app_Version) {
            warn_unless_text(snapshot, name, value);
            // Trimmed because update_due compares the versions character by character: "1.2 "
            // against "1.2" would count as a due update.
            group.App_Version_Cloud = std::string(schema::trim(docs::to_text(value)));
        }
    }
}

std::string heading_text(bool bible_mode, const platform::Config& config)
{
    return bible_mode ? std::string("Cendral") : config.site_display_text;
}

std::string back_button_text(bool bible_mode) { return bible_mode ? "Estudo Bíblico" : "Orvessa"; }

std::string update_notice_description(bool bible_mode, const platform::Config& config)
{
    return "Baixar no nosso site " + (bible_mode ? config.bible_site_display_text : config.site_display_text);
}

// The result refers into config, so it must not be kept longer than config lives.
const std::string& update_link(bool bible_mode, const platform::Config& config)
{
    return bible_mode ? config.bible_update_link_url : config.share_link_url;
}

long long parse_decimal(std::string_view text)
{
    // from_chars reads a minus sign but not a plus sign, and stops quietly at anything else.
    std::string_view number = text;
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    // The digits are checked apart from the minus sign because from_chars alone would read "12a"
    // as 12; here it throws. An empty text or a lone sign leaves no digits and throws too.
    const std::string_view digits = !number.empty() && number.front() == '-' ? number.substr(1) : number;
    const bool all_digits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!all_digits)
        throw std::invalid_argument("'" + std::string(text) + "' is not a decimal integer");
    long long value = 0;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    // After the digit check, size is the only way left to fail: 9223372036854775808 is one more
    // than a 64-bit long long holds.
    if (parsed.ec == std::errc::result_out_of_range)
        throw std::out_of_range("'" + std::string(text) + "' does not fit a book id");
    return value;
}

// The instant depends on the clock's zone: midnight on a clock three hours behind UTC becomes
// 03:00 UTC.
docs::Timestamp wall_time_as_timestamp(const platform::Clock& clock, std::chrono::sys_seconds wall)
{
    return platform::time::from_instant(platform::instant_of_wall_clock(clock, wall));
}

// Book 3 gets the title "titulo do livro3". The category is written without markup, since
// fill_slot adds it on reading.
docs::Map seeded_book_fields(int book, const std::string& cover_url, docs::Timestamp publication)
{
    return docs::Map{
        {std::string(schema::book_id_livro), docs::Value(book)},
        {std::string(schema::book_titulo), docs::Value("titulo do livro" + std::to_string(book))},
        {std::string(schema::book_link_img_capa), docs::Value(cover_url)},
        {std::string(schema::book_trimestre), docs::Value("Abril, Maio, Junho 2020")},
        {std::string(schema::book_categoria), docs::Value("Adultos")},
        {std::string(schema::book_data_para_publicar), docs::Value(publication)},
    };
}

docs::Map seeded_lesson_fields(int book, int lesson, const std::string& cover_url)
{
    const std::string M = std::to_string(lesson);
    const std::string N = std::to_string(book);
    // How each reading names its day: in the date line (where the last three days carry no
    // lesson number) and in the title and body.
    struct Day {
        const char* date_line;
        bool numbered_date;
        const char* name;
    };
    static constexpr Day days[] = {
        {"sabado", true, "sabado"},
        {"domingo", true, "domingo"},
        {"segunda feira", true, "segunda-feira"},
        {"terca feira", true, "terca-feira"},
        {"quarta feira", false, "quarta-feira"},
        {"quinta feira", false, "quinta-feira"},
        {"sexta feira", false, "sexta-feira"},
    };
    docs::Map fields{
        {std::string(schema::lesson_id_licao), docs::Value(lesson)},
        {std::string(schema::lesson_a_titulo_da_licao), docs::Value("titulo da Lição " + M + " do livro" + N)},
        {std::string(schema::lesson_a_img_capa_jpg_url), docs::Value(cover_url)},
        {std::string(schema::lesson_a_data_da_licao), docs::Value("Data da Lição " + M + " do livro" + N)},
    };
    // days counts from 0 but its field names start at entry 1, hence d + 1: sabado takes entry 1
    // and sexta-feira entry 7, which leaves entry 8 for the missionary letter below.
    for (std::size_t d = 0; d < std::size(days); ++d) {
        const auto& names = schema::lesson_day_fields[d + 1];
        const Day& day = days[d];
        // For lesson 2 of book 5, Saturday reads "sabado licao2 do livro5" and Wednesday "quarta
        // feira dia mes do livro5".
        fields[std::string(names.dates)] = day.numbered_date
                                               ? docs::Value(std::string(day.date_line) + " licao" + M + " do livro" + N)
                                               : docs::Value(std::string(day.date_line) + " dia mes do livro" + N);
        fields[std::string(names.body)] = docs::Value("texto da licao" + M + " de " + day.name + " do livro" + N);
        fields[std::string(names.title)] = docs::Value("titulo da licao" + M + " de " + day.name + " do livro" + N);
    }
    const auto& letter = schema::lesson_day_fields[8];
    fields[std::string(letter.dates)] = docs::Value("Carta Missionária");
    fields[std::string(letter.body)] = docs::Value("texto da Carta Missionária da licao" + M + " do livro" + N);
    fields[std::string(letter.title)] = docs::Value("titulo da Carta Missionária da licao" + M + " do livro" + N);
    return fields;
}

std::string format_local_time(platform::Instant instant, std::chrono::seconds offset)
{
    // A failure comes back as text instead of an exception, so a date that cannot be formatted
    // does not interrupt the caller's logging.
    auto text = platform::time::format(platform::time::from_instant(instant), offset, platform::time::local_seconds);
    return text ? std::move(text).value() : text.error();
}

} // namespace orv::app::catalogue
