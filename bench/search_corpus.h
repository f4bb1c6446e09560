/*
 * Builds repeatable Portuguese-like text. A word list made once per process feeds a seeded
 * generator that picks words by weight, and the sentences it forms fill either a SQLite file or a
 * list of lesson days. No outside randomness enters, so the same seed and the same order of draws
 * give the same text. The word list and the table of running weights are shared by every stream,
 * while each stream advances its own state. The Bible writer makes its own stream; the lesson
 * builder draws from the caller's, so its text depends on what was drawn before.
 */
#pragma once

// The texts the search benchmarks index: a generated Bible of full size (66 books, 1,189
// chapters, 31,102 verses) and lessons in the editors' markup, both of words drawn from one
// Portuguese vocabulary, a few words often and most rarely, as in real prose.
#include "app/search/search_index.h"
#include "bench_app.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::bench {

// generate_bible spreads both totals by quotient and remainder, so the row counts still match them
// exactly if they change.
inline constexpr int bible_verses = 31102;
inline constexpr int bible_chapters = 1189;

// Word n of the vocabulary comes about as often as 1 / (n + 1), as in prose (Zipf): the function
// words first, then the words of the scriptures (about one word in a thousand each, as "graça" or
// "Senhor" in a real text), then a long tail of made-up rare words.
inline const std::vector<std::string>& vocabulary()
{
    static const std::vector<std::string> words = [] {
        // Position sets frequency: inserting or moving a word shifts the weight of those after it
        // and changes the generated texts.
        std::vector<std::string> out{
            "de", "a", "o", "que", "e", "do", "da", "em", "um", "para", "com", "não", "uma", "os", "no", "se", "na",
            "por", "mais", "as", "dos", "como", "mas", "ao", "ele", "das", "à", "seu", "sua", "ou", "quando", "muito",
            "nos", "já", "eu", "também", "só", "pelo", "pela", "até", "isso", "ela", "entre", "depois", "sem",
            "mesmo", "aos", "seus", "quem", "nas", "me", "esse", "eles", "essa", "num", "nem", "suas", "meu", "às",
            "minha", "numa", "pelos", "elas", "qual", "nós", "lhe", "deles", "essas", "esses", "pelas", "este",
            "dele", "tu", "te", "vos", "lhes", "meus", "minhas", "teu", "tua", "nosso", "nossa", "dela", "esta",
            "estes", "aquele", "aquela", "isto", "aquilo", "ser", "foi", "é", "são", "era", "disse", "fez", "tem",
            "há", "vai", "estava",
            "Senhor", "Deus", "filho", "povo", "terra", "rei", "casa", "Israel", "homem", "coração", "dia",
            "filhos", "Jesus", "pai", "nome", "mão", "palavra", "vida", "cidade", "fé", "amor", "graça", "paz",
            "glória", "caminho", "verdade", "espírito", "luz", "noite", "mãe", "irmão", "nação", "monte", "mar",
            "rio", "pão", "vinho", "água", "fogo", "templo", "sacerdote", "profeta", "lei", "justiça",
            "misericórdia", "salvação", "esperança", "oração", "louvor", "bênção", "pecado", "perdão", "reino",
            "servo", "discípulo", "apóstolo", "igreja", "olhos", "voz", "sábado", "ovelha", "pastor", "semente",
            "árvore", "fruto", "vinha", "colheita", "trigo", "deserto", "Jerusalém", "Judá", "Egito", "Babilônia",
            "Moisés", "Davi", "Abraão", "João", "Pedro", "Paulo", "Maria", "José", "Elias", "Isaías", "Jeremias",
            "sabedoria", "conhecimento", "aliança", "promessa", "testemunho", "mandamento", "juízo", "ira",
            "consolo", "alegria", "tristeza", "lágrimas", "cântico", "trombeta", "altar", "sacrifício", "cordeiro",
            "sangue", "cruz", "túmulo", "ressurreição", "anjo", "trono", "coroa", "estrela", "sol", "lua", "nuvem",
            "vento", "chuva",
        };
        static constexpr std::array<const char*, 30> syllables{
            "ba", "be", "bi", "ca", "ce", "co", "da", "di", "fa", "fe", "ga", "go", "la", "li", "lu",
            "ma", "me", "mo", "na", "ni", "pa", "pe", "ra", "ri", "sa", "so", "ta", "te", "ção", "nha"};
        for (std::size_t n = 0; out.size() < 20000; ++n) {
            std::string word;
            // Writes k in base 30, lowest digit first, one syllable per digit. Starting at 30
            // gives at least two syllables: n = 0 makes k = 30, digits 0 and 1, "babe". No two
            // values of n give the same word.
            for (std::size_t k = n + 30; k > 0; k /= 30)
                word += syllables[k % 30];
            out.push_back(word);
        }
        return out;
    }();
    return words;
}

class WordStream {
public:
    explicit WordStream(std::uint64_t seed) : m_state(seed * 6364136223846793005ull + 1442695040888963407ull)
    {
        // Running sums of the weights 1, 1/2, 1/3 and so on: 1, 1.5, 1.833. They are built on
        // first use and kept for the life of the process, so the pointer stored below stays valid.
        static const std::vector<double> cumulative = [] {
            std::vector<double> out;
            double sum = 0;
            for (std::size_t n = 0; n < vocabulary().size(); ++n)
                out.push_back(sum += 1.0 / static_cast<double>(n + 1));
            return out;
        }();
        m_cumulative = &cumulative;
    }
    // The reference points into the shared vocabulary, so it outlives the stream and later calls
    // do not change it.
    const std::string& next()
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits of the state fit a double exactly; dividing by 2^53 gives a fraction
        // below 1, which is scaled to the sum of all weights.
        const double u = static_cast<double>(m_state >> 11) / 9007199254740992.0 * m_cumulative->back();
        // The first running sum not below u picks the word, so each word owns a stretch as wide as
        // its weight. With u = 1.2 the sums 1 and 1.5 give index 1, "a".
        const auto found = std::lower_bound(m_cumulative->begin(), m_cumulative->end(), u);
        const auto index = static_cast<std::size_t>(found - m_cumulative->begin());
        return vocabulary()[std::min(index, vocabulary().size() - 1)];
    }
    // Words keep their vocabulary case, and a count of zero gives just the full stop.
    std::string sentence(int words)
    {
        std::string out;
        for (int n = 0; n < words; ++n) {
            if (n)
                out += ' ';
            out += next();
        }
        out += '.';
        return out;
    }

private:
    std::uint64_t m_state;
    const std::vector<double>* m_cumulative = nullptr;
};

inline void sqlite_check(int rc, sqlite3* db, const char* what)
{
    // Stepping an INSERT to its end returns SQLITE_DONE rather than SQLITE_OK, so the step results
    // count as success too.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

// Writes a Bible database of full size in the shape the app downloads.
inline void generate_bible(const std::filesystem::path& file)
{
    // The file must not already hold these tables, since CREATE TABLE would then fail and throw.
    // One transaction spans all the inserts, which spares a commit for every verse.
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db, "open");
    sqlite_check(sqlite3_exec(db,
                              "CREATE TABLE book (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                              "CREATE TABLE verse (id INTEGER PRIMARY KEY, book_id INTEGER NOT NULL, chapter INTEGER "
                              "NOT NULL, verse INTEGER NOT NULL, text TEXT NOT NULL);"
                              "BEGIN",
                              nullptr, nullptr, nullptr),
                 db, "schema");
    sqlite3_stmt* book = nullptr;
    sqlite3_stmt* verse = nullptr;
    sqlite_check(sqlite3_prepare_v2(db, "INSERT INTO book (name) VALUES (?)", -1, &book, nullptr), db, "prepare");
    sqlite_check(sqlite3_prepare_v2(db, "INSERT INTO verse (book_id, chapter, verse, text) VALUES (?, ?, ?, ?)", -1,
                                    &verse, nullptr),
                 db, "prepare");
    WordStream words(1);
    // 18 chapters a book and 26 or 27 verses a chapter come to the real totals.
    int chapter_seen = 0;
    for (int b = 1; b <= 66; ++b) {
        // No id is given: in the empty table SQLite numbers the books from 1 in insertion order,
        // which is what makes b the right book_id for the verses below.
        const std::string name = "Livro " + std::to_string(b);
        sqlite3_bind_text(book, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite_check(sqlite3_step(book), db, "book");
        sqlite3_reset(book);
        // 1189 = 66 * 18 + 1, so book 1 gets 19 chapters and the other 65 get 18.
        const int chapters = b <= bible_chapters % 66 ? bible_chapters / 66 + 1 : bible_chapters / 66;
        for (int c = 1; c <= chapters; ++c, ++chapter_seen) {
            // 31102 = 1189 * 26 + 188, so the first 188 chapters get 27 verses and the rest 26.
            // chapter_seen runs on across books; restarting it for each book would break the
            // total.
            const int verses = bible_verses / bible_chapters + (chapter_seen < bible_verses % bible_chapters ? 1 : 0);
            for (int v = 1; v <= verses; ++v) {
                const std::string text = words.sentence(22);
                sqlite3_bind_int(verse, 1, b);
                sqlite3_bind_int(verse, 2, c);
                sqlite3_bind_int(verse, 3, v);
                sqlite3_bind_text(verse, 4, text.c_str(), -1, SQLITE_TRANSIENT);
                sqlite_check(sqlite3_step(verse), db, "verse");
                // A stepped statement must be reset before its parameters can be bound again for
                // the next verse.
                sqlite3_reset(verse);
            }
        }
    }
    // Both statements are finalized before the close, because sqlite3_close refuses a connection
    // that still has open statements.
    sqlite3_finalize(book);
    sqlite3_finalize(verse);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

// The eight readings of one lesson: a title and a body of about 1,500 bytes of markup each.
inline std::vector<app::search::LessonDay> generated_days(WordStream& words)
{
    std::vector<app::search::LessonDay> days;
    for (int day = 1; day <= 8; ++day) {
        std::string body = "<b>" + words.sentence(4) + "</b><br><i>Leia:</i> ";
        // The size counts bytes, markup included, and is tested before each sentence, so the body
        // ends at or a little past 1500.
        while (body.size() < 1500)
            body += words.sentence(18) + " ";
        days.push_back({day, words.sentence(3), body});
    }
    return days;
}

} // namespace orv::bench
