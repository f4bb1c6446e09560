/*
 * Serves the reader's annotations from memory on the main thread and sends changes to the disk
 * through one serial group of jobs. An edit is applied to m_data and takes a new revision, then
 * goes to the queue at once or, for typing, waits first as a draft that tick() or flush() queues.
 * schedule_write() starts a job that empties the queue into one write; written() then settles the
 * revisions, or puts the batch back and sets a time to retry. The queue is shared under a mutex,
 * and the store is used by one job at a time.
 */
#include "app/notes/annotation_service.h"

#include "app/state/services.h"
#include "engine/log.h"
#include "platform/device/clock.h"
#include "platform/files/partial_file.h"
#include "platform/files/read_file.h"

#include <algorithm>

namespace orv::app::notes {

namespace {

// The folder an export goes into is made on the way (the first export makes "exportacoes").
Status make_parent_folder(const std::filesystem::path& file)
{
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return make_error("cannot make the folder '" + file.parent_path().string() + "': " + ec.message());
    return {};
}

// How long a draft may wait for more typing before it is written, and a failed write before it
// is tried again, in seconds of engine time.
constexpr double draft_delay = 1.0;
constexpr double retry_delay = 5.0;

// The keys of m_drafts. The last place read has a single key, so a newer place replaces the
// waiting one; day notes have one key per place, so drafts of two days wait side by side.
std::string last_read_key() { return "last_read"; }
std::string note_key(const Place& place) { return "note:" + place.key(); }

} // namespace

// Returns with the state still Loading, and edits are accepted meanwhile. The group is serial, so
// a write scheduled before the file is read waits for this first job.
AnnotationService::AnnotationService(std::filesystem::path data_folder, engine::WorkerPool& workers,
                                     const platform::Clock& clock)
    : m_clock(clock), m_shared(std::make_shared<Shared>()), m_jobs(workers, engine::JobGroup::Order::Serial)
{
    m_shared->data_folder = std::move(data_folder);
    m_jobs.run(
        [shared = m_shared](engine::WorkerPool::Job&) {
            LoadedFile file;
            auto store = AnnotationStore::open(shared->data_folder);
            if (!store) {
                file.error = store.error();
                return file;
            }
            auto annotations = store->load();
            if (!annotations) {
                file.error = annotations.error();
                return file;
            }
            file.annotations = std::move(annotations).value();
            file.read_only = store->read_only();
            file.refusal = store->refusal();
            // Handed over last, once load() has succeeded. After a failure shared->store stays
            // empty, and write_queued() tries to open the file again.
            shared->store.emplace(std::move(store).value());
            return file;
        },
        [this](LoadedFile file) { loaded(std::move(file)); });
}

AnnotationService::AnnotationService(const Services& services)
    : AnnotationService(services.data_folder, services.workers, services.clock)
{
}

AnnotationService::~AnnotationService()
{
    // The jobs stop first (a running write finishes); then what is left, drafts too, is written
    // here, so that closing the app loses nothing the reader typed.
    m_jobs.stop();
    // Drafts go behind what is queued: the queue may hold an older text of the same note, and the
    // later write must win.
    for (auto& [key, d] : m_drafts)
        m_shared->queue.push_back({d.first_revision, std::move(d.change)});
    if (m_shared->queue.empty() || m_state == State::ReadOnly)
        return;
    // The store is missing when the opening job did not succeed; this is one more attempt.
    if (!m_shared->store) {
        auto store = AnnotationStore::open(m_shared->data_folder);
        if (!store) {
            engine::log().error("annotations could not be saved at exit: " + store.error());
            return;
        }
        m_shared->store.emplace(std::move(store).value());
    }
    auto result = write_queued(*m_shared);
    if (!result.status)
        engine::log().error("annotations could not be saved at exit: " + result.status.error());
}

Timestamp AnnotationService::now() const { return platform::time::from_instant(m_clock.now()); }

// Stops just below the oldest waiting change. With first revisions 5 and 8 waiting at revision 9
// the answer is 4, even if 6 and 7 are written; once 5 is committed it becomes 7.
std::uint64_t AnnotationService::saved_revision() const
{
    return m_unsaved.empty() ? m_revision : *m_unsaved.begin() - 1;
}

// The first half of an edit. The signal comes last, so a listener sees the new data under its new
// revision. While loading, the change is also remembered, because loaded() replaces m_data as a
// whole.
void AnnotationService::changed_in_memory(const Change& change)
{
    apply_change(m_data, change);
    ++m_revision;
    if (m_state == State::Loading)
        m_before_load.push_back(change);
    changed.invoke();
}

// The second half of an edit, called with the revision changed_in_memory() has just given. From
// here until written() removes that number, saved_revision() stays below it.
void AnnotationService::enqueue(Change change, std::uint64_t first_revision)
{
    if (m_state == State::ReadOnly)
        return; // kept in memory only; problem() says why
    m_unsaved.insert(first_revision);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back({first_revision, std::move(change)});
    }
    schedule_write();
}

void AnnotationService::draft(const std::string& key, Change change, double engine_time)
{
    changed_in_memory(change);
    if (m_state == State::ReadOnly)
        return;
    auto it = m_drafts.find(key);
    if (it == m_drafts.end()) {
        m_unsaved.insert(m_revision);
        m_drafts.emplace(key, Draft{std::move(change), m_revision, engine_time});
    } else {
        // The text alone is replaced; first_revision and since stay those of the first unwritten
        // edit. Edits at revisions 5, 6 and 7 make one draft marked 5, and steady typing cannot
        // keep pushing the write back.
        it->second.change = std::move(change);
    }
}

// m_writing lasts from here until written() runs, m_retry_at from a failure until tick() finds the
// pause over. In both cases the queue keeps what was added for the next job.
void AnnotationService::schedule_write()
{
    // One write at a time: the next one takes everything queued while this one ran.
    if (m_writing || m_retry_at)
        return;
    m_writing = true;
    m_jobs.run([shared = m_shared](engine::WorkerPool::Job&) { return write_queued(*shared); },
               [this](Written result) { written(std::move(result)); });
}

// Runs on a worker, and in the destructor once the jobs have stopped. The lock covers just the
// emptying of the queue, so editing goes on during a slow write. The batch is returned on failure
// too, for written() to put back.
AnnotationService::Written AnnotationService::write_queued(Shared& shared)
{
    Written result;
    {
        std::lock_guard lock(shared.mutex);
        result.batch.assign(std::make_move_iterator(shared.queue.begin()), std::make_move_iterator(shared.queue.end()));
        shared.queue.clear();
    }
    if (!shared.store) {
        // The file could not be opened at start; it may be openable now.
        auto store = AnnotationStore::open(shared.data_folder);
        if (!store) {
            result.status = std::move(store).take_error();
            return result;
        }
        shared.store.emplace(std::move(store).value());
    }
    std::vector<Change> changes;
    changes.reserve(result.batch.size());
    // Copied and not moved out of the batch, which must still be whole if the write fails and it
    // returns to the queue.
    for (const auto& q : result.batch)
        changes.push_back(q.change);
    result.status = shared.store->write(changes);
    return result;
}

void AnnotationService::written(Written result)
{
    m_writing = false;
    if (!result.status) {
        engine::log().error("annotations could not be saved: " + result.status.error());
        m_problem = "Não foi possível salvar as anotações; o Orvessa tenta de novo em instantes.";
        {
            // Back to the front of the queue, before what was queued in the meantime.
            std::lock_guard lock(m_shared->mutex);
            // Order decides the result: an older text written after a newer one would overwrite
            // it.
            m_shared->queue.insert(m_shared->queue.begin(), std::make_move_iterator(result.batch.begin()),
                                   std::make_move_iterator(result.batch.end()));
        }
        // No time is passed in here, so the pause counts from the last tick: a failure after a
        // tick at 100.0 is tried again at the first tick from 105.0 on.
        m_retry_at = m_last_tick + retry_delay;
        return;
    }
    // In State::Failed the message stays, since a write that succeeds does not bring back the
    // annotations that could not be read.
    if (m_state == State::Ready)
        m_problem.clear();
    // An import queues many changes under one revision that m_unsaved holds once: the first takes
    // it out and the others find nothing.
    for (const auto& q : result.batch)
        if (auto it = m_unsaved.find(q.first_revision); it != m_unsaved.end())
            m_unsaved.erase(it);
    // Changes queued during the write found m_writing set and started no job, so the next one is
    // started here.
    bool more = false;
    {
        std::lock_guard lock(m_shared->mutex);
        more = !m_shared->queue.empty();
    }
    if (more)
        schedule_write();
    saved.invoke(saved_revision());
}

void AnnotationService::loaded(LoadedFile file)
{
    if (!file.annotations) {
        engine::log().error("annotations could not be read: " + file.error);
        m_state = State::Failed;
        m_problem = "Não foi possível abrir as anotações.";
        changed.invoke();
        return;
    }
    m_data = std::move(*file.annotations);
    // Applied on top of the file's content so that the edits win: a last place read set while
    // loading replaces the saved one.
    for (const auto& change : m_before_load)
        apply_change(m_data, change);
    m_before_load.clear();
    if (file.read_only) {
        m_state = State::ReadOnly;
        m_problem = file.refusal;
        // What was queued before the load cannot be written to this file.
        std::lock_guard lock(m_shared->mutex);
        // The edits just replayed stay in m_data for this session. The lock is for the queue; the
        // drafts and revisions belong to the main thread.
        m_shared->queue.clear();
        m_drafts.clear();
        m_unsaved.clear();
    } else {
        m_state = State::Ready;
    }
    // The load takes a revision of its own, which does not enter m_unsaved because nothing of it
    // needs writing.
    ++m_revision;
    changed.invoke();
}

const Highlight& AnnotationService::add_highlight(const Place& place, std::string_view plain_text,
                                                  engine::TextRange range, Colour colour, std::string note)
{
    Highlight h = make_highlight(place, plain_text, range, colour, now());
    h.note = std::move(note);
    const std::string id = h.id;
    changed_in_memory(h);
    enqueue(std::move(h), m_revision);
    return m_data.highlights.at(id);
}

// A change carries the whole record: the stored highlight is copied, altered and sent through the
// same two steps as a new one, and its row is replaced by id. An unknown id takes no revision.
bool AnnotationService::set_highlight_colour(const std::string& id, Colour colour)
{
    auto it = m_data.highlights.find(id);
    if (it == m_data.highlights.end())
        return false;
    Highlight h = it->second;
    h.colour = colour;
    h.updated = now();
    changed_in_memory(h);
    enqueue(std::move(h), m_revision);
    return true;
}

bool AnnotationService::set_highlight_note(const std::string& id, std::string note)
{
    auto it = m_data.highlights.find(id);
    if (it == m_data.highlights.end())
        return false;
    Highlight h = it->second;
    h.note = std::move(note);
    h.updated = now();
    changed_in_memory(h);
    enqueue(std::move(h), m_revision);
    return true;
}

bool AnnotationService::remove_highlight(const std::string& id)
{
    if (!m_data.highlights.contains(id))
        return false;
    RemoveHighlight r{id};
    changed_in_memory(r);
    enqueue(std::move(r), m_revision);
    return true;
}

// A query that may also edit: a highlight whose range or orphaned flag has changed is stored anew.
// One whose text is gone keeps its old range, which a later call starts from if the text returns.
std::vector<Highlight> AnnotationService::highlights_in(const Place& place, std::string_view plain_text)
{
    std::vector<Highlight> shown;
    std::vector<Highlight> moved;
    for (const auto& [id, h] : m_data.highlights) {
        if (h.place != place)
            continue;
        const auto found = anchor(h, plain_text);
        Highlight now_here = h;
        now_here.orphaned = !found;
        if (found)
            now_here.range = found->range;
        // Collected here and applied after the loop, because changed_in_memory() alters the map
        // being walked.
        if (now_here != h)
            moved.push_back(now_here);
        if (found)
            shown.push_back(std::move(now_here));
    }
    // The quote stays what the reader marked; only where it is, and whether it is, change.
    for (auto& h : moved) {
        changed_in_memory(h);
        enqueue(std::move(h), m_revision);
    }
    std::sort(shown.begin(), shown.end(),
              [](const Highlight& a, const Highlight& b) { return a.range.begin < b.range.begin; });
    return shown;
}

// The view points into m_data; a caller that needs the text after the note changes must copy it.
std::string_view AnnotationService::day_note(const Place& place) const
{
    const auto it = m_data.day_notes.find(place);
    return it == m_data.day_notes.end() ? std::string_view{} : std::string_view(it->second.text);
}

void AnnotationService::edit_day_note(const Place& place, std::string text, double engine_time)
{
    if (day_note(place) == text)
        return;
    draft(note_key(place), DayNote{place, std::move(text), now()}, engine_time);
}

const Bookmark& AnnotationService::add_bookmark(const Place& place, Spot spot)
{
    Bookmark b{new_record_id(), place, spot, now()};
    const std::string id = b.id;
    changed_in_memory(b);
    enqueue(std::move(b), m_revision);
    return m_data.bookmarks.at(id);
}

bool AnnotationService::remove_bookmark(const std::string& id)
{
    if (!m_data.bookmarks.contains(id))
        return false;
    RemoveBookmark r{id};
    changed_in_memory(r);
    enqueue(std::move(r), m_revision);
    return true;
}

std::vector<Bookmark> AnnotationService::bookmarks_in(const Place& place) const
{
    std::vector<Bookmark> found;
    for (const auto& [id, b] : m_data.bookmarks)
        if (b.place == place)
            found.push_back(b);
    return found;
}

// Place and spot are compared but not the time, so staying at one spot causes no writes and the
// saved time remains the earlier one.
void AnnotationService::set_last_read(const Place& place, Spot spot, double engine_time)
{
    if (m_data.last_read && m_data.last_read->place == place && m_data.last_read->spot == spot)
        return;
    draft(last_read_key(), LastRead{place, spot, now()}, engine_time);
}

void AnnotationService::mark_read(const Place& place)
{
    if (is_read(place))
        return;
    DayRead d{place, now()};
    changed_in_memory(d);
    enqueue(std::move(d), m_revision);
}

void AnnotationService::unmark_read(const Place& place)
{
    if (!is_read(place))
        return;
    RemoveDayRead r{place};
    changed_in_memory(r);
    enqueue(std::move(r), m_revision);
}

void AnnotationService::tick(double engine_time)
{
    m_last_tick = engine_time;
    // A pause that is over is cleared first. Until then, drafts that fall due below are queued but
    // schedule_write() starts nothing.
    if (m_retry_at && engine_time >= *m_retry_at) {
        m_retry_at.reset();
        schedule_write();
    }
    for (auto it = m_drafts.begin(); it != m_drafts.end();) {
        // A draft begun at 10.0 is left at 10.9 and queued at 11.0. A later edit under the same
        // key then starts a new draft with its own revision.
        if (engine_time - it->second.since >= draft_delay) {
            // The revision is already in m_unsaved; it moves from the draft to the queue.
            auto first = it->second.first_revision;
            auto change = std::move(it->second.change);
            it = m_drafts.erase(it);
            {
                std::lock_guard lock(m_shared->mutex);
                m_shared->queue.push_back({first, std::move(change)});
            }
            schedule_write();
        } else {
            ++it;
        }
    }
}

void AnnotationService::flush()
{
    for (auto& [key, d] : m_drafts) {
        std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back({d.first_revision, std::move(d.change)});
    }
    // Read before the map is cleared. Without drafts there is nothing to start: whatever is
    // already queued has a write running or a retry set.
    const bool any = !m_drafts.empty();
    m_drafts.clear();
    if (any)
        schedule_write();
}

void AnnotationService::export_markdown(const std::filesystem::path& file, Titles titles,
                                        std::function<void(Status)> done)
{
    // The job works on a copy of the annotations taken at the call, so later edits neither reach
    // the file nor race with the worker. If the folder cannot be made, done gets that error and no
    // file is written.
    m_jobs.run(
        [data = m_data, titles = std::move(titles), file](engine::WorkerPool::Job&) -> Status {
            TRY(make_parent_folder(file));
            return platform::replace_file(file, to_markdown(data, titles));
        },
        std::move(done));
}

void AnnotationService::export_json(const std::filesystem::path& file, std::function<void(Status)> done)
{
    m_jobs.run(
        [data = m_data, file, exported = now()](engine::WorkerPool::Job&) -> Status {
            TRY(make_parent_folder(file));
            return platform::replace_file(file, to_json_document(data, exported));
        },
        std::move(done));
}

void AnnotationService::import_json(const std::filesystem::path& file, std::function<void(Result<Imported>)> done)
{
    // Reading and parsing use none of the service's state and run on the worker. The merge needs
    // m_data, so it waits for the answer and compares with what memory holds by then.
    m_jobs.run(
        [file](engine::WorkerPool::Job&) -> Result<Annotations> {
            TRY_ASSIGN(text, platform::read_file_if_present(file));
            if (!text)
                return not_found("no file '" + file.string() + "'");
            return from_json_document(*text);
        },
        [this, done = std::move(done)](Result<Annotations> incoming) {
            if (!incoming) {
                done(std::move(incoming).take_error());
                return;
            }
            Imported imported;
            const auto changes = merge_changes(m_data, *incoming, &imported.count);
            // An import that brings nothing new takes no revision and starts no write, but done is
            // still called.
            if (!changes.empty()) {
                // One revision for the whole import, written in the same transaction.
                for (const auto& c : changes)
                    apply_change(m_data, c);
                ++m_revision;
                if (m_state == State::Loading)
                    m_before_load.insert(m_before_load.end(), changes.begin(), changes.end());
                // All the changes enter the queue under one hold of the lock, so a job cannot take
                // half of the import. The lock is released before the write is scheduled.
                if (m_state != State::ReadOnly) {
                    m_unsaved.insert(m_revision);
                    std::lock_guard lock(m_shared->mutex);
                    for (const auto& c : changes)
                        m_shared->queue.push_back({m_revision, c});
                }
                if (m_state != State::ReadOnly)
                    schedule_write();
                changed.invoke();
            }
            imported.revision = m_revision;
            done(std::move(imported));
        });
}

} // namespace orv::app::notes
