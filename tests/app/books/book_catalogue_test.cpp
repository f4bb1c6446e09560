/*
 * Checks, without running the app, how book and settings snapshots are turned into the book list
 * state, and the small rules for versions, edition texts, seeded fields and time formatting. The
 * snapshot tests build documents in memory, apply them to a BookListState and read the slots back.
 * Slots are numbered from 1 to 16 and follow the order of the documents. Most book tests begin
 * with placeholder text in the slots, so that a slot left alone, one cleared and one filled can be
 * told apart. State carries over from one snapshot to the next, and several expectations depend on
 * that.
 */
#include "app/books/book_catalogue.h"
#include "app/cloud/schema.h"
#include "engine/log.h"
#include "platform/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using namespace orv;
namespace catalogue = orv::app::catalogue;
namespace docs = orv::platform::docs;
using ::testing::HasSubstr;

namespace {

// Throws when the literal does not parse, so a mistyped date fails the test instead of being
// compared as some other time.
docs::Timestamp at(const char* text)
{
    auto t = docs::parse_rfc3339(text);
    if (!t)
        throw std::runtime_error(t.error());
    return *t;
}

// Uses the id both as the document's own id and as the last part of its path under the books
// collection, and marks the document as existing.
docs::DocumentSnapshot book(const std::string& id, docs::Map fields)
{
    return docs::DocumentSnapshot{id, app::schema::books().doc(id), true, std::move(fields)};
}

docs::DocumentSnapshot full_book(int id, const char* title, const char* quarter, const char* category)
{
    return book("livro" + std::to_string(id), {{"id_livro", docs::Value(id)},
                                               {"titulo", docs::Value(title)},
                                               {"trimestre", docs::Value(quarter)},
                                               {"categoria", docs::Value(category)},
                                               {"link_img_capa", docs::Value("http://covers/" + std::to_string(id))},
                                               {"data_para_publicar", docs::Value(at("2024-03-30T03:00:00Z"))}});
}

// The group as the screen's start leaves it: placeholders in all 16 slots.
app::BookListState started_group()
{
    // Ids equal their slot numbers, so a later check that id_livro[n] is still n shows that no
    // document wrote to that slot. Entry 0 keeps its default value.
    app::BookListState g;
    for (std::size_t n = 1; n < 17; ++n) {
        g.id_livro[n] = static_cast<long long>(n);
        g.titulo_do_livro[n] = "Sem conexão com a internet";
        g.trimestre_do_livro[n] = "Por favor, verifique sua conexão e tente de novo!";
    }
    return g;
}

// The sink must stay declared before the attachment: members are destroyed in reverse order, so
// the attachment goes while the sink it was given still exists.
struct LogCapture {
    engine::MemorySink sink;
    engine::Log::Attachment attachment = engine::log().attach(sink);
};

} // namespace

TEST(BooksSnapshot, ThreeDocumentsFillTheFirstThreeSlotsAndClearTheRest)
{
    auto g = started_group();
    LogCapture log;
    // Collects the slot number passed to the callback, to show that it runs once per document and
    // in slot order.
    std::vector<int> after;
    // Position decides the slot: book 7 comes first and lands in slot 1, book 6 in slot 2 and book
    // 5 in slot 3, with no sorting by id.
    docs::QuerySnapshot snapshot{{full_book(7, "Fé", "Abril, Maio, Junho 2020", "Adultos"),
                                  full_book(6, "Esperança", "Janeiro 2020", "Jovens"),
                                  full_book(5, "Amor", "Outubro 2019", "Adultos")}};
    catalogue::apply_books_snapshot(g, snapshot, [&](int slot) { after.push_back(slot); });

    EXPECT_EQ(after, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(g.id_livro[1], 7);
    EXPECT_EQ(g.titulo_do_livro[2], "Esperança");
    // The description is the quarter followed by the category as stored in its slot, and that
    // category already carries its break and bold tags, as the next check shows for slot 3.
    EXPECT_EQ(g.trimestre_do_livro[1], "Abril, Maio, Junho 2020<br><b>Adultos</b>");
    EXPECT_EQ(g.categoria_do_livro[3], "<br><b>Adultos</b>");
    EXPECT_EQ(g.Capa_Livro_img_link_array[2], "http://covers/6");
    EXPECT_EQ(g.data_para_publicar[3], "Timestamp: 2024-03-30T03:00:00Z");
    // Clearing empties the optional title and description of slots 4 to 16. The id stays at its
    // placeholder number, so an id alone does not tell whether a slot holds a book; the title
    // does.
    for (std::size_t n = 4; n < 17; ++n) {
        EXPECT_FALSE(g.titulo_do_livro[n].has_value()) << n;
        EXPECT_FALSE(g.trimestre_do_livro[n].has_value()) << n;
        EXPECT_EQ(g.id_livro[n], static_cast<long long>(n)) << "only titles and descriptions are cleared";
    }
    EXPECT_TRUE(log.sink.contains("livro6"));
    EXPECT_TRUE(log.sink.contains("titulo: Esperança"));
    EXPECT_TRUE(log.sink.contains("id_livro: 5"));
}

TEST(BooksSnapshot, AnEmptySnapshotLeavesSlotOneAsItWas)
{
    auto g = started_group();
    // With no callback given and no documents, the clearing still runs, but it begins at slot 2.
    // An empty answer therefore leaves the offline placeholder visible in slot 1.
    catalogue::apply_books_snapshot(g, docs::QuerySnapshot{});
    EXPECT_EQ(g.titulo_do_livro[1], "Sem conexão com a internet");
    EXPECT_EQ(g.trimestre_do_livro[1], "Por favor, verifique sua conexão e tente de novo!");
    EXPECT_FALSE(g.titulo_do_livro[2].has_value());
    EXPECT_FALSE(g.trimestre_do_livro[16].has_value());
}

TEST(BooksSnapshot, ADocumentWithoutQuarterShowsTheCategoryTheSlotAlreadyHeld)
{
    auto g = started_group();
    // After this first snapshot slot 1 reads Q1 plus Adultos and slot 2 reads Q2 plus Jovens. The
    // second snapshot clears slot 2's description but not its category, so Jovens is appended to
    // nothing, while slot 1 keeps its whole text and gains Idosos at the end.
    catalogue::apply_books_snapshot(g, docs::QuerySnapshot{{full_book(2, "A", "Q1", "Adultos"),
                                                            full_book(1, "B", "Q2", "Jovens")}});
    // Neither document names a quarter; the second has no category either.
    catalogue::apply_books_snapshot(
        g, docs::QuerySnapshot{{book("livro2", {{"titulo", docs::Value("A")}, {"categoria", docs::Value("Idosos")}}),
                                book("livro1", {{"titulo", docs::Value("B")}})}});
    EXPECT_EQ(g.trimestre_do_livro[1], "Q1<br><b>Adultos</b><br><b>Idosos</b>")
        << "slot 1 is never cleared, so its earlier description gets the new category appended";
    EXPECT_EQ(g.trimestre_do_livro[2], "<br><b>Jovens</b>") << "slot 2's category stays from the earlier snapshot";
    // The second snapshot has no id_livro field, so this 1 is still the id that the first snapshot
    // put into slot 2.
    EXPECT_EQ(g.id_livro[2], 1);
}

TEST(BooksSnapshot, AnIdThatIsNotADecimalIntegerStopsTheSnapshotThere)
{
    auto g = started_group();
    // The bad document sits in the middle, so the test can check what happens before it, at it and
    // after it.
    docs::QuerySnapshot snapshot{{full_book(9, "Primeiro", "Q", "Adultos"),
                                  book("livroX", {{"id_livro", docs::Value("nove")}, {"titulo", docs::Value("Segundo")}}),
                                  full_book(7, "Terceiro", "Q", "Adultos")}};
    // Caught by hand instead of with a throw macro because the message matters: it has to name
    // both the document and the offending value. An exception of another type would leave the test
    // body and fail it.
    try {
        catalogue::apply_books_snapshot(g, snapshot);
        FAIL() << "the bad id must stop the snapshot";
    } catch (const std::invalid_argument& e) {
        EXPECT_THAT(e.what(), HasSubstr("livroX"));
        EXPECT_THAT(e.what(), HasSubstr("nove"));
    }
    // The snapshot is not rolled back. Slot 1 stays filled, slot 2 keeps its old id, and slot 3
    // has lost its placeholder title although its document was not reached, which shows that
    // clearing happens before the failing document is read.
    EXPECT_EQ(g.titulo_do_livro[1], "Primeiro");
    EXPECT_EQ(g.id_livro[2], 2);
    EXPECT_FALSE(g.titulo_do_livro[2].has_value()) << "the field after the bad id is never read";
    EXPECT_EQ(g.id_livro[3], 3);
    EXPECT_FALSE(g.titulo_do_livro[3].has_value());
}

// Ids go through their text form, so the number 12, the text 12 and the floating-point 12.0 give
// the same id. Blanks are trimmed from field names but not from the value, hence the rejection of
// a 12 with a leading blank.
TEST(BooksSnapshot, BookIdsAreReadFromTheirTextFormAndFieldNamesTrimmed)
{
    struct Case {
        docs::Value value;
        std::optional<long long> id; // none: rejected
    };
    // A sign is accepted on either side of zero. Rejected are a fraction, an empty text, a null
    // and a digit string too large for long long.
    const Case cases[] = {
        {docs::Value(12), 12},          {docs::Value("12"), 12},      {docs::Value(12.0), 12},
        {docs::Value("-3"), -3},        {docs::Value("+4"), 4},       {docs::Value("12.5"), std::nullopt},
        {docs::Value(" 12"), std::nullopt}, {docs::Value(""), std::nullopt}, {docs::Value(nullptr), std::nullopt},
        {docs::Value("99999999999999999999"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto g = started_group();
        // The tab and blanks around both names must vanish before lookup; otherwise neither the id
        // nor the title would reach slot 1.
        auto doc = book("livro", {{" id_livro\t", c.value}, {"  titulo ", docs::Value("T")}});
        if (c.id) {
            catalogue::apply_books_snapshot(g, docs::QuerySnapshot{{doc}});
            EXPECT_EQ(g.id_livro[1], *c.id) << docs::to_text(c.value);
            EXPECT_EQ(g.titulo_do_livro[1], "T");
        } else {
            // Only the rejection is checked here, not the exception type, since the cases fail for
            // different reasons.
            EXPECT_ANY_THROW(catalogue::apply_books_snapshot(g, docs::QuerySnapshot{{doc}})) << docs::to_text(c.value);
        }
    }
}

TEST(BooksSnapshot, DocumentsAfterTheSixteenthHaveNoSlot)
{
    auto g = started_group();
    docs::QuerySnapshot snapshot;
    // Counting down from 17 puts book 18 - n into slot n: slot 1 gets Livro 17, slot 16 gets Livro
    // 2, and Livro 1 is left over without a slot or a callback.
    for (int i = 17; i >= 1; --i)
        snapshot.documents.push_back(full_book(i, ("Livro " + std::to_string(i)).c_str(), "Q", "C"));
    int calls = 0;
    catalogue::apply_books_snapshot(g, snapshot, [&](int) { ++calls; });
    EXPECT_EQ(calls, 16);
    EXPECT_EQ(g.titulo_do_livro[1], "Livro 17");
    EXPECT_EQ(g.titulo_do_livro[16], "Livro 2");
    EXPECT_FALSE(g.titulo_do_livro[0].has_value()) << "entry 0 is never used";
}

// Unlike book fields, settings names have to match exactly, in case and in blanks. A value that is
// not a string is still taken in its text form, but with a warning in the log.
TEST(SettingsSnapshot, TakesTheTrimmedVersionAndTheDonationLink)
{
    struct Case {
        const char* name;
        docs::Map fields;
        bool exists;
        std::string version;
        std::optional<std::string> donate;
        bool warns;
    };
    // Rows that expect 2.1.7 without supplying it rely on the initial App_Version_Cloud of a fresh
    // BookListState: an unmatched name or a missing document leaves that value in place.
    const Case cases[] = {
        {"trailing blanks", {{"app_Version", docs::Value("2.1.7   ")}}, true, "2.1.7", std::nullopt, false},
        {"newer", {{"app_Version", docs::Value(" 2.1.8\n")}, {"App_Donation_Link", docs::Value("https://d/x")}},
         true, "2.1.8", "https://d/x", false},
        {"name with a blank is another field", {{" app_Version", docs::Value("9")}}, true, "2.1.7", std::nullopt, false},
        {"names are case-sensitive", {{"App_Version", docs::Value("9")}}, true, "2.1.7", std::nullopt, false},
        {"a number", {{"app_Version", docs::Value(3)}}, true, "3", std::nullopt, true},
        {"a map", {{"app_Version", docs::Value(docs::Map{{"v", docs::Value(1)}})}}, true, R"({"v":1})", std::nullopt,
         true},
        {"missing document", {}, false, "2.1.7", std::nullopt, false},
    };
    for (const auto& c : cases) {
        app::BookListState g;
        LogCapture log;
        docs::DocumentSnapshot snapshot{"All_OS", app::schema::settings_document(), c.exists, c.fields};
        catalogue::apply_settings_snapshot(g, snapshot);
        EXPECT_EQ(g.App_Version_Cloud, c.version) << c.name;
        EXPECT_EQ(g.Donate_Link, c.donate) << c.name;
        EXPECT_TRUE(log.sink.contains("Callback received document snapshot.")) << c.name;
        EXPECT_TRUE(log.sink.contains("Document data for All_OS document:")) << c.name;
        // Scans the levels of the captured lines, not their wording, so the text of the warning
        // may change freely.
        bool warned = false;
        for (const auto& line : log.sink.lines())
            warned = warned || line.level == engine::LogLevel::Warning;
        EXPECT_EQ(warned, c.warns) << c.name;
    }
}

// The comparison is for plain inequality, with no ordering of version numbers. Publishing an older
// version therefore also demands an update, and so does an empty one.
TEST(VersionRule, AnyDifferenceMakesAnUpdateDue)
{
    EXPECT_FALSE(catalogue::update_due("2.1.7", "2.1.7"));
    EXPECT_TRUE(catalogue::update_due("2.1.6", "2.1.7")) << "an older published version counts too";
    EXPECT_TRUE(catalogue::update_due("2.1.8", "2.1.7"));
    EXPECT_TRUE(catalogue::update_due("2.1.7 ", "2.1.7")) << "trimming happens when the version is read";
    EXPECT_TRUE(catalogue::update_due("", "2.1.7"));
}

TEST(Edition, TextsAndLinksFollowTheEdition)
{
    // The four configured texts differ from one another, so a mix-up between the two editions
    // shows in the result.
    platform::Config config;
    config.site_display_text = "site.example";
    config.bible_site_display_text = "biblia.example";
    config.share_link_url = "https://link.example/abre/app";
    config.bible_update_link_url = "https://biblia.example/abre/app";
    struct Case {
        bool bible;
        const char* heading;
        const char* back;
        const char* notice;
        const char* link;
    };
    // In the Bible edition the heading is a fixed name, while the notice and the link still come
    // from the configuration.
    for (const Case& c : {Case{false, "site.example", "Orvessa", "Baixar no nosso site site.example",
                               "https://link.example/abre/app"},
                          Case{true, "Cendral", "Estudo Bíblico", "Baixar no nosso site biblia.example",
                               "https://biblia.example/abre/app"}}) {
        EXPECT_EQ(catalogue::heading_text(c.bible, config), c.heading);
        EXPECT_EQ(catalogue::back_button_text(c.bible), c.back);
        EXPECT_EQ(catalogue::update_notice_description(c.bible, config), c.notice);
        EXPECT_EQ(catalogue::update_link(c.bible, config), c.link);
        EXPECT_EQ(catalogue::shows_bible_start_panel(c.bible), c.bible);
    }
}

TEST(Seeding, BookAndLessonValuesNameTheirBookAndLesson)
{
    const auto lesson = catalogue::seeded_lesson_fields(2, 10, "http://cover");
    auto text = [&](const char* name) { return lesson.at(name).text(); };
    EXPECT_EQ(text("a_titulo_da_licao"), "titulo da Lição 10 do livro2");
    EXPECT_EQ(text("a_data_da_licao"), "Data da Lição 10 do livro2");
    EXPECT_EQ(text("a_img_capa_jpg_url"), "http://cover");
    EXPECT_EQ(lesson.at("id_licao"), docs::Value(10));
    EXPECT_EQ(text("sabado_dia_mes"), "sabado licao10 do livro2");
    EXPECT_EQ(text("segunda_dia_mes"), "segunda feira licao10 do livro2");
    // The Wednesday and Friday date texts carry no lesson number, unlike those for Saturday and
    // Monday, so these two do not vary with the lesson argument.
    EXPECT_EQ(text("quarta_dia_mes"), "quarta feira dia mes do livro2");
    EXPECT_EQ(text("sexta_dia_mes"), "sexta feira dia mes do livro2");
    EXPECT_EQ(text("terca_texto_licao"), "texto da licao10 de terca-feira do livro2");
    EXPECT_EQ(text("domingo_titulo"), "titulo da licao10 de domingo do livro2");
    EXPECT_EQ(text("carta_missionaria"), "Carta Missionária");
    EXPECT_EQ(text("cartaM_texto"), "texto da Carta Missionária da licao10 do livro2");
    EXPECT_EQ(text("cartaM_titulo"), "titulo da Carta Missionária da licao10 do livro2");
    // Pins the number of fields, which catches one added or dropped that the checks above do not
    // name.
    EXPECT_EQ(lesson.size(), 28u);

    // An arbitrary time handed in by the caller must come back unchanged in data_para_publicar.
    const auto publication = docs::Timestamp{946684800, 0};
    const auto book_fields = catalogue::seeded_book_fields(16, "http://cover", publication);
    EXPECT_EQ(book_fields.at("id_livro"), docs::Value(16));
    EXPECT_EQ(book_fields.at("titulo").text(), "titulo do livro16");
    EXPECT_EQ(book_fields.at("trimestre").text(), "Abril, Maio, Junho 2020");
    EXPECT_EQ(book_fields.at("categoria").text(), "Adultos");
    EXPECT_EQ(book_fields.at("data_para_publicar"), docs::Value(publication));
}

TEST(OpeningDebugLine, LocalTimesCarryTheirZone)
{
    using namespace std::chrono;
    // One instant, 03:00 UTC, is shown in three zones: three hours back gives midnight, five and a
    // half hours ahead gives 08:30, and a zero offset is written as +00:00 instead of Z.
    const platform::Instant t = sys_days{year{2024} / March / 30} + hours{3};
    EXPECT_EQ(catalogue::format_local_time(t, hours{-3}), "2024-03-30T00:00:00-03:00");
    EXPECT_EQ(catalogue::format_local_time(t, hours{5} + minutes{30}), "2024-03-30T08:30:00+05:30");
    EXPECT_EQ(catalogue::format_local_time(t, seconds{0}), "2024-03-30T03:00:00+00:00");
}
