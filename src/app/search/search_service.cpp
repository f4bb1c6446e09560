/*
 * Keeps a search index in step with a document store, a Bible file and the notes, and answers text
 * searches from it. Listener snapshots, note calls and searches arrive on the main thread and
 * become jobs in one serial group. The jobs use the index held in Worker, and their answers return
 * to the main thread, which alone changes the state, the pending count and the listeners. The open
 * job is queued first because the later ones need its index. When a job finds the index damaged, a
 * new one is started and its answer has the store and the Bible read again.
 */
#include "app/search/search_service.h"

#include "app/cloud/schema.h"
#include "app/state/services.h"
#include "engine/log.h"
#include "engine/workers.h"
#include "platform/device/clock.h"
#include "platform/time/time.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>

namespace orv::app::search {

namespace docs = platform::docs;
namespace fs = std::filesystem;

namespace {

// The Bible database the Bible screens read, in the data folder.
constexpr std::string_view bible_file_name = "NVI.sqlite";

// Reads a whole text as one number: "12" gives 12, while "12a", " 12", an empty text or a value
// too large for long long gives nothing. Callers trim first, since blanks are not skipped here.
std::optional<long long> decimal(std::string_view text)
{
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// An id field holds an integer, or its decimal text; without one the document's own id
// ("livro3", "licao7") says it.
std::optional<long long> id_of(const docs::DocumentSnapshot& document, std::string_view field, std::string_view prefix)
{
    if (auto found = document.fields.find(std::string(field)); found != document.fields.end()) {
        if (const std::int64_t* integer = found->second.as_integer())
            return *integer;
        if (const std::string* text = found->second.as_text())
            if (auto value = decimal(schema::trim(*text)))
                return value;
    }
    // Reached also when the field is there but is neither an integer nor decimal text. With the
    // prefix "licao", "licao7" gives 7 and "licao7b" gives nothing.
    if (std::string_view id = document.id; id.starts_with(prefix))
        return decimal(id.substr(prefix.size()));
    return std::nullopt;
}

// Takes the first matching field that reads as a number. A matching field that does not is passed
// over, and in the end id_of() tries the exact field name and then the "livro" id.
std::optional<long long> book_id_of(const docs::DocumentSnapshot& document)
{
    // Book field names are matched with the blanks around them removed, as the book list does.
    for (const auto& [name, value] : document.fields) {
        if (!schema::is_book_field(name, schema::book_id_livro))
            continue;
        if (const std::int64_t* integer = value.as_integer())
            return *integer;
        if (const std::string* text = value.as_text())
            if (auto parsed = decimal(schema::trim(*text)))
                return parsed;
    }
    return id_of(document, schema::book_id_livro, "livro");
}

// A field that is absent or null becomes an empty text, so a lesson with gaps can still be
// indexed. Values of other types go through their text form.
std::string text_field(const docs::Map& fields, std::string_view name)
{
    auto found = fields.find(std::string(name));
    if (found == fields.end() || found->second.is_null())
        return {};
    if (const std::string* text = found->second.as_text())
        return *text;
    return docs::to_text(found->second);
}

struct LessonTexts {
    long long lesson = 0;
    std::string title;
    std::vector<LessonDay> days;
};

// Without a lesson number there is no key to index under, so the answer is empty and on_lessons()
// skips the document.
std::optional<LessonTexts> lesson_texts(const docs::DocumentSnapshot& document)
{
    auto lesson = id_of(document, schema::lesson_id_licao, "licao");
    if (!lesson)
        return std::nullopt;
    LessonTexts texts{*lesson, text_field(document.fields, schema::lesson_a_titulo_da_licao), {}};
    // The day number is also the index into the field table, which must therefore reach index 8.
    // Eight entries are made even when a day has no texts, so days[0] is day 1.
    for (int day = 1; day <= 8; ++day) {
        const schema::DayFields& fields = schema::lesson_day_fields[static_cast<std::size_t>(day)];
        texts.days.push_back(LessonDay{day, text_field(document.fields, fields.title),
                                       text_field(document.fields, fields.body)});
    }
    return texts;
}

} // namespace

std::string SearchState::status_text() const
{
    switch (phase) {
    case Phase::Opening:
        return "A preparar a pesquisa…";
    case Phase::IndexingBible:
        // Rounded down, so a share of 0.996 shows 99% and 100% appears only once the share reaches
        // 1.
        return "A indexar a Bíblia… " + std::to_string(static_cast<int>(std::floor(bible_progress * 100))) + "%";
    case Phase::Failed:
        return "A pesquisa não está disponível.";
    case Phase::Ready:
        break;
    }
    return {};
}

// What the jobs share, on the worker side only (the serial group runs one job at a time).
struct SearchService::Worker {
    fs::path index_file;
    std::optional<SearchIndex> index;
    std::string open_error;
    // The Bible file whose indexing failed last: it is tried again only once it changes.
    std::optional<BibleStamp> failed_bible;

    // Needs an open index, so call it only after ready() has succeeded. A missing file is stale
    // only while the index still holds a Bible to remove. A present file is stale when it differs
    // from the indexed one, unless it is the one that failed last; without that exception each
    // search would queue the same failing work again.
    bool bible_stale(const fs::path& bible) const
    {
        std::error_code error;
        if (!fs::exists(bible, error))
            return index->bible_stamp().has_value();
        return !index->bible_is_current(bible) && BibleStamp::of(bible) != failed_bible;
    }

    // The pointer is borrowed from this Worker and is valid only until recover() replaces the
    // index.
    Result<SearchIndex*> ready()
    {
        if (!index)
            return make_error("search index: " + (open_error.empty() ? std::string("not open") : open_error));
        return &*index;
    }

    // After a failure: when the file turns out damaged, sets it aside and starts an empty index,
    // which the service then feeds again from the start. Answers whether it did.
    bool recover(const std::string& failure)
    {
        if (!index || !index->damaged())
            return false;
        // The old index is destroyed before rebuild() works on the same path. The remembered Bible
        // failure goes with it, because it belonged to the old index and would keep the same file
        // from being tried in the new one.
        index.reset();
        failed_bible.reset();
        auto rebuilt = SearchIndex::rebuild(index_file, failure);
        if (!rebuilt) {
            open_error = rebuilt.error();
            engine::log().error("Search: " + open_error);
            // Still true although no index is left: the jobs queued by the new feed then fail in
            // ready() with open_error. For those recover() answers false, since there is no index,
            // so the feeding does not go round in a loop.
            return true;
        }
        index.emplace(std::move(*rebuilt));
        return true;
    }
};

namespace {

// What a job on the index answers: its outcome, and whether it found the index damaged and
// started it again.
template <class T>
struct Answered {
    T outcome;
    // Carried back in the answer because feeding again touches the listeners, which belong to the
    // main thread.
    bool rebuilt = false;
};

} // namespace

SearchService::SearchService(Services& services)
    : SearchService(services.docs, services.workers, services.data_folder)
{
}

SearchService::SearchService(docs::DocumentStore& docs, engine::WorkerPool& workers, fs::path data_folder)
    : m_docs(docs),
      m_bible_file(data_folder / bible_file_name),
      m_worker(std::make_unique<Worker>(Worker{data_folder / index_file_name, std::nullopt, {}, std::nullopt})),
      m_jobs(std::make_unique<engine::JobGroup>(workers, engine::JobGroup::Order::Serial))
{
    // The group is serial, so the index is opened before the Bible check or any job from the
    // listeners runs.
    open_index();
    check_bible();
    listen_to_books();
}

SearchService::~SearchService()
{
    // The listeners go first so that no snapshot queues another job while the group is being
    // stopped.
    m_books_listener.stop();
    m_lesson_listeners.clear();
    // The running job may use the worker state and the search counter, which go after this.
    m_jobs->stop();
    m_lifetime.end();
}

void SearchService::open_index()
{
    // Raised when a job is asked for and lowered at the start of its answer. Each new kind of job
    // must keep this pair, or pending() never returns to zero.
    ++m_pending;
    Worker* worker = m_worker.get();
    m_jobs->run(
        [worker](engine::WorkerPool::Job&) -> std::optional<std::string> {
            auto opened = SearchIndex::open(worker->index_file);
            if (!opened) {
                worker->open_error = opened.error();
                return opened.error();
            }
            worker->index.emplace(std::move(*opened));
            return std::nullopt;
        },
        m_lifetime.guard([this](std::optional<std::string> failure) {
            --m_pending;
            if (failure) {
                engine::log().error("Search: " + *failure);
                // Nothing leaves this phase: the index is opened once, and recover() acts only on
                // an index that did open.
                m_state.phase = SearchState::Phase::Failed;
                m_state.error = std::move(*failure);
            } else if (m_state.phase == SearchState::Phase::Opening) {
                m_state.phase = SearchState::Phase::Ready;
            }
        }));
}

// `work` runs on the worker, so it must own what it uses and leave the service's members alone.
// `done` runs on the main thread after a failure too, and is not told the outcome.
void SearchService::run_on_index(std::string what, std::function<Status(SearchIndex&)> work, std::function<void()> done)
{
    ++m_pending;
    Worker* worker = m_worker.get();
    m_jobs->run(
        [worker, work = std::move(work)](engine::WorkerPool::Job&) -> Answered<Status> {
            auto index = worker->ready();
            if (!index)
                return {std::move(index).take_error()};
            Status status = work(**index);
            // Must be settled before the status is moved into the answer, as recover() reads its
            // error.
            const bool rebuilt = !status && worker->recover(status.error());
            return {std::move(status), rebuilt};
        },
        m_lifetime.guard([this, what = std::move(what), done = std::move(done)](Answered<Status> answer) {
            --m_pending;
            // An index that did not open has said so once already.
            if (!answer.outcome && m_state.phase != SearchState::Phase::Failed)
                engine::log().warning("Search: " + what + ": " + answer.outcome.error());
            if (answer.rebuilt)
                feed_again();
            if (done)
                done();
        }));
}

void SearchService::listen_to_books()
{
    // on_books() leaves books that already have a listener alone, so the lesson listeners must be
    // dropped here for their lessons to be delivered again.
    m_lesson_listeners.clear();
    // Every book of the store, not only the newest the book list shows.
    m_books_listener = m_docs.listen(docs::Query(schema::books()),
                                     m_lifetime.guard([this](Result<docs::QuerySnapshot> snapshot) {
                                         on_books(std::move(snapshot));
                                     }));
}

void SearchService::feed_again()
{
    // The listeners' first snapshots bring every book and lesson again, and the Bible is looked
    // at anew.
    listen_to_books();
    check_bible();
}

void SearchService::check_bible()
{
    // One check at a time: if three queued searches all report a stale Bible, only the first
    // answer queues a job.
    if (m_bible_job_queued)
        return;
    m_bible_job_queued = true;
    ++m_pending;
    Worker* worker = m_worker.get();
    const fs::path bible = m_bible_file;
    m_jobs->run(
        [this, worker, bible](engine::WorkerPool::Job& job) -> Answered<Result<bool>> {
            Result<bool> indexed = index_bible_on(job, *worker, bible);
            const bool rebuilt = !indexed && worker->recover(indexed.error());
            return {std::move(indexed), rebuilt};
        },
        m_lifetime.guard([this](Answered<Result<bool>> answer) {
            --m_pending;
            m_bible_job_queued = false;
            // Only the indexing phase is ended here, so a Failed phase stays as it is.
            if (m_state.phase == SearchState::Phase::IndexingBible)
                m_state.phase = SearchState::Phase::Ready;
            const Result<bool>& indexed = answer.outcome;
            // True needs both a success and a true value: a success holding false means there is
            // no Bible file, and an error means the indexing failed.
            m_state.bible_indexed = indexed && *indexed;
            if (!indexed && m_state.phase != SearchState::Phase::Failed)
                engine::log().warning("Search: the Bible was not indexed: " + indexed.error());
            if (answer.rebuilt)
                feed_again();
        }));
}

// On the worker: the service itself is touched only by the reports posted to the main thread.
Result<bool> SearchService::index_bible_on(engine::WorkerPool::Job& job, Worker& worker, const fs::path& bible)
{
    TRY_ASSIGN(index, worker.ready());
    std::error_code error;
    if (!fs::exists(bible, error)) {
        if (index->bible_stamp())
            TRY(index->remove_bible());
        return false;
    }
    if (index->bible_is_current(bible))
        return true;
    job.post([this] {
        m_state.phase = SearchState::Phase::IndexingBible;
        m_state.bible_progress = 0;
    });
    engine::log().info("Search: indexing the Bible of " + bible.string());
    // Taken before the work starts, so that a failure is remembered against the file as it was
    // then. A file replaced meanwhile has another stamp and is tried again.
    const std::optional<BibleStamp> stamp = BibleStamp::of(bible);
    Status indexed = index->index_bible(
        bible, [&job, this](double share) { job.post([this, share] { m_state.bible_progress = share; }); },
        [&job] { return job.stopping(); });
    if (!indexed) {
        worker.failed_bible = stamp;
        return std::move(indexed).take_error();
    }
    worker.failed_bible.reset();
    engine::log().info("Search: the Bible is indexed");
    return true;
}

void SearchService::bible_changed() { check_bible(); }

void SearchService::on_books(Result<docs::QuerySnapshot> snapshot)
{
    // A failed snapshot says nothing about which books exist, so titles, listeners and index all
    // stay as they were.
    if (!snapshot) {
        engine::log().warning("Search: the books did not arrive: " + snapshot.error());
        return;
    }
    std::set<long long> books;
    // Both maps are filled anew from each snapshot, so a book or a date that has gone leaves no
    // old entry behind.
    m_book_titles.clear();
    m_book_publications.clear();
    for (const docs::DocumentSnapshot& document : snapshot->documents)
        if (auto book = book_id_of(document)) {
            books.insert(*book);
            for (const auto& [name, value] : document.fields) {
                if (schema::is_book_field(name, schema::book_titulo) && value.as_text())
                    m_book_titles[*book] = *value.as_text();
                // The date may be a timestamp or RFC 3339 text. Anything else leaves no entry, and
                // book_published() then answers false.
                if (schema::is_book_field(name, schema::book_data_para_publicar)) {
                    if (const auto* at = value.as_timestamp())
                        m_book_publications[*book] = *at;
                    else if (const auto* text = value.as_text())
                        if (auto parsed = docs::parse_rfc3339(schema::trim(*text)))
                            m_book_publications[*book] = *parsed;
                }
            }
        }
    // With listeners for books 3 and 5 and a snapshot of 5 and 7, 3 is dropped, 5 keeps its
    // listener and 7 gets a new one below. Dropping comes before the removal job is queued, so
    // lesson jobs already asked for run first and cannot bring the book back after it.
    for (auto it = m_lesson_listeners.begin(); it != m_lesson_listeners.end();)
        it = books.contains(it->first) ? std::next(it) : m_lesson_listeners.erase(it);
    for (long long book : books) {
        if (m_lesson_listeners.contains(book))
            continue;
        m_lesson_listeners.emplace(book, m_docs.listen(schema::lessons_query(book),
                                                       m_lifetime.guard([this, book](Result<docs::QuerySnapshot> s) {
                                                           on_lessons(book, std::move(s));
                                                       })));
    }
    // Books indexed before that the store no longer has (also those gone while the app was not
    // running) are forgotten.
    run_on_index("forgetting the books no longer in the store", [books](SearchIndex& index) -> Status {
        TRY_ASSIGN(indexed, index.books());
        for (long long book : indexed)
            if (!books.contains(book))
                TRY(index.remove_book(book));
        return {};
    });
}

void SearchService::on_lessons(long long book, Result<docs::QuerySnapshot> snapshot)
{
    // Returning here matters: read as an empty list, a failed snapshot would remove every lesson
    // of the book. A snapshot that arrives empty does just that.
    if (!snapshot) {
        engine::log().warning("Search: the lessons of book " + std::to_string(book) +
                              " did not arrive: " + snapshot.error());
        return;
    }
    // The documents are read on the worker: stripping and hashing fourteen lessons' texts is no
    // work for a frame.
    run_on_index("indexing the lessons of book " + std::to_string(book),
                 [book, documents = std::move(snapshot->documents)](SearchIndex& index) -> Status {
                     std::set<long long> present;
                     for (const docs::DocumentSnapshot& document : documents) {
                         auto texts = lesson_texts(document);
                         if (!texts)
                             continue;
                         present.insert(texts->lesson);
                         // The first failure ends the job, so the removals below run only when all
                         // the lessons read were indexed.
                         TRY(index.index_lesson(book, texts->lesson, texts->title, texts->days));
                     }
                     TRY_ASSIGN(indexed, index.lessons_of(book));
                     // With lessons 1, 2 and 3 indexed and only 1 and 3 present, 2 is removed.
                     for (long long lesson : indexed)
                         if (!present.contains(lesson))
                             TRY(index.remove_lesson(book, lesson));
                     return {};
                 });
}

void SearchService::search(std::string text, Answer done, Limits limits)
{
    // The newest number wins. If search 5 is asked while 4 waits, the job of 4 sees 5 and returns
    // without a query; if 4 is already running, the check in its answer drops the results. The
    // counter is atomic because the worker reads it while the main thread raises it.
    const std::uint64_t number = ++m_latest_search;
    ++m_pending;
    Worker* worker = m_worker.get();
    std::atomic<std::uint64_t>* latest = &m_latest_search;
    const fs::path bible = m_bible_file;
    struct Outcome {
        std::optional<Result<Results>> results; // none when superseded before it ran
        bool bible_stale = false;
        bool rebuilt = false;
    };
    m_jobs->run(
        [worker, latest, number, text = std::move(text), limits, bible](engine::WorkerPool::Job&) {
            Outcome outcome;
            if (latest->load() != number)
                return outcome;
            auto index = worker->ready();
            if (!index) {
                outcome.results.emplace(std::move(index).take_error());
                return outcome;
            }
            outcome.results.emplace((*index)->query(text, limits));
            // The results keep the error, so the caller is still told that this search failed; it
            // is not run again on the new index.
            if (!*outcome.results && worker->recover(outcome.results->error())) {
                outcome.rebuilt = true;
                return outcome;
            }
            // A look at the file's identity costs one stat: a Bible installed, replaced or
            // deleted since it was indexed is noticed here.
            outcome.bible_stale = worker->bible_stale(bible);
            return outcome;
        },
        m_lifetime.guard([this, number, done = std::move(done)](Outcome outcome) {
            --m_pending;
            // Done before the check for a newer search, so what a superseded search noticed is
            // still acted on. feed_again() looks at the Bible itself, hence the else.
            if (outcome.rebuilt)
                feed_again();
            else if (outcome.bible_stale)
                check_bible();
            if (number != m_latest_search.load() || !outcome.results)
                return;
            done(std::move(*outcome.results));
        }));
}

void SearchService::index_note(std::string id, std::string target, std::string text)
{
    run_on_index("indexing note " + id, [id, target = std::move(target), text = std::move(text)](SearchIndex& index) {
        return index.index_note(id, target, text);
    });
}

void SearchService::remove_note(std::string id)
{
    run_on_index("forgetting note " + id, [id](SearchIndex& index) { return index.remove_note(id); });
}

void SearchService::keep_only_notes(std::set<std::string> ids)
{
    // An empty set is taken at its word and forgets every indexed note.
    run_on_index("forgetting the notes no longer kept", [ids = std::move(ids)](SearchIndex& index) -> Status {
        TRY_ASSIGN(indexed, index.note_ids());
        for (const std::string& id : indexed)
            if (!ids.contains(id))
                TRY(index.remove_note(id));
        return {};
    });
}

bool SearchService::book_published(long long book, const platform::Clock& clock) const
{
    auto found = m_book_publications.find(book);
    if (found == m_book_publications.end())
        return false;
    const platform::Instant today = platform::start_of_local_day(clock, clock.now());
    // Compares the start of the local day, not the present moment, and equality counts: a book
    // dated exactly at today's local midnight is open all day.
    return !(platform::time::from_instant(today) < found->second);
}

std::string SearchService::book_title(long long book) const
{
    auto found = m_book_titles.find(book);
    // The map keeps the title as the document wrote it; the blanks around it are removed only
    // here.
    return found == m_book_titles.end() ? std::string() : std::string(schema::trim(found->second));
}

} // namespace orv::app::search
