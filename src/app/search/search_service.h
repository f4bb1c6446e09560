#pragma once

#include "app/search/search_index.h"
#include "engine/lifetime.h"
#include "engine/result.h"
#include "engine/workers.h"
#include "platform/docstore/document_store.h"
#include "platform/time/time.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>

namespace orv::platform {
class Clock;
}

namespace orv::app {
struct Services;
}

namespace orv::app::search {

// What the search is doing, for a screen to show.
struct SearchState {
    enum class Phase {
        Opening,        // the index file is being opened (or built)
        Ready,          // searches are answered
        IndexingBible,  // searches are answered, without the Bible until it is done
        Failed,         // the index could not be opened; searches answer `error`
    };
    Phase phase = Phase::Opening;
    // The share of the Bible indexed while IndexingBible, 0..1.
    double bible_progress = 0;
    bool bible_indexed = false;
    std::string error;

    // The line a screen shows: "A preparar a pesquisa…", "A indexar a Bíblia… 40%", "" when ready,
    // or "A pesquisa não está disponível." for a failure.
    std::string status_text() const;
};

// The one search over the lessons of every book in the document store, the downloaded Bible and
// the user's notes. It owns the index (data folder / search.sqlite) and keeps it current from the
// store's listeners: the books collection, and the lessons of each book in it. A changed lesson
// is indexed again alone (lessons whose texts did not change are skipped), lessons and books that
// disappear are forgotten, and the Bible (data folder / NVI.sqlite) is indexed when the file is
// there and not yet indexed as it is now, which a search also looks at.
//
// Threads: a main-thread object. Every statement runs on the worker pool, one job at a time in
// the order asked (one serial job group), and every answer comes back through the main-thread
// queue, so no call blocks a frame. Destroying the service stops its listeners and waits for the
// job that is running to return; answers not yet delivered are dropped.
class SearchService {
public:
    // The app's composition creates it once the store and the pool exist; both must outlive it.
    explicit SearchService(Services& services);
    SearchService(platform::docs::DocumentStore& docs, engine::WorkerPool& workers,
                  std::filesystem::path data_folder);
    ~SearchService();
    SearchService(const SearchService&) = delete;
    SearchService& operator=(const SearchService&) = delete;

    using Answer = std::function<void(Result<Results>)>;
    // Looks for `text` and calls `done` on the main thread with the groups of results, or with
    // the error that kept the index from answering. A search asked while an older one is still
    // pending supersedes it: the older one's `done` is never called.
    void search(std::string text, Answer done, Limits limits = {});

    // For whoever installs a new Bible file: looks at it now instead of at the next search.
    void bible_changed();

    // Notes are fed by their owner; the calls are queued as the others are.
    void index_note(std::string id, std::string target, std::string text);
    void remove_note(std::string id);
    // Forgets every indexed note whose id is not among `ids`: those the owner dropped while the
    // app was not running, since the index outlives it.
    void keep_only_notes(std::set<std::string> ids);

    // The title of a book of the store as its document last said it, "" when none is known: for
    // the headings of results.
    std::string book_title(long long book) const;
    // Whether the lessons of a book may be opened today: as the book list does, from the local
    // day of its publication on ("data_para_publicar"); a book without a readable one may not.
    bool book_published(long long book, const platform::Clock& clock) const;

    const SearchState& state() const { return m_state; }
    // Calls to the index asked for and not yet answered (searches included).
    std::size_t pending() const { return m_pending; }

private:
    struct Worker;
    void open_index();
    void check_bible();
    // What check_bible() does on the worker.
    Result<bool> index_bible_on(engine::WorkerPool::Job& job, Worker& worker, const std::filesystem::path& bible);
    void listen_to_books();
    // After the index was found damaged and started again.
    void feed_again();
    void on_books(Result<platform::docs::QuerySnapshot> snapshot);
    void on_lessons(long long book, Result<platform::docs::QuerySnapshot> snapshot);
    // Runs `work(index)` on the index's worker, then `done(status)` here; a failure is logged.
    void run_on_index(std::string what, std::function<Status(SearchIndex&)> work, std::function<void()> done = {});

    platform::docs::DocumentStore& m_docs;
    std::filesystem::path m_bible_file;
    std::unique_ptr<Worker> m_worker;
    std::unique_ptr<engine::JobGroup> m_jobs;
    SearchState m_state;
    std::size_t m_pending = 0;
    bool m_bible_job_queued = false;
    std::atomic<std::uint64_t> m_latest_search{0};
    platform::docs::ListenerRegistration m_books_listener;
    std::map<long long, platform::docs::ListenerRegistration> m_lesson_listeners;
    std::map<long long, std::string> m_book_titles;
    std::map<long long, platform::time::Timestamp> m_book_publications;
    engine::Lifetime m_lifetime;
};

} // namespace orv::app::search
