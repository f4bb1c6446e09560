#pragma once

#include "app/notes/anchor.h"
#include "app/notes/annotation_store.h"
#include "app/notes/exchange.h"
#include "app/notes/listing.h"
#include "app/notes/records.h"
#include "engine/signal.h"
#include "engine/workers.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orv::platform {
class Clock;
}

namespace orv::app {
struct Services;
}

namespace orv::app::notes {

// The reader's annotations for the screens, on the main thread. At start the file is opened and
// read on a worker; from then on every read is served from memory, and every change is made in
// memory at once (the screen redraws from `changed`) and then written by one serial job at a
// time, each write one transaction of everything queued since the last.
//
// Revisions: every change made in memory takes the next revision(). saved_revision() is the
// highest revision up to which every change is committed to the disk; `saved` is raised with it
// after each commit, so a screen can show "salvo" once saved_revision() >= the revision of an
// edit.
//
// Typing: edit_day_note() and set_last_read() are kept as drafts, the newest text replacing the
// older, and a draft is queued for writing by tick() once a second has passed since its first
// unwritten edit, so nothing typed waits more than a second after its key. Time is engine time,
// given by the caller: the screen that edits calls tick(engine.time()) from its update() (it
// costs a look at a small map when nothing is due). flush() queues every draft at once (for a
// screen that closes). The destructor writes whatever is still unwritten before it returns.
//
// Failures: a write that fails is logged, kept in memory and queued again at the next tick after
// a few seconds; problem() holds the text for the screen. A file of a newer version leaves the
// service ReadOnly: it loads, and changes live in memory only.
class AnnotationService {
public:
    enum class State { Loading, Ready, ReadOnly, Failed };

    AnnotationService(std::filesystem::path data_folder, engine::WorkerPool& workers, const platform::Clock& clock);
    explicit AnnotationService(const Services& services);
    ~AnnotationService();
    AnnotationService(const AnnotationService&) = delete;
    AnnotationService& operator=(const AnnotationService&) = delete;

    State state() const { return m_state; }
    bool loaded() const { return m_state != State::Loading; }
    // Why the annotations cannot be (or could not be) saved, in Portuguese; empty when all is well.
    const std::string& problem() const { return m_problem; }

    const Annotations& annotations() const { return m_data; }
    std::uint64_t revision() const { return m_revision; }
    std::uint64_t saved_revision() const;

    // Raised on the main thread when the annotations in memory change (a load, an edit, an import).
    engine::Signal<> changed;
    // Raised on the main thread after a commit, with the new saved_revision().
    engine::Signal<std::uint64_t> saved;

    // Highlights. The range is in bytes of the place's plain text, as the selection gives it.
    const Highlight& add_highlight(const Place& place, std::string_view plain_text, engine::TextRange range,
                                   Colour colour, std::string note = {});
    bool set_highlight_colour(const std::string& id, Colour colour);
    bool set_highlight_note(const std::string& id, std::string note);
    bool remove_highlight(const std::string& id);
    // The highlights of `place` anchored in its text as it is now, for drawing: those that moved
    // get their new range (saved), those whose text is gone are flagged `orphaned` (saved, and
    // left out of the answer). Costs one anchor() per highlight whose text changed.
    std::vector<Highlight> highlights_in(const Place& place, std::string_view plain_text);

    // The day's free note, "" when none.
    std::string_view day_note(const Place& place) const;
    void edit_day_note(const Place& place, std::string text, double engine_time);

    const Bookmark& add_bookmark(const Place& place, Spot spot);
    bool remove_bookmark(const std::string& id);
    std::vector<Bookmark> bookmarks_in(const Place& place) const;

    // Where to open again, and how far the reader had gone.
    const std::optional<LastRead>& last_read() const { return m_data.last_read; }
    void set_last_read(const Place& place, Spot spot, double engine_time);
    void mark_read(const Place& place);
    void unmark_read(const Place& place);
    bool is_read(const Place& place) const { return m_data.days_read.contains(place); }

    Listing listing() const { return list_annotations(m_data); }

    // Queues the drafts that are due (see above), and failed writes again after a pause.
    void tick(double engine_time);
    // Queues every draft now.
    void flush();

    // Export and import run on a worker and answer on the main thread. The files are written
    // durably (temporary, written to the disk, renamed, folder written to the disk).
    void export_markdown(const std::filesystem::path& file, Titles titles, std::function<void(Status)> done);
    void export_json(const std::filesystem::path& file, std::function<void(Status)> done);
    // Reads and checks the document on a worker; a malformed one changes nothing and answers its
    // error. A good one is merged (see merge_changes) in memory and written in one transaction;
    // the answer comes once it is merged, with the revision to wait for.
    struct Imported {
        MergeCount count;
        std::uint64_t revision = 0;
    };
    void import_json(const std::filesystem::path& file, std::function<void(Result<Imported>)> done);

private:
    struct Queued {
        std::uint64_t first_revision = 0; // the oldest edit this write carries
        Change change;
    };
    // What the main thread and the writing jobs share: the jobs take the queue under the lock;
    // the store is only touched by one job at a time, and by the destructor once the jobs stopped.
    struct Shared {
        std::filesystem::path data_folder;
        std::mutex mutex;
        std::deque<Queued> queue;
        std::optional<AnnotationStore> store;
    };
    struct Draft {
        Change change;
        std::uint64_t first_revision = 0;
        double since = 0;
    };
    // The answer of a writing job.
    struct Written {
        std::vector<Queued> batch;
        Status status;
    };
    struct LoadedFile {
        std::optional<Annotations> annotations;
        std::string error;
        bool read_only = false;
        std::string refusal;
    };

    Timestamp now() const;
    void changed_in_memory(const Change& change);
    void enqueue(Change change, std::uint64_t first_revision);
    void draft(const std::string& key, Change change, double engine_time);
    void schedule_write();
    void written(Written result);
    void loaded(LoadedFile file);
    static Written write_queued(Shared& shared);

    const platform::Clock& m_clock;
    std::shared_ptr<Shared> m_shared;
    State m_state = State::Loading;
    std::string m_problem;
    Annotations m_data;
    std::uint64_t m_revision = 0;
    // The first revision of every change not yet committed: drafts, queued and being written.
    std::multiset<std::uint64_t> m_unsaved;
    std::map<std::string, Draft> m_drafts;
    // Changes made before the file was read, made again on what it held.
    std::vector<Change> m_before_load;
    bool m_writing = false;
    std::optional<double> m_retry_at;
    double m_last_tick = 0;
    engine::JobGroup m_jobs;
};

} // namespace orv::app::notes
