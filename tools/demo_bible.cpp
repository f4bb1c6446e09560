#include "tools/demo_bible.h"

#include "platform/sqlite/database.h"
#include "tools/demo_files.h"


#include <array>
#include <numeric>
#include <string>

namespace orv::tools::demo {

namespace sqlite = orv::platform::sqlite;

namespace {

struct BibleBook {
    const char* name;
    int chapters;
};

// The books in canonical order: row k of `book` is the book whose id is k.
constexpr std::array<BibleBook, bible_book_count> bible_books{{
    {"Gênesis", 50},        {"Êxodo", 40},           {"Levítico", 27},         {"Números", 36},
    {"Deuteronômio", 34},   {"Josué", 24},           {"Juízes", 21},           {"Rute", 4},
    {"1 Samuel", 31},       {"2 Samuel", 24},        {"1 Reis", 22},           {"2 Reis", 25},
    {"1 Crônicas", 29},     {"2 Crônicas", 36},      {"Esdras", 10},           {"Neemias", 13},
    {"Ester", 10},          {"Jó", 42},              {"Salmos", 150},          {"Provérbios", 31},
    {"Eclesiastes", 12},    {"Cânticos", 8},         {"Isaías", 66},           {"Jeremias", 52},
    {"Lamentações", 5},     {"Ezequiel", 48},        {"Daniel", 12},           {"Oséias", 14},
    {"Joel", 3},            {"Amós", 9},             {"Obadias", 1},           {"Jonas", 4},
    {"Miquéias", 7},        {"Naum", 3},             {"Habacuque", 3},         {"Sofonias", 3},
    {"Ageu", 2},            {"Zacarias", 14},        {"Malaquias", 4},         {"Mateus", 28},
    {"Marcos", 16},         {"Lucas", 24},           {"João", 21},             {"Atos", 28},
    {"Romanos", 16},        {"1 Coríntios", 16},     {"2 Coríntios", 13},      {"Gálatas", 6},
    {"Efésios", 6},         {"Filipenses", 4},       {"Colossenses", 4},       {"1 Tessalonicenses", 5},
    {"2 Tessalonicenses", 3}, {"1 Timóteo", 6},      {"2 Timóteo", 4},         {"Tito", 3},
    {"Filemom", 1},         {"Hebreus", 13},         {"Tiago", 5},             {"1 Pedro", 5},
    {"2 Pedro", 3},         {"1 João", 5},           {"2 João", 1},            {"3 João", 1},
    {"Judas", 1},           {"Apocalipse", 22},
}};

static_assert(std::accumulate(bible_books.begin(), bible_books.end(), 0,
                              [](int sum, const BibleBook& b) { return sum + b.chapters; }) == 1189);

// The first chapters of every book are long enough to scroll; the others keep the file small.
int verse_count(int chapter) { return chapter <= 3 ? 12 + 3 * chapter : 3; }

constexpr std::array<const char*, 4> verse_endings{{
    "Texto de demonstração para experimentar a leitura.",
    "Aqui estaria a palavra deste versículo.",
    "Leia devagar e medite no que foi lido.",
    "Este versículo só existe na base de demonstração.",
}};

Status fill(sqlite::Database& db)
{
    // `book` keeps its rows in id order and the reader selects without ORDER BY, so the rows come
    // back by rowid; the index on verse makes the chapter and verse lookups cheap and keeps each
    // chapter's verses in insertion order.
    TRY(db.exec("PRAGMA journal_mode = MEMORY;"
                "CREATE TABLE book (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                "CREATE TABLE verse (id INTEGER PRIMARY KEY, book_id INTEGER NOT NULL, "
                "chapter INTEGER NOT NULL, verse INTEGER NOT NULL, text TEXT NOT NULL);"
                "CREATE INDEX verse_by_chapter ON verse (book_id, chapter);"));
    TRY_ASSIGN(transaction, sqlite::Transaction::begin(db));
    TRY_ASSIGN(add_book, db.prepare("INSERT INTO book (id, name) VALUES (?, ?)"));
    TRY_ASSIGN(add_verse, db.prepare("INSERT INTO verse (book_id, chapter, verse, text) VALUES (?, ?, ?, ?)"));

    for (int id = 1; id <= bible_book_count; ++id) {
        const BibleBook& book = bible_books[static_cast<std::size_t>(id - 1)];
        {
            sqlite::Use use(add_book);
            TRY(use->bind(1, std::int64_t{id}));
            TRY(use->bind_unowned(2, book.name));
            TRY(use->run());
        }
        for (int chapter = 1; chapter <= book.chapters; ++chapter) {
            for (int verse = 1; verse <= verse_count(chapter); ++verse) {
                const std::string text = std::string(book.name) + " " + std::to_string(chapter) + ":" +
                                         std::to_string(verse) + " — " +
                                         verse_endings[static_cast<std::size_t>(verse) % verse_endings.size()];
                sqlite::Use use(add_verse);
                TRY(use->bind(1, std::int64_t{id}));
                TRY(use->bind(2, std::int64_t{chapter}));
                TRY(use->bind(3, std::int64_t{verse}));
                TRY(use->bind_unowned(4, text));
                TRY(use->run());
            }
        }
    }
    return transaction.commit();
}

} // namespace

Result<bool> write_demo_bible(const std::filesystem::path& path)
{
    // A locked temporary beside the database, which a later sweep removes should the tool be
    // killed while it fills it.
    TRY_ASSIGN(staged, platform::PartialFile::create(path));
    {
        // Closed at the end of this block, before the file is moved into place.
        Status filled = [&]() -> Status {
            TRY_ASSIGN(db, sqlite::Database::open(staged.temp_path(), sqlite::OpenMode::ReadWriteCreate));
            return fill(db);
        }();
        if (!filled)
            return std::move(filled).take_error().within("cannot write the Bible database " + path.string() + ": ");
    }
    return install_if_different(std::move(staged), path);
}

} // namespace orv::tools::demo
