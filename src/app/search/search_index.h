#pragma once

#include "engine/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform::sqlite {
class Database;
}

namespace orv::app::search {

// The file the index lives in, in the data folder.
inline constexpr std::string_view index_file_name = "search.sqlite";
// The layout of that file; a file of any other layout is thrown away and built again. Version 2
// reads the editors' escaped line breaks as blanks.
inline constexpr int index_schema_version = 2;

// The headings of the three groups of results, in the order they are shown.
inline constexpr std::string_view lessons_heading = "Lições";
inline constexpr std::string_view bible_heading = "Bíblia";
inline constexpr std::string_view notes_heading = "Minhas anotações";

// One reading of a lesson as it is indexed: day 1 is the Sabbath, 8 the missionary letter. The
// body is the editors' rich-text markup; only its text is indexed.
struct LessonDay {
    int day = 0;
    std::string title;
    std::string body;
};

// A match in a lesson. Day 0 is the lesson's own title, which opens the lesson at its first day.
struct LessonHit {
    long long book = 0;
    long long lesson = 0;
    int day = 0;
    std::string lesson_title;
    std::string title; // the day's title (the lesson's for day 0)
    std::string snippet; // rich-text markup, the matched words in <b>…</b>
};

struct VerseHit {
    long long book = 0;
    std::string book_name;
    int chapter = 0;
    int verse = 0;
    std::string snippet;
};

struct NoteHit {
    std::string id;
    std::string target; // where the note points, as its owner wrote it
    std::string snippet;
};

// Each group is ranked best first (BM25; a match in a title counts more than one in a body). A
// word so common that a group matches it more than some hundreds of times is ranked among the
// matches indexed last (the newest books' lessons), which keeps every search to a few
// milliseconds.
struct Results {
    std::vector<LessonHit> lessons;
    std::vector<VerseHit> bible;
    std::vector<NoteHit> notes;
    bool empty() const { return lessons.empty() && bible.empty() && notes.empty(); }
};

struct Limits {
    std::size_t lessons = 50;
    std::size_t bible = 50;
    std::size_t notes = 50;
};

// The Bible file an index was built from, so that a restart does not build it again.
struct BibleStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t inode = 0;
    bool operator==(const BibleStamp&) const = default;
    static std::optional<BibleStamp> of(const std::filesystem::path& file);
};

// The full-text index of the lessons, the Bible and the user's notes: one SQLite file of FTS5
// tables whose tokenizer folds case and accents. A derived file: when it is missing, damaged or of
// another layout it is built again from nothing (a damaged one is set aside first), and the
// lessons and the Bible are indexed again by whoever feeds it.
//
// Threads: blocking, for a worker; one thread at a time uses an index. Failures come back as the
// error of the Result or Status and leave the index as it was before the call.
class SearchIndex {
public:
    // Opens or creates `file`. Fails when the file can be neither used nor replaced, or when the
    // SQLite library was built without FTS5.
    static Result<SearchIndex> open(const std::filesystem::path& file);

    SearchIndex(SearchIndex&&) noexcept;
    SearchIndex& operator=(SearchIndex&&) noexcept;
    ~SearchIndex();

    // Whether open() found the file unusable (or absent) and started a new one.
    bool rebuilt() const { return m_rebuilt; }

    // After a failed call: whether the file itself is damaged (SQLite's quick check finds a
    // problem), in which case the index should be closed and built again with rebuild().
    bool damaged();
    // Sets `file` aside as damaged (see platform::set_aside) and starts a new, empty index there.
    // The index that used the file must be closed before.
    static Result<SearchIndex> rebuild(const std::filesystem::path& file, std::string_view why);

    // Replaces the rows of one lesson, and those only. A lesson whose texts are the very ones
    // indexed last is left alone: answers whether anything was written.
    Result<bool> index_lesson(long long book, long long lesson, std::string_view title,
                              const std::vector<LessonDay>& days);
    Status remove_lesson(long long book, long long lesson);
    Status remove_book(long long book);
    // What is indexed, for a feeder that must forget what its source no longer has.
    Result<std::vector<long long>> books();
    Result<std::vector<long long>> lessons_of(long long book);

    // Indexes every verse of the Bible database `bible` (book(id, name), verse(book_id, chapter,
    // verse, text)) in place of the verses indexed before. The file comes from outside and is
    // opened read-only and distrusted. Written in batches, each one transaction; `progress` is
    // called after each with the share done (0..1); `stopping` is asked between batches and,
    // when it answers true, the call gives up and the Bible is left unindexed (the stamp cleared).
    Status index_bible(const std::filesystem::path& bible, const std::function<void(double)>& progress = {},
                       const std::function<bool()>& stopping = {});
    Status remove_bible();
    // The stamp of the Bible file indexed last, none when no Bible is indexed.
    const std::optional<BibleStamp>& bible_stamp() const { return m_bible_stamp; }
    // Whether the indexed Bible is the file `bible` as it is now (false when there is none).
    bool bible_is_current(const std::filesystem::path& bible) const;

    // A note of the user's: `id` is the note's own, `target` where it points (opaque here).
    Status index_note(std::string_view id, std::string_view target, std::string_view text);
    Status remove_note(std::string_view id);
    // The ids of every note indexed, for a feeder that must forget the notes its owner dropped.
    Result<std::vector<std::string>> note_ids();

    // Looks for what the person typed (see full_text_query) in every group.
    Result<Results> query(std::string_view typed, const Limits& limits = {});

private:
    struct Statements;
    SearchIndex();
    static Result<SearchIndex> create(const std::filesystem::path& file);
    Status prepare();
    Status write_bible_stamp(const std::optional<BibleStamp>& stamp);
    Status remove_lesson_rows(long long book, long long lesson);
    Status fill_verses(platform::sqlite::Database& source, std::int64_t total,
                       const std::function<void(double)>& progress, const std::function<bool()>& stopping);

    std::unique_ptr<platform::sqlite::Database> m_db;
    std::unique_ptr<Statements> m_statements;
    std::optional<BibleStamp> m_bible_stamp;
    bool m_rebuilt = false;
};

} // namespace orv::app::search
