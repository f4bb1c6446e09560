#pragma once

#include "engine/lifetime.h"
#include "engine/signal.h"
#include "engine/workers.h"
#include "platform/device/clock.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace orv::platform {
class FileStorage;
class HttpClient;
} // namespace orv::platform

namespace orv::app {
struct Services;
}

namespace orv::app::library {

// What one lesson row shows of its kept files.
enum class LessonState { None, Queued, Downloading, Kept, Failed, UpdateAvailable };

struct LessonStatus {
    LessonState state = LessonState::None;
    int percent = 0; // of the PDF edition, while Downloading
};

// "Na biblioteca", "A baixar 37%", "Falhou — tentar de novo", "Atualização disponível", or
// nothing; a lesson waiting its turn reads as "A baixar 0%".
std::string row_text(const LessonStatus& status);

// A size as the screens show it: "850 KB", "12,3 MB", "1,2 GB" (decimal units, comma decimals).
std::string format_bytes(std::uint64_t bytes);

// A whole book's download as the lesson list shows it.
struct BookProgress {
    std::uint64_t received = 0; // bytes of the wanted lessons' PDF editions on the device or arrived
    std::uint64_t total = 0;    // bytes of the wanted lessons' PDF editions, as far as known
    int lessons_done = 0;
    int lessons_total = 0;
    bool running = false; // some lesson queued, downloading or waiting for its next try
};

// One kept book, for the Biblioteca panel.
struct KeptBook {
    long long book = 0;
    std::string title;
    int lessons = 0;         // lessons with a kept PDF edition
    std::uint64_t bytes = 0; // their PDF editions and covers
    bool update_available = false;
};

// One lesson a book download keeps: its number and the address of its cover (empty: none).
struct LessonItem {
    long long lesson = 0;
    std::string cover_url;
};

// The books kept on the device, on the main thread. A lesson is kept when its PDF edition lies
// in the data folder (the same copy the lesson list's PDF button opens and downloads, with the
// same check and stamp) beside its cover; a book is kept when any of its lessons is.
//
// At start the list of what was asked for (biblioteca.json in the data folder) is read and the
// copies are looked at on a worker; lessons still pending then are downloaded again, so a
// download goes on after the app restarts. Every change of that list is written durably by one
// serial job. Copies the lesson list's PDF button left count as kept.
//
// Downloads run on the workers, at most four lessons at a time, each lesson its PDF edition
// (metadata, then the checked download) and then its cover. A failed lesson tries again after
// 2, 4, 8 and 16 seconds of engine time (tick() moves it on) and is Failed after its fifth
// failure, until it is asked for again. A disk without room (ENOSPC) stops every download at
// once: problem() says so, nothing partial is left (the storage's promise), and the lessons stay
// pending until the next request. cancel() takes a book's lessons off the queue and stops their
// transfers under way (the copy a lesson list's PDF button waits for as well goes on for it): a
// cancelled lesson shows as nothing, not as failed, and leaves no partial file; one whose copy
// had already arrived whole when the stop came is kept. Asking for the book again starts over
// where the kept lessons end.
//
// Freshness: check_updates() asks the storage about the kept copies of a book and marks those
// whose object is newer by the PDF edition's rule; update_all() downloads them again, and also
// those a check still under way finds newer.
class BookLibrary {
public:
    static constexpr std::size_t concurrent_lessons = 4;
    static constexpr int attempts = 5;

    BookLibrary(std::filesystem::path data_folder, platform::FileStorage& storage, platform::HttpClient& http,
                engine::WorkerPool& workers, const platform::Clock& clock, std::string bucket);
    explicit BookLibrary(const Services& services);
    ~BookLibrary();
    BookLibrary(const BookLibrary&) = delete;
    BookLibrary& operator=(const BookLibrary&) = delete;

    bool loaded() const { return m_loaded; }
    // Why the downloads stopped, in Portuguese; empty while all is well.
    const std::string& problem() const { return m_problem; }
    // Raised on the main thread whenever anything the screens show changes.
    engine::Signal<> changed;

    // Keeps every given lesson of the book (the "Baixar livro" action). Lessons already kept are
    // left as they are; failed ones are tried again from the start. Clears a stop for room.
    void keep_book(long long book, std::string title, std::vector<LessonItem> lessons);
    // Keeps one lesson. The lesson list calls it with the current week's lesson the first time a
    // book is opened (see knows_book).
    void keep_lesson(long long book, std::string title, LessonItem lesson);
    // Whether the book was ever asked for or has a kept copy.
    bool knows_book(long long book) const;
    void cancel(long long book);
    // Removes the book's kept files and forgets it; never touches the notes. Running transfers
    // of the book are stopped, and what one had already finished is removed when it answers.
    void remove_book(long long book);
    void check_updates(long long book);
    void update_all();

    // Engine time, in seconds: starts the tries that are due.
    void tick(double now);

    LessonStatus lesson_status(long long book, long long lesson) const;
    BookProgress progress(long long book) const;
    bool is_kept(long long book) const;
    std::vector<KeptBook> kept_books() const;
    std::uint64_t total_bytes() const;
    // Transfers under way: lessons started and not yet answered.
    std::size_t in_flight() const { return m_in_flight; }
    // Lessons queued, downloading or waiting for a try.
    std::size_t pending() const;

    std::filesystem::path pdf_path(long long book, long long lesson) const;
    std::filesystem::path cover_path(long long book, long long lesson) const;
    std::filesystem::path list_path() const { return m_data_folder / "biblioteca.json"; }

private:
    enum class Phase { Idle, Queued, Running, Waiting, Failed };
    struct Lesson {
        std::string cover_url;
        bool wanted = false;
        // What the device holds.
        std::optional<std::uint64_t> pdf_bytes;
        std::uint64_t cover_bytes = 0;
        std::optional<platform::Instant> pdf_time;
        bool update_available = false;
        bool force = false; // download again although a copy is kept
        // Freshness checks asked for and not answered yet, and whether "Atualizar todos" came
        // meanwhile: an answer that finds the copy older then downloads it again at once.
        int checks_out = 0;
        bool update_when_checked = false;
        // The current try.
        Phase phase = Phase::Idle;
        int failures = 0;
        double next_try = 0;
        std::uint64_t run = 0;
        std::uint64_t received = 0;
        std::optional<std::uint64_t> total;
    };
    struct Book {
        std::string title;
        std::map<long long, Lesson> lessons;
    };
    struct Loaded;

    void on_loaded(Loaded loaded);
    void want(long long book, const std::string& title, const LessonItem& item);
    void pump();
    void start(long long book, long long lesson);
    void on_pdf(long long book, long long lesson, std::uint64_t run, Result<std::pair<std::uint64_t, std::int64_t>> kept);
    void on_cover(long long book, long long lesson, std::uint64_t run, Status kept, std::uint64_t bytes);
    void finish(long long book, long long lesson, std::uint64_t run, Status outcome);
    // Stops the transfers of the given runs (after the caller's own changes: a stop may answer
    // from inside the request).
    void stop_runs(const std::vector<std::uint64_t>& runs);
    Lesson* find(long long book, long long lesson, std::uint64_t run);
    void save();
    void notify() { changed.invoke(); }

    std::filesystem::path m_data_folder;
    platform::FileStorage& m_storage;
    platform::HttpClient& m_http;
    const platform::Clock& m_clock;
    std::string m_bucket;
    engine::JobGroup m_files;  // reads, scans and removals
    engine::JobGroup m_writer; // the list, one write at a time
    // The newest text of the list and how far the writes have gone, so that the destructor can
    // write what the stopped writer did not.
    std::string m_list_text;
    std::uint64_t m_list_revision = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> m_written_revision = std::make_shared<std::atomic<std::uint64_t>>(0);
    bool m_loaded = false;
    std::map<long long, Book> m_books;
    std::deque<std::pair<long long, long long>> m_queue;
    std::size_t m_in_flight = 0;
    // The stop of each run under way, by run number, until it answers.
    std::map<std::uint64_t, std::stop_source> m_stops;
    std::uint64_t m_last_run = 0;
    double m_now = 0;
    std::string m_problem;
    engine::Lifetime m_lifetime;
};

} // namespace orv::app::library
