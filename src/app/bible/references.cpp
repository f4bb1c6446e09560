#include "app/bible/references.h"

#include "engine/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::app::bible {

namespace {

constexpr std::array<Book, 66> book_table{{
    {1, "Gênesis", "Gn", 50},          {2, "Êxodo", "Êx", 40},
    {3, "Levítico", "Lv", 27},         {4, "Números", "Nm", 36},
    {5, "Deuteronômio", "Dt", 34},     {6, "Josué", "Js", 24},
    {7, "Juízes", "Jz", 21},           {8, "Rute", "Rt", 4},
    {9, "1 Samuel", "1Sm", 31},        {10, "2 Samuel", "2Sm", 24},
    {11, "1 Reis", "1Rs", 22},         {12, "2 Reis", "2Rs", 25},
    {13, "1 Crônicas", "1Cr", 29},     {14, "2 Crônicas", "2Cr", 36},
    {15, "Esdras", "Ed", 10},          {16, "Neemias", "Ne", 13},
    {17, "Ester", "Et", 10},           {18, "Jó", "Jó", 42},
    {19, "Salmos", "Sl", 150},         {20, "Provérbios", "Pv", 31},
    {21, "Eclesiastes", "Ec", 12},     {22, "Cânticos", "Ct", 8},
    {23, "Isaías", "Is", 66},          {24, "Jeremias", "Jr", 52},
    {25, "Lamentações", "Lm", 5},      {26, "Ezequiel", "Ez", 48},
    {27, "Daniel", "Dn", 12},          {28, "Oséias", "Os", 14},
    {29, "Joel", "Jl", 3},             {30, "Amós", "Am", 9},
    {31, "Obadias", "Ob", 1},          {32, "Jonas", "Jn", 4},
    {33, "Miquéias", "Mq", 7},         {34, "Naum", "Na", 3},
    {35, "Habacuque", "Hc", 3},        {36, "Sofonias", "Sf", 3},
    {37, "Ageu", "Ag", 2},             {38, "Zacarias", "Zc", 14},
    {39, "Malaquias", "Ml", 4},        {40, "Mateus", "Mt", 28},
    {41, "Marcos", "Mc", 16},          {42, "Lucas", "Lc", 24},
    {43, "João", "Jo", 21},            {44, "Atos", "At", 28},
    {45, "Romanos", "Rm", 16},         {46, "1 Coríntios", "1Co", 16},
    {47, "2 Coríntios", "2Co", 13},    {48, "Gálatas", "Gl", 6},
    {49, "Efésios", "Ef", 6},          {50, "Filipenses", "Fp", 4},
    {51, "Colossenses", "Cl", 4},      {52, "1 Tessalonicenses", "1Ts", 5},
    {53, "2 Tessalonicenses", "2Ts", 3}, {54, "1 Timóteo", "1Tm", 6},
    {55, "2 Timóteo", "2Tm", 4},       {56, "Tito", "Tt", 3},
    {57, "Filemom", "Fm", 1},          {58, "Hebreus", "Hb", 13},
    {59, "Tiago", "Tg", 5},            {60, "1 Pedro", "1Pe", 5},
    {61, "2 Pedro", "2Pe", 3},         {62, "1 João", "1Jo", 5},
    {63, "2 João", "2Jo", 1},          {64, "3 João", "3Jo", 1},
    {65, "Judas", "Jd", 1},            {66, "Apocalipse", "Ap", 22},
}};

// The spellings of each book, folded (lowercase ASCII, accents dropped), blank-separated; "_"
// stands for a blank inside a name. A leading "^" marks a spelling that is also an everyday
// lowercase word, a reference in running text only when capitalised; a leading "!" one that
// names this book only when written with an accent (which the folding drops). A numbered book's
// spellings go after its number.
struct Spellings {
    int book;
    int ordinal;
    std::string_view words;
};

constexpr Spellings spelling_table[] = {
    {1, 0, "genesis gn gen"},
    {2, 0, "exodo ex exo"},
    {3, 0, "levitico lv lev"},
    {4, 0, "numeros nm ^num"},
    {5, 0, "deuteronomio dt deut"},
    {6, 0, "josue js jos"},
    {7, 0, "juizes jz jui"},
    {8, 0, "rute rt"},
    {9, 1, "samuel sm sam"},
    {10, 2, "samuel sm sam"},
    {11, 1, "reis rs"},
    {12, 2, "reis rs"},
    {13, 1, "cronicas cr cron"},
    {14, 2, "cronicas cr cron"},
    {15, 0, "esdras ed esd"},
    {16, 0, "neemias ne nee"},
    {17, 0, "ester et est"},
    {18, 0, "!jo"},
    {19, 0, "salmos salmo sl ^sal slm"},
    {20, 0, "proverbios pv prov"},
    {21, 0, "eclesiastes ec ecl"},
    {22, 0, "canticos cantico cantares ct cnt cant cantico_dos_canticos canticos_dos_canticos "
            "cantares_de_salomao"},
    {23, 0, "isaias is isa"},
    {24, 0, "jeremias jr jer"},
    {25, 0, "lamentacoes lm lam lamentacoes_de_jeremias"},
    {26, 0, "ezequiel ez ezq ezeq"},
    {27, 0, "daniel dn dan"},
    {28, 0, "oseias ^os"},
    {29, 0, "joel jl"},
    {30, 0, "amos am"},
    {31, 0, "obadias abdias ob obd"},
    {32, 0, "jonas jn"},
    {33, 0, "miqueias mq miq"},
    {34, 0, "naum ^na"},
    {35, 0, "habacuque habacuc hc hab"},
    {36, 0, "sofonias sf sof"},
    {37, 0, "ageu ag"},
    {38, 0, "zacarias zc zac"},
    {39, 0, "malaquias ml ^mal"},
    {40, 0, "mateus mt"},
    {41, 0, "marcos mc"},
    {42, 0, "lucas lc"},
    {43, 0, "joao jo"},
    {44, 0, "atos at atos_dos_apostolos"},
    {45, 0, "romanos rm rom"},
    {46, 1, "corintios co cor"},
    {47, 2, "corintios co cor"},
    {48, 0, "galatas gl gal"},
    {49, 0, "efesios ef"},
    {50, 0, "filipenses fp fl fil flp"},
    {51, 0, "colossenses cl col"},
    {52, 1, "tessalonicenses ts tes"},
    {53, 2, "tessalonicenses ts tes"},
    {54, 1, "timoteo tm tim"},
    {55, 2, "timoteo tm tim"},
    {56, 0, "tito tt tit"},
    {57, 0, "filemom filemon fm flm"},
    {58, 0, "hebreus hb heb"},
    {59, 0, "tiago tg"},
    {60, 1, "pedro pe pd"},
    {61, 2, "pedro pe pd"},
    {62, 1, "joao jo"},
    {63, 2, "joao jo"},
    {64, 3, "joao jo"},
    {65, 0, "judas jd"},
    {66, 0, "apocalipse ap apoc"},
};

// No verse number is above this: it is the length of the longest chapter (Salmos 119).
constexpr int max_verse = 176;
// A list of verses stops after this many, which keeps its link target well within what the
// markup takes.
constexpr std::size_t max_spans = 40;
// Longer than any spelling, folded.
constexpr std::size_t max_key = 40;

struct Spelling {
    std::string key;
    int ordinal;
    int book;
    bool needs_accent;
    bool needs_capital;
};

std::vector<Spelling> all_spellings()
{
    {
        std::vector<Spelling> out;
        for (const auto& row : spelling_table) {
            std::string_view words = row.words;
            while (!words.empty()) {
                std::size_t blank = words.find(' ');
                std::string_view word = words.substr(0, blank);
                words = blank == std::string_view::npos ? std::string_view{} : words.substr(blank + 1);
                if (word.empty())
                    continue;
                Spelling s{{}, row.ordinal, row.book, false, false};
                if (word.front() == '!' || word.front() == '^') {
                    s.needs_accent = word.front() == '!';
                    s.needs_capital = word.front() == '^';
                    word.remove_prefix(1);
                }
                s.key = std::string(word);
                std::replace(s.key.begin(), s.key.end(), '_', ' ');
                out.push_back(std::move(s));
            }
        }
        std::sort(out.begin(), out.end(), [](const Spelling& a, const Spelling& b) { return a.key < b.key; });
        return out;
    }
}

// The spellings sorted, with the range of those that start with each pair of letters: a word of
// running text is looked up among a handful at most.
struct SpellingIndex {
    std::vector<Spelling> all = all_spellings();
    std::array<std::uint16_t, 26 * 26 + 1> start{};
    // The first words of the names of several words ("cantico" of "cantico dos canticos").
    std::vector<std::string> heads;

    static std::size_t bucket(std::string_view key) { return static_cast<std::size_t>((key[0] - 'a') * 26 + (key[1] - 'a')); }

    SpellingIndex()
    {
        std::array<std::uint16_t, 26 * 26> counts{};
        for (const Spelling& s : all) {
            ++counts[bucket(s.key)];
            if (const std::size_t blank = s.key.find(' '); blank != std::string::npos)
                heads.push_back(s.key.substr(0, blank));
        }
        for (std::size_t b = 0; b < counts.size(); ++b)
            start[b + 1] = static_cast<std::uint16_t>(start[b] + counts[b]);
    }

    std::span<const Spelling> candidates(std::string_view key) const
    {
        if (key.size() < 2 || key[0] < 'a' || key[0] > 'z' || key[1] < 'a' || key[1] > 'z')
            return {};
        const std::size_t b = bucket(key);
        return std::span<const Spelling>(all).subspan(start[b], start[b + 1] - start[b]);
    }
};

const SpellingIndex& spellings()
{
    static const SpellingIndex index;
    return index;
}

const Spelling* lookup(std::string_view key, int ordinal, bool accented)
{
    const Spelling* plain = nullptr;
    for (const Spelling& s : spellings().candidates(key)) {
        const Spelling* it = &s;
        if (it->key != key || it->ordinal != ordinal)
            continue;
        if (it->needs_accent) {
            if (accented)
                return it;
        } else {
            plain = it;
        }
    }
    return plain;
}

// Whether some spelling of several words starts with this word (so the next words are worth
// reading).
bool starts_longer_spelling(std::string_view word)
{
    const auto& heads = spellings().heads;
    return std::find(heads.begin(), heads.end(), word) != heads.end();
}

int chapters_of(int book) { return book_table[static_cast<std::size_t>(book - 1)].chapters; }

enum class Mode { Text, Whole };

// --- characters -------------------------------------------------------------------------

struct Char {
    char32_t cp;
    std::size_t size;
};

Char char_at(std::string_view t, std::size_t i)
{
    if (i >= t.size())
        return {0, 0};
    const auto byte = static_cast<unsigned char>(t[i]);
    if (byte < 0x80)
        return {byte, 1};
    return {engine::utf8_code_point(t, i), engine::utf8_char_length(t, i)};
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool digit_at(std::string_view t, std::size_t i) { return i < t.size() && is_digit(static_cast<unsigned char>(t[i])); }

// Horizontal blanks only: a reference does not run over a line break.
bool is_blank(char32_t c) { return c == ' ' || c == '\t' || c == 0xA0 || c == 0x2007 || c == 0x2009 || c == 0x202F; }

bool is_dash(char32_t c) { return c == '-' || (c >= 0x2010 && c <= 0x2015); }

bool is_combining(char32_t c) { return c >= 0x300 && c <= 0x36F; }

// Letters, digits and what sticks to them inside a word (ordinal marks, combining accents).
bool is_word(char32_t c)
{
    if (c < 0x80)
        return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (c == 0xAA || c == 0xBA)
        return true;
    if (c >= 0xC0 && c <= 0x24F)
        return c != 0xD7 && c != 0xF7;
    if (c < 0x370)
        return is_combining(c);
    if ((c >= 0x2000 && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || c == 0xFFFD)
        return false;
    return true;
}

bool is_upper(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }

// The ASCII letter a Latin letter folds to (lowercase, without its accent), or 0.
char fold(char32_t c)
{
    if (c < 0x80)
        return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? static_cast<char>(c | 0x20) : 0;
    if (c < 0xC0 || c > 0xFF || c == 0xD7 || c == 0xF7)
        return 0;
    if (c == 0xFF)
        return 'y';
    // U+00C0..U+00FF; the lowercase half repeats the uppercase one.
    static constexpr std::string_view latin1 = "aaaaaaaceeeeiiiidnooooo_ouuuuyts";
    const char folded = latin1[(c - 0xC0) & 0x1F];
    return folded == '_' ? 0 : folded;
}

std::size_t skip_blanks(std::string_view t, std::size_t i)
{
    for (Char c = char_at(t, i); c.size && is_blank(c.cp); c = char_at(t, i))
        i += c.size;
    return i;
}

// A run of letters, folded into a key. Digits end it (a chapter may follow a name at once).
struct Word {
    std::size_t end = 0;
    std::array<char, max_key> letters{};
    std::size_t size = 0;
    bool matchable = false; // some letters, all of them Latin letters and accents
    bool accented = false;
    bool capital = false;

    std::string_view key() const { return {letters.data(), size}; }
};

Word read_letters(std::string_view t, std::size_t i)
{
    Word w;
    w.end = i;
    w.matchable = true;
    for (Char c = char_at(t, i); c.size && is_word(c.cp) && !is_digit(c.cp); c = char_at(t, i)) {
        if (i == w.end)
            w.capital = is_upper(c.cp);
        if (is_combining(c.cp)) {
            w.accented = true;
        } else if (char f = fold(c.cp); f && w.size < max_key) {
            w.letters[w.size++] = f;
            w.accented = w.accented || c.cp >= 0x80;
        } else {
            w.matchable = false;
        }
        i += c.size;
    }
    w.end = i;
    if (w.size == 0)
        w.matchable = false;
    return w;
}

// --- books ------------------------------------------------------------------------------

struct BookAt {
    int book;
    int ordinal;
    bool spelled; // the ordinal is a word ("Segundo Reis")
    std::size_t end;
};

// A numbered book's number: "1", "1ª", "1º", "1a ", "I ", "II ", "Primeira " …; 0 when there
// is none. `after` is where the name may start. In running text a spelled-out ordinal is
// capitalised: "segundo João 3:16" is "according to João".
int read_ordinal(std::string_view t, std::size_t i, Mode mode, std::size_t& after, bool& spelled)
{
    spelled = false;
    if (i >= t.size())
        return 0;
    const char first = t[i];
    if (first >= '1' && first <= '3') {
        if (digit_at(t, i + 1))
            return 0;
        std::size_t j = i + 1;
        const Char mark = char_at(t, j);
        if (mark.cp == 0xAA || mark.cp == 0xBA || mark.cp == 0xB0)
            j += mark.size;
        else if ((mark.cp == 'a' || mark.cp == 'o') && is_blank(char_at(t, j + 1).cp))
            j += 1;
        after = skip_blanks(t, j);
        return first - '0';
    }
    // A word: a roman number or an ordinal spelled out, then a blank.
    std::size_t j = i;
    int romans = 0;
    while (j < t.size() && (t[j] == 'I' || (mode == Mode::Whole && t[j] == 'i'))) {
        ++romans;
        ++j;
    }
    int ordinal = 0;
    if (romans >= 1 && romans <= 3 && !is_word(char_at(t, j).cp)) {
        ordinal = romans;
    } else {
        // Only "primeira", "segundo", "terceira" and the like.
        const char f = fold(char_at(t, i).cp);
        if (f != 'p' && f != 's' && f != 't')
            return 0;
        const Word w = read_letters(t, i);
        const std::string_view key = w.key();
        if (!w.matchable || key.size() < 7 || key.size() > 9 || (mode == Mode::Text && !w.capital))
            return 0;
        spelled = true;
        j = w.end;
        if (key == "primeira" || key == "primeiro")
            ordinal = 1;
        else if (key == "segunda" || key == "segundo")
            ordinal = 2;
        else if (key == "terceira" || key == "terceiro")
            ordinal = 3;
    }
    if (ordinal == 0 || !is_blank(char_at(t, j).cp))
        return 0;
    after = skip_blanks(t, j);
    return ordinal;
}

std::optional<BookAt> book_at(std::string_view t, std::size_t i, Mode mode)
{
    std::size_t name = i;
    bool spelled = false;
    const int ordinal = read_ordinal(t, i, mode, name, spelled);
    Word w = read_letters(t, name);
    if (!w.matchable)
        return std::nullopt;
    std::size_t end = w.end;
    const Spelling* found = nullptr;
    // Names of three words ("Cântico dos Cânticos") before the first word alone.
    if (starts_longer_spelling(w.key())) {
        const std::size_t second_at = skip_blanks(t, w.end);
        const Word second = second_at > w.end ? read_letters(t, second_at) : Word{};
        const std::size_t third_at = second.matchable ? skip_blanks(t, second.end) : 0;
        const Word third = third_at > second.end ? read_letters(t, third_at) : Word{};
        if (third.matchable) {
            std::string key(w.key());
            key.append(" ").append(second.key()).append(" ").append(third.key());
            found = lookup(key, ordinal, w.accented || second.accented || third.accented);
            if (found)
                end = third.end;
        }
    }
    if (!found)
        found = lookup(w.key(), ordinal, w.accented);
    if (!found)
        return std::nullopt;
    if (found->needs_capital && mode == Mode::Text && ordinal == 0 && !w.capital)
        return std::nullopt;
    if (end < t.size() && t[end] == '.')
        ++end;
    return BookAt{found->book, ordinal, spelled, end};
}

// --- numbers ----------------------------------------------------------------------------

struct Number {
    int value;
    std::size_t end;
};

// One to three digits (more is some other number).
std::optional<Number> read_number(std::string_view t, std::size_t i)
{
    std::size_t j = i;
    while (digit_at(t, j) && j - i < 4)
        ++j;
    if (j == i || j - i > 3)
        return std::nullopt;
    int value = 0;
    std::from_chars(t.data() + i, t.data() + j, value);
    return Number{value, j};
}

// Whether a number may end at i: not glued to a letter, nor to what makes it a quantity or a
// date.
bool number_ends(std::string_view t, std::size_t i)
{
    const Char c = char_at(t, i);
    if (!c.size)
        return true;
    return !is_word(c.cp) && c.cp != '/' && c.cp != '%' && c.cp != 0xB0;
}

// Where a verse number that stops at i ends: its letter ("16a", "1ss") goes with it. npos when it
// is glued to something else.
std::size_t verse_end(std::string_view t, std::size_t i)
{
    if (number_ends(t, i))
        return i;
    if (i < t.size() && (t[i] == 'a' || t[i] == 'b' || t[i] == 'c') && number_ends(t, i + 1))
        return i + 1;
    if (t.substr(i, 2) == "ss" && number_ends(t, i + 2))
        return i + 2;
    if (i < t.size() && t[i] == 's' && number_ends(t, i + 1))
        return i + 1;
    return std::string_view::npos;
}

bool valid_verse(int v) { return v >= 1 && v <= max_verse; }

// The separator between chapter and verse at i, when a verse follows it: where the verse starts,
// and the separator itself (' ' for blanks in a typed search).
struct Separator {
    char sep;
    std::size_t verse;
};

std::optional<Separator> verse_separator(std::string_view t, std::size_t i, Mode mode)
{
    if (i >= t.size())
        return std::nullopt;
    const char c = t[i];
    if (c == ':' || c == '.' || c == ',') {
        std::size_t v = i + 1;
        // "jo 3: 16" is typed, but "jd 1, 2" is a list of verses in either form.
        if (mode == Mode::Whole && c == ':')
            v = skip_blanks(t, v);
        if (digit_at(t, v))
            return Separator{c, v};
        return std::nullopt;
    }
    if (mode == Mode::Whole) {
        const std::size_t v = skip_blanks(t, i);
        if (v > i && digit_at(t, v))
            return Separator{' ', v};
    }
    return std::nullopt;
}

// A dash right before a number: where the number starts.
std::optional<std::size_t> dash_before_number(std::string_view t, std::size_t i)
{
    const Char c = char_at(t, i);
    if (c.size && is_dash(c.cp) && digit_at(t, i + c.size))
        return i + c.size;
    return std::nullopt;
}

// Whether the number at i is the number of a numbered book's name ("2 Co") rather than a chapter
// or a verse.
bool starts_numbered_book(std::string_view t, std::size_t i)
{
    const auto b = book_at(t, i, Mode::Text);
    return b && b->ordinal > 0;
}

struct Place {
    Reference ref;
    std::size_t end;
    std::size_t next = std::string_view::npos; // another chapter of the same book starts there
};

// The verses after the first one, which sits in r.verses already and ends at q.
std::size_t read_more_verses(std::string_view t, std::size_t q, char sep, Reference& r, Mode mode,
                             std::size_t& next)
{
    const int chapters = chapters_of(r.book);
    const char list_sep = sep == ',' ? '.' : ',';
    for (;;) {
        VerseSpan& span = r.verses.back();
        if (const auto at = dash_before_number(t, q); at && span.first_verse == span.last_verse) {
            const auto n = read_number(t, *at);
            if (!n)
                return q;
            if (const auto s = verse_separator(t, n->end, Mode::Text)) {
                // A range into a later chapter: the last thing a reference can say.
                const auto v = read_number(t, s->verse);
                if (r.verses.size() == 1 && n->value > r.chapter && n->value <= chapters && v &&
                    valid_verse(v->value)) {
                    if (const std::size_t e = verse_end(t, v->end); e != std::string_view::npos) {
                        r.end_chapter = n->value;
                        span.last_verse = v->value;
                        return e;
                    }
                }
                return q;
            }
            if (n->value >= span.first_verse && valid_verse(n->value)) {
                if (const std::size_t e = verse_end(t, n->end); e != std::string_view::npos) {
                    span.last_verse = n->value;
                    q = e;
                }
            }
        }
        if (q >= t.size() || t[q] != list_sep)
            return q;
        const std::size_t item = skip_blanks(t, q + 1);
        const auto n = read_number(t, item);
        if (!n)
            return q;
        if (verse_separator(t, n->end, Mode::Text)) {
            // ", 8:28": a verse of another chapter, a reference of its own.
            if (mode == Mode::Text)
                next = item;
            return q;
        }
        if (!valid_verse(n->value) || r.verses.size() >= max_spans || starts_numbered_book(t, item))
            return q;
        const std::size_t e = verse_end(t, n->end);
        if (e == std::string_view::npos)
            return q;
        r.verses.push_back({n->value, n->value});
        q = e;
    }
}

// The chapter and verses of `book` written at i.
std::optional<Place> read_place(std::string_view t, std::size_t i, int book, Mode mode)
{
    const auto chapter = read_number(t, i);
    if (!chapter)
        return std::nullopt;
    const int chapters = chapters_of(book);
    Place p{{book, chapter->value, chapter->value, {}}, chapter->end};
    const auto sep = verse_separator(t, chapter->end, mode);

    if (chapters == 1 && !sep) {
        // "Jd 3": in a book of one chapter the number is a verse; "Jd 1" alone is the chapter.
        if (!valid_verse(chapter->value))
            return std::nullopt;
        const std::size_t e = verse_end(t, chapter->end);
        if (e == std::string_view::npos || (e == chapter->end && chapter->value <= 3 && starts_numbered_book(t, i)))
            return std::nullopt;
        p.ref.chapter = p.ref.end_chapter = 1;
        p.ref.verses.push_back({chapter->value, chapter->value});
        p.end = read_more_verses(t, e, ':', p.ref, mode, p.next);
        if (p.end == chapter->end && chapter->value == 1)
            p.ref.verses.clear();
        return p;
    }
    if (chapter->value < 1 || chapter->value > chapters)
        return std::nullopt;

    if (sep) {
        const auto verse = read_number(t, sep->verse);
        if (!verse || !valid_verse(verse->value))
            return std::nullopt;
        const std::size_t e = verse_end(t, verse->end);
        if (e == std::string_view::npos)
            return std::nullopt;
        p.ref.verses.push_back({verse->value, verse->value});
        p.end = read_more_verses(t, e, sep->sep, p.ref, mode, p.next);
        return p;
    }

    if (!number_ends(t, chapter->end) || starts_numbered_book(t, i))
        return std::nullopt;
    // A range of chapters, which may end at a verse of the last one ("Ap 21–22:5").
    if (const auto at = dash_before_number(t, chapter->end)) {
        const auto n = read_number(t, *at);
        if (n && n->value > chapter->value && n->value <= chapters) {
            if (const auto s = verse_separator(t, n->end, Mode::Text)) {
                const auto v = read_number(t, s->verse);
                const std::size_t e = v ? verse_end(t, v->end) : std::string_view::npos;
                if (v && valid_verse(v->value) && e != std::string_view::npos) {
                    p.ref.end_chapter = n->value;
                    p.ref.verses.push_back({1, v->value});
                    p.end = e;
                }
            } else if (number_ends(t, n->end) && !starts_numbered_book(t, *at)) {
                p.ref.end_chapter = n->value;
                p.end = n->end;
            }
        }
    }
    return p;
}

// The chapter that follows a reference after "; ", when there is one.
std::size_t next_after_semicolon(std::string_view t, std::size_t end)
{
    std::size_t i = skip_blanks(t, end);
    if (i >= t.size() || t[i] != ';')
        return std::string_view::npos;
    i = skip_blanks(t, i + 1);
    return digit_at(t, i) ? i : std::string_view::npos;
}

// The references that start at i, a word's start: one, and those that follow it in the same
// book. When there is none, `end` is where to look on: past a numbered book's name, so that
// "1 João 6:1" does not become "João 6:1" (but "Segundo João 3:16" may well mean "according to
// João 3:16").
bool read_references_at(std::string_view t, std::size_t i, std::vector<Found>& out, std::size_t& end)
{
    const auto b = book_at(t, i, Mode::Text);
    if (!b)
        return false;
    if (b->ordinal > 0 && !b->spelled)
        end = b->end;
    const std::size_t at = skip_blanks(t, b->end);
    if (!digit_at(t, at))
        return false;
    auto place = read_place(t, at, b->book, Mode::Text);
    if (!place)
        return false;
    out.push_back({i, place->end, std::move(place->ref)});
    end = place->end;
    std::size_t next = place->next != std::string_view::npos ? place->next : next_after_semicolon(t, end);
    while (next != std::string_view::npos) {
        place = read_place(t, next, b->book, Mode::Text);
        if (!place)
            break;
        out.push_back({next, place->end, std::move(place->ref)});
        end = place->end;
        next = place->next != std::string_view::npos ? place->next : next_after_semicolon(t, end);
    }
    return true;
}

// --- link targets -----------------------------------------------------------------------

// A positive number as link_target writes it: no sign, no leading zero, at most three digits.
std::optional<int> strict_number(std::string_view& s)
{
    std::size_t n = 0;
    while (n < s.size() && n < 4 && is_digit(static_cast<unsigned char>(s[n])))
        ++n;
    if (n == 0 || n > 3 || s[0] == '0')
        return std::nullopt;
    int value = 0;
    std::from_chars(s.data(), s.data() + n, value);
    s.remove_prefix(n);
    return value;
}

bool take(std::string_view& s, char c)
{
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

constexpr std::string_view target_scheme = "biblia:";

} // namespace

std::span<const Book> books() { return book_table; }

const Book* book_by_id(int id)
{
    if (id < 1 || id > static_cast<int>(book_table.size()))
        return nullptr;
    return &book_table[static_cast<std::size_t>(id - 1)];
}

std::vector<Found> find_references(std::string_view text)
{
    std::vector<Found> found;
    bool in_word = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const Char c = char_at(text, i);
        const bool word = is_word(c.cp);
        if (word && !in_word) {
            std::size_t end = 0;
            const bool read = read_references_at(text, i, found, end);
            if (end > i) {
                i = end;
                in_word = !read && is_word(char_at(text, engine::previous_boundary(text, end)).cp);
                continue;
            }
        }
        in_word = word;
        i += c.size;
    }
    return found;
}

std::optional<Reference> parse_reference(std::string_view whole)
{
    const std::size_t start = skip_blanks(whole, 0);
    const auto b = book_at(whole, start, Mode::Whole);
    if (!b)
        return std::nullopt;
    const std::size_t at = skip_blanks(whole, b->end);
    if (!digit_at(whole, at))
        return std::nullopt;
    auto place = read_place(whole, at, b->book, Mode::Whole);
    if (!place)
        return std::nullopt;
    std::size_t end = skip_blanks(whole, place->end);
    if (end < whole.size() && whole[end] == '.')
        end = skip_blanks(whole, end + 1);
    if (end != whole.size())
        return std::nullopt;
    return std::move(place->ref);
}

std::string link_target(const Reference& ref)
{
    std::string out(target_scheme);
    out += std::to_string(ref.book) + '/' + std::to_string(ref.chapter);
    if (ref.end_chapter > ref.chapter)
        out += '-' + std::to_string(ref.end_chapter);
    for (std::size_t k = 0; k < ref.verses.size(); ++k) {
        const VerseSpan& s = ref.verses[k];
        out += k == 0 ? '/' : ',';
        out += std::to_string(s.first_verse);
        if (s.last_verse != s.first_verse || ref.end_chapter > ref.chapter)
            out += '-' + std::to_string(s.last_verse);
    }
    return out;
}

std::optional<Reference> parse_link_target(std::string_view target)
{
    if (!target.starts_with(target_scheme))
        return std::nullopt;
    std::string_view s = target.substr(target_scheme.size());
    Reference r;
    const auto book = strict_number(s);
    if (!book || !book_by_id(*book) || !take(s, '/'))
        return std::nullopt;
    r.book = *book;
    const auto chapter = strict_number(s);
    if (!chapter || *chapter > chapters_of(r.book))
        return std::nullopt;
    r.chapter = r.end_chapter = *chapter;
    if (take(s, '-')) {
        const auto end = strict_number(s);
        if (!end || *end <= r.chapter || *end > chapters_of(r.book))
            return std::nullopt;
        r.end_chapter = *end;
    }
    const bool across = r.end_chapter > r.chapter;
    if (take(s, '/')) {
        do {
            const auto first = strict_number(s);
            if (!first || *first > max_verse)
                return std::nullopt;
            VerseSpan span{*first, *first};
            if (take(s, '-')) {
                const auto last = strict_number(s);
                if (!last || *last > max_verse || (!across && *last <= *first))
                    return std::nullopt;
                span.last_verse = *last;
            } else if (across) {
                return std::nullopt;
            }
            r.verses.push_back(span);
        } while (!across && take(s, ','));
    }
    if (!s.empty())
        return std::nullopt;
    return r;
}

std::string link_references(std::string_view markup)
{
    // The markup as its parser reads it: a '<' starts a tag when a '>' comes before the next '<'.
    // Tags the parser would keep as text count as tags here too, so that no link ever goes inside
    // one.
    struct Piece {
        std::size_t begin, end;
        enum Kind { Text, Style, Break } kind;
        bool in_link = false;
    };
    std::vector<Piece> pieces;
    int link_depth = 0;
    std::size_t text_start = 0;
    for (std::size_t i = markup.find('<'); i != std::string_view::npos; i = markup.find('<', i + 1)) {
        const std::size_t next_open = markup.find('<', i + 1);
        const std::size_t close = markup.substr(0, next_open).find('>', i + 1);
        if (close == std::string_view::npos)
            continue; // a '<' of the text
        if (i > text_start)
            pieces.push_back({text_start, i, Piece::Text, link_depth > 0});
        std::string tag(markup.substr(i + 1, close - i - 1));
        std::transform(tag.begin(), tag.end(), tag.begin(),
                       [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch | 0x20 : ch); });
        // Whatever may open a link counts as one; only an exact close ends one. Erring this way
        // leaves a reference unlinked, never links one inside a link.
        if (tag.starts_with("link"))
            ++link_depth;
        else if (tag == "/link" && link_depth > 0)
            --link_depth;
        // Style tags show nothing, so the text on both sides of one reads as one; a line break or
        // a tag kept as text separates them.
        const bool style = tag == "b" || tag == "/b" || tag == "i" || tag == "/i" || tag == "/color" ||
                           tag == "/size" || tag == "/link" || tag.starts_with("color=") ||
                           tag.starts_with("size=") || tag.starts_with("link=");
        pieces.push_back({i, close + 1, style ? Piece::Style : Piece::Break});
        text_start = close + 1;
        i = close;
    }
    if (text_start < markup.size())
        pieces.push_back({text_start, markup.size(), Piece::Text, link_depth > 0});

    // A reference is linked when it lies wholly in one piece of text and reads the same with the
    // text around that piece: the word before it, and enough of what follows to tell that it
    // ends there ("Jo 3</b>:16" is one reference cut by a tag, not "Jo 3").
    constexpr std::size_t lookahead = 24;
    std::string out;
    out.reserve(markup.size() + markup.size() / 8);
    std::string padded;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& piece = pieces[k];
        const std::string_view text = markup.substr(piece.begin, piece.end - piece.begin);
        if (piece.kind != Piece::Text || piece.in_link) {
            out += text;
            continue;
        }
        bool after_word = false;
        for (std::size_t b = k; b-- > 0 && pieces[b].kind != Piece::Break;) {
            if (pieces[b].kind == Piece::Text) {
                const std::string_view before = markup.substr(pieces[b].begin, pieces[b].end - pieces[b].begin);
                after_word = is_word(char_at(before, engine::previous_boundary(before, before.size())).cp);
                break;
            }
        }
        padded.assign(after_word ? "a" : " ");
        const std::size_t offset = padded.size();
        padded += text;
        for (std::size_t a = k + 1; a < pieces.size() && pieces[a].kind != Piece::Break &&
                                    padded.size() < offset + text.size() + lookahead;
             ++a) {
            if (pieces[a].kind == Piece::Text)
                padded += markup.substr(pieces[a].begin, std::min(pieces[a].end - pieces[a].begin, lookahead));
        }
        std::size_t at = 0;
        for (const Found& f : find_references(padded)) {
            if (f.begin < offset || f.end > offset + text.size())
                continue;
            const std::size_t begin = f.begin - offset, end = f.end - offset;
            out += text.substr(at, begin - at);
            out += "<link=" + link_target(f.ref) + '>';
            out += text.substr(begin, end - begin);
            out += "</link>";
            at = end;
        }
        out += text.substr(at);
    }
    return out;
}

std::string describe(const Reference& ref)
{
    const Book* b = book_by_id(ref.book);
    std::string out = b ? std::string(b->name) : "?";
    out += ' ' + std::to_string(ref.chapter);
    const bool across = ref.end_chapter > ref.chapter;
    if (ref.verses.empty()) {
        if (across)
            out += "–" + std::to_string(ref.end_chapter);
        return out;
    }
    if (across) {
        const VerseSpan& s = ref.verses.front();
        return out + ':' + std::to_string(s.first_verse) + "–" + std::to_string(ref.end_chapter) + ':' +
               std::to_string(s.last_verse);
    }
    for (std::size_t k = 0; k < ref.verses.size(); ++k) {
        const VerseSpan& s = ref.verses[k];
        out += k == 0 ? ":" : ", ";
        out += std::to_string(s.first_verse);
        if (s.last_verse != s.first_verse)
            out += "–" + std::to_string(s.last_verse);
    }
    return out;
}

bool covers(const Reference& ref, int chapter, int verse)
{
    if (chapter < ref.chapter || chapter > ref.end_chapter || verse < 1)
        return false;
    if (ref.verses.empty())
        return true;
    if (ref.end_chapter > ref.chapter) {
        const VerseSpan& s = ref.verses.front();
        return (chapter > ref.chapter || verse >= s.first_verse) && (chapter < ref.end_chapter || verse <= s.last_verse);
    }
    return std::any_of(ref.verses.begin(), ref.verses.end(),
                       [&](const VerseSpan& s) { return verse >= s.first_verse && verse <= s.last_verse; });
}

} // namespace orv::app::bible
