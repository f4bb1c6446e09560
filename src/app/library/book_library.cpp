/*
 * Keeps the PDFs and covers of whole books on the device and remembers in a list on disk which
 * lessons were asked for. A request passes through want() into a queue; pump() fills the free
 * slots, start() fetches the PDF, on_pdf() goes on to the cover, and finish() gives the slot back
 * and pumps again. Nothing is started before on_loaded() has merged the start-up read. Each try
 * has its own run number, by which find() turns away answers to a try that was cancelled or
 * replaced. Retries depend on tick() being called.
 */
#include "app/library/book_library.h"

#include "app/lessons/lesson_texts.h"
#include "app/lessons/pdf_copy.h"
#include "app/state/services.h"
#include "engine/log.h"
#include "platform/config/config.h"
#include "platform/files/partial_file.h"
#include "platform/files/read_file.h"
#include "platform/http/http_client.h"
#include "platform/storage/file_storage.h"
#include "platform/storage/object_ref.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <regex>
#include <system_error>

namespace orv::app::library {

namespace fs = std::filesystem;

namespace {

constexpr int list_version = 1;
// The wait after a first failure; finish() doubles it with each further one.
constexpr double first_retry_seconds = 2;

// The folder the lesson list's PDF button keeps its copies in, under the data folder.
constexpr const char* pdf_folder = "PDF lesson";

// Errors reach the library as text, so a full disk is recognised by the system's own message
// inside that text. An error worded otherwise counts as an ordinary failure and is retried.
bool is_out_of_room(const std::string& text) { return text.find(std::strerror(ENOSPC)) != std::string::npos; }

// Gives 0 for a file that is missing or cannot be read, which for covers is the mark of "not
// there"; an empty file looks the same.
std::uint64_t file_bytes(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

} // namespace

// A queued lesson shares the downloading text, and lesson_status() gives it 0 percent, so its row
// reads "A baixar 0%".
std::string row_text(const LessonStatus& status)
{
    switch (status.state) {
    case LessonState::None:
        return {};
    case LessonState::Queued:
    case LessonState::Downloading:
        return "A baixar " + std::to_string(status.percent) + "%";
    case LessonState::Kept:
        return "Na biblioteca";
    case LessonState::Failed:
        return "Falhou — tentar de novo";
    case LessonState::UpdateAvailable:
        return "Atualização disponível";
    }
    return {};
}

// Units are decimal. Below a million bytes the size is rounded up to whole KB, so 1 byte gives "1
// KB" and 0 bytes "0 KB".
std::string format_bytes(std::uint64_t bytes)
{
    if (bytes < 1000 * 1000)
        return std::to_string((bytes + 999) / 1000) + " KB";
    const bool giga = bytes >= 1000ULL * 1000 * 1000;
    // Half a tenth is added before the integer division, which rounds to the nearest tenth:
    // 1,250,000 bytes become 1,300,000 / 100,000 = 13 tenths, shown as "1,3 MB".
    const std::uint64_t tenths = (bytes + (giga ? 50'000'000ULL : 50'000ULL)) / (giga ? 100'000'000ULL : 100'000ULL);
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + (giga ? " GB" : " MB");
}

// What the start-up read found: the list as it was written, and what the device holds of each
// lesson it names or that the PDF button left.
struct BookLibrary::Loaded {
    std::map<long long, Book> books;
    std::optional<std::string> problem;
};

// Returns before the list is read: until on_loaded() runs, the books hold only what was asked for
// meanwhile. The writer group is serial so that lists reach the disk in the order they were saved.
BookLibrary::BookLibrary(fs::path data_folder, platform::FileStorage& storage, platform::HttpClient& http,
                         engine::WorkerPool& workers, const platform::Clock& clock, std::string bucket)
    : m_data_folder(std::move(data_folder)),
      m_storage(storage),
      m_http(http),
      m_clock(clock),
      m_bucket(std::move(bucket)),
      m_files(workers),
      m_writer(workers, engine::JobGroup::Order::Serial)
{
    // On the worker, `this` serves only pdf_path() and cover_path(), which read nothing but the
    // data folder's path; everything found travels back in Loaded.
    m_files.run(
        [folder = m_data_folder, list = list_path(), this](engine::WorkerPool::Job&) {
            Loaded loaded;
            // Three outcomes: a read error is reported and the file left alone, a missing list is
            // an ordinary empty start, and text that was read gets parsed.
            auto text = platform::read_file_if_present(list);
            if (!text) {
                loaded.problem = "could not read " + list.string() + ": " + text.error();
            } else if (*text) {
                try {
                    const auto doc = nlohmann::json::parse(**text);
                    for (const auto& b : doc.at("books")) {
                        // at() throws when a number or the lesson array is missing, which rejects
                        // the whole list, while value() fills in an absent title, cover or wish.
                        // Two entries with one number merge into one book.
                        Book& book = loaded.books[b.at("book").get<long long>()];
                        book.title = b.value("title", "");
                        for (const auto& l : b.at("lessons")) {
                            Lesson& lesson = book.lessons[l.at("lesson").get<long long>()];
                            lesson.cover_url = l.value("cover", "");
                            lesson.wanted = l.value("wanted", true);
                        }
                    }
                } catch (const nlohmann::json::exception& e) {
                    // A list that cannot be read is kept aside for whoever looks into it; the
                    // copies themselves are still found below.
                    loaded.books.clear();
                    auto aside = platform::set_aside(list);
                    loaded.problem = "the library list " + list.string() + " is unreadable (" + e.what() + ")" +
                                     (aside ? ", moved to " + aside->string() : ", left as it is: " + aside.error());
                }
            }
            // Copies the PDF button left count as kept, also of books never asked for.
            std::error_code ec;
            // The whole name has to match, so other files in the folder are passed over:
            // "livro3_licao12.pdf" is lesson 12 of book 3.
            static const std::regex copy_name(R"(livro(\d+)_licao(\d+)\.pdf)");
            // With an error code a missing folder ends the loop at once instead of throwing, and a
            // failure midway keeps what was found so far.
            for (fs::directory_iterator it(folder / pdf_folder, ec), end; !ec && it != end; it.increment(ec)) {
                std::smatch m;
                const std::string name = it->path().filename().string();
                // The subscripts are there for their side effect: they create a lesson the list
                // did not name and leave a listed one as it is.
                if (std::regex_match(name, m, copy_name))
                    loaded.books[std::stoll(m[1])].lessons[std::stoll(m[2])];
            }
            // What is kept is read off the disk, not from the list, so a copy deleted outside the
            // app shows up as missing.
            for (auto& [number, book] : loaded.books)
                for (auto& [lesson_number, lesson] : book.lessons) {
                    const fs::path pdf = pdf_path(number, lesson_number);
                    if (fs::is_regular_file(pdf, ec)) {
                        lesson.pdf_bytes = file_bytes(pdf);
                        lesson.pdf_time = lessons::modification_instant(pdf);
                    }
                    lesson.cover_bytes = file_bytes(cover_path(number, lesson_number));
                }
            return loaded;
        },
        m_lifetime.guard([this](Loaded loaded) { on_loaded(std::move(loaded)); }));
}

BookLibrary::BookLibrary(const Services& services)
    : BookLibrary(services.data_folder, services.storage, services.http, services.workers, services.clock,
                  services.config.storage_bucket)
{
}

BookLibrary::~BookLibrary()
{
    // Comes first because a stop may be answered from inside request_stop(): an answer let through
    // would reach finish(), which erases from m_stops while the loop below walks it and then pumps
    // new work.
    m_lifetime.end();
    // Nobody hears the transfers' answers now; a copy the PDF button also waits for goes on.
    for (auto& [run, stop] : m_stops)
        stop.request_stop();
    m_files.stop();
    // Stopped before the revisions are compared. With 7 saves asked for and the sixth the last one
    // written, the text of the seventh is written below, on this thread.
    m_writer.stop();
    // The last change of the list must reach the disk, or the next run would take up a book
    // that was cancelled or removed.
    if (m_written_revision->load() < m_list_revision)
        if (const Status written = platform::replace_file(list_path(), m_list_text); !written)
            engine::log().error("library: " + written.error());
}

// The names given by pdf_file_name() have to fit the pattern of the start-up scan, or copies the
// list does not name would be missed.
fs::path BookLibrary::pdf_path(long long book, long long lesson) const
{
    return m_data_folder / pdf_folder / lessons::pdf_file_name(book, lesson);
}

// Covers lie in the data folder itself, as "capa_livro3_licao12.jpg" for lesson 12 of book 3. The
// start-up scan does not search for them; they are looked up by the numbers already known.
fs::path BookLibrary::cover_path(long long book, long long lesson) const
{
    return m_data_folder / ("capa_livro" + std::to_string(book) + "_licao" + std::to_string(lesson) + ".jpg");
}

// Merges early requests into the loaded books, then builds the queue from what is wanted and
// missing. Tries cut short by the last exit are taken up again this way, as phases are not stored.
void BookLibrary::on_loaded(Loaded loaded)
{
    if (loaded.problem)
        engine::log().error("library: " + *loaded.problem);
    // Requests made while the list was read win over what it said.
    for (auto& [number, early] : m_books) {
        // Before loading, want() records a title, a cover address and the wish, and queues
        // nothing, so these are what there is to merge. Empty texts do not wipe listed ones.
        Book& book = loaded.books[number];
        if (!early.title.empty())
            book.title = early.title;
        for (auto& [lesson_number, lesson] : early.lessons) {
            Lesson& found = book.lessons[lesson_number];
            found.wanted = found.wanted || lesson.wanted;
            if (!lesson.cover_url.empty())
                found.cover_url = lesson.cover_url;
        }
    }
    m_books = std::move(loaded.books);
    m_queue.clear();
    for (auto& [number, book] : m_books)
        for (auto& [lesson_number, lesson] : book.lessons) {
            lesson.phase = Phase::Idle;
            // A lesson with its PDF but without its cover is missing too; start() then skips the
            // PDF. Without a cover address, the PDF alone makes it complete.
            const bool missing = !lesson.pdf_bytes || (!lesson.cover_url.empty() && lesson.cover_bytes == 0);
            if (lesson.wanted && missing) {
                lesson.phase = Phase::Queued;
                m_queue.emplace_back(number, lesson_number);
            }
        }
    // Set before pump(), which does nothing while it is false.
    m_loaded = true;
    pump();
    notify();
}

// Records the wish and queues the lesson if there is something to fetch. Saving, pumping and
// notifying are left to the caller, who may ask for many lessons in a row.
void BookLibrary::want(long long number, const std::string& title, const LessonItem& item)
{
    Book& book = m_books[number];
    if (!title.empty())
        book.title = title;
    Lesson& lesson = book.lessons[item.lesson];
    lesson.wanted = true;
    if (!item.cover_url.empty())
        lesson.cover_url = item.cover_url;
    // Already on its way, or left for on_loaded() to queue. Leaving it alone keeps it from being
    // queued twice, and a waiting lesson keeps its retry time and count of failures.
    if (!m_loaded || lesson.phase == Phase::Queued || lesson.phase == Phase::Running ||
        lesson.phase == Phase::Waiting)
        return;
    const bool missing = !lesson.pdf_bytes || (!lesson.cover_url.empty() && lesson.cover_bytes == 0);
    // An update replaces a copy that is complete, so `force` has to let it past this check.
    if (!missing && !lesson.force)
        return;
    lesson.phase = Phase::Queued;
    // A new request after a final failure gets the full number of attempts again.
    lesson.failures = 0;
    m_queue.emplace_back(number, item.lesson);
}

// Writes the list once for all the lessons given. Asking again for a complete book transfers
// nothing.
void BookLibrary::keep_book(long long book, std::string title, std::vector<LessonItem> lessons)
{
    // Lifts the halt after a full disk, since pump() starts nothing while a problem is set.
    m_problem.clear();
    for (const auto& item : lessons)
        want(book, title, item);
    save();
    pump();
    notify();
}

void BookLibrary::keep_lesson(long long book, std::string title, LessonItem lesson)
{
    keep_book(book, std::move(title), {std::move(lesson)});
}

bool BookLibrary::knows_book(long long book) const { return m_books.contains(book); }

// Ends the book's queued, waiting, running and failed tries but deletes no copies. Lessons without
// a PDF lose their wish, so the next start does not queue them again; those with one keep it.
void BookLibrary::cancel(long long number)
{
    auto found = m_books.find(number);
    if (found == m_books.end())
        return;
    // Gathered here and stopped only after the books and the queue have settled: a stop may be
    // answered at once, and its finish() pumps, which would otherwise start queued lessons of this
    // same book.
    std::vector<std::uint64_t> running;
    for (auto& [lesson_number, lesson] : found->second.lessons) {
        if (lesson.phase == Phase::Idle)
            continue;
        if (lesson.phase == Phase::Running)
            running.push_back(lesson.run);
        // A lesson no longer wanted and not kept is forgotten; its stopped transfer's answer then
        // finds no try of that number and is not counted as a failure.
        lesson.phase = Phase::Idle;
        lesson.force = false;
        lesson.run = 0;
        if (!lesson.pdf_bytes)
            lesson.wanted = false;
    }
    std::erase_if(m_queue, [number](const auto& entry) { return entry.first == number; });
    save();
    stop_runs(running);
    notify();
}

// A copied stop source shares its state with the original, so the request reaches the transfer
// even after the map's entry is gone. Runs without an entry have ended and are passed over.
void BookLibrary::stop_runs(const std::vector<std::uint64_t>& runs)
{
    // Copies of the sources: a stop may answer at once, and the answer takes its run's entry out.
    std::vector<std::stop_source> stops;
    for (const std::uint64_t run : runs)
        if (auto it = m_stops.find(run); it != m_stops.end())
            stops.push_back(it->second);
    for (auto& stop : stops)
        stop.request_stop();
}

// Forgets the book first and deletes its files on a worker afterwards. The paths are gathered
// beforehand because erasing the book takes its lesson numbers along.
void BookLibrary::remove_book(long long number)
{
    auto found = m_books.find(number);
    if (found == m_books.end())
        return;
    std::vector<fs::path> files;
    std::vector<std::uint64_t> running;
    for (const auto& [lesson_number, lesson] : found->second.lessons) {
        if (lesson.phase == Phase::Running)
            running.push_back(lesson.run);
        files.push_back(pdf_path(number, lesson_number));
        files.push_back(cover_path(number, lesson_number));
    }
    std::erase_if(m_queue, [number](const auto& entry) { return entry.first == number; });
    // Erased before the transfers are stopped, so that a copy arriving whole all the same finds no
    // book in finish() and is deleted there.
    m_books.erase(found);
    save();
    stop_runs(running);
    m_files.run(
        [files](engine::WorkerPool::Job&) {
            std::vector<std::string> failures;
            for (const auto& file : files) {
                std::error_code ec;
                // A file that does not exist is no error here, so the paths are listed without
                // asking what was kept.
                fs::remove(file, ec);
                if (ec)
                    failures.push_back("could not remove " + file.string() + ": " + ec.message());
            }
            return failures;
        },
        [](std::vector<std::string> failures) {
            // Touches nothing of the library and so runs without the lifetime guard.
            for (const auto& failure : failures)
                engine::log().warning("library: " + failure);
        });
    notify();
}

// Asks the storage about each copy whose size and time are known and judges each answer by itself.
// The copy's time is captured with the question, so the answer applies to that copy alone.
void BookLibrary::check_updates(long long number)
{
    auto found = m_books.find(number);
    if (found == m_books.end())
        return;
    for (const auto& [kept_number, lesson] : found->second.lessons) {
        const long long lesson_number = kept_number; // a lambda may not name a structured binding (clang)
        if (!lesson.pdf_bytes || !lesson.pdf_time)
            continue;
        auto ref = platform::StorageObjectRef::parse(lessons::pdf_object_path(number, lesson_number), m_bucket);
        if (!ref)
            continue;
        const platform::Instant copy_time = *lesson.pdf_time;
        // Above zero, this tells update_all() that a verdict is still out.
        ++found->second.lessons.at(lesson_number).checks_out;
        m_storage.metadata(*ref, m_lifetime.guard([this, number, lesson_number, copy_time](
                                                      Result<platform::ObjectMetadata> answer) {
            auto b = m_books.find(number);
            if (b == m_books.end() || !b->second.lessons.contains(lesson_number))
                return;
            Lesson& judged = b->second.lessons.at(lesson_number);
            // A book removed and asked for again starts a new count while answers to its former
            // questions still come in; without the floor the count could fall to -1 and hide a
            // later check.
            judged.checks_out = std::max(0, judged.checks_out - 1);
            // Read before it is cleared. With two checks out, the wish survives the first answer,
            // so the second can still act on it if the first failed.
            const bool update_asked = judged.update_when_checked;
            if (judged.checks_out == 0)
                judged.update_when_checked = false;
            // Offline: nothing is known to be newer. A copy replaced in the meantime is judged
            // again by the next check.
            if (!answer || judged.pdf_time != copy_time)
                return;
            // An object updated at 12:00 UTC has its copy stamped 17:00 UTC, which a device at
            // UTC-3 reads as 14:00: not earlier than 12:00, so fresh. Once the object is updated
            // at 15:00, 14:00 is earlier and the copy is out of date.
            const bool newer = !lessons::copy_is_fresh(copy_time, answer->updated_ms, m_clock);
            if (newer && update_asked && judged.pdf_bytes) {
                judged.update_available = true;
                // Set before want(), which would otherwise find nothing missing and return. The
                // empty title and cover address passed to it leave the known ones in place.
                judged.force = true;
                want(number, {}, LessonItem{lesson_number, {}});
                save();
                pump();
                notify();
                return;
            }
            // Works both ways: a copy found fresh also takes back an earlier notice. Listeners
            // hear of changes only.
            if (newer != judged.update_available) {
                judged.update_available = newer;
                notify();
            }
        }));
    }
}

// Queues the lessons known to be out of date. Where a check is still unanswered the wish is noted
// instead, and the answer in check_updates() queues the download if the object proves newer.
void BookLibrary::update_all()
{
    m_problem.clear();
    for (auto& [number, book] : m_books)
        for (auto& [lesson_number, lesson] : book.lessons) {
            if (lesson.update_available && lesson.pdf_bytes) {
                lesson.force = true;
                want(number, {}, LessonItem{lesson_number, {}});
            } else if (lesson.checks_out > 0) {
                lesson.update_when_checked = true;
            }
        }
    save();
    pump();
    notify();
}

// Its time is in seconds and is also kept for finish(), which counts retry times from the last
// tick, so successive calls have to use the same running clock.
void BookLibrary::tick(double now)
{
    m_now = now;
    bool due = false;
    for (auto& [number, book] : m_books)
        for (auto& [lesson_number, lesson] : book.lessons)
            if (lesson.phase == Phase::Waiting && lesson.next_try <= now) {
                lesson.phase = Phase::Queued;
                // A retry goes to the back, behind lessons that have been waiting for their turn.
                m_queue.emplace_back(number, lesson_number);
                due = true;
            }
    if (due)
        pump();
}

// Starts queued lessons while slots are free, and does nothing before loading or while a problem
// is set.
void BookLibrary::pump()
{
    if (!m_loaded || !m_problem.empty())
        return;
    // start() can fail at once and come back here through finish(), so both conditions are read
    // anew each round and the entry is taken out before it is started.
    while (m_in_flight < concurrent_lessons && !m_queue.empty()) {
        const auto [book, lesson] = m_queue.front();
        m_queue.pop_front();
        // Entries are not trusted to be current: one whose book or lesson is gone, or whose lesson
        // is no longer Queued, is dropped without taking a slot.
        auto b = m_books.find(book);
        if (b == m_books.end() || !b->second.lessons.contains(lesson) ||
            b->second.lessons.at(lesson).phase != Phase::Queued)
            continue;
        start(book, lesson);
    }
}

// Takes a slot and begins a new try. Every path from here has to end in exactly one finish() for
// this run, or the slot stays taken.
void BookLibrary::start(long long book, long long number)
{
    Lesson& lesson = m_books.at(book).lessons.at(number);
    lesson.phase = Phase::Running;
    lesson.run = ++m_last_run;
    lesson.received = 0;
    ++m_in_flight;
    const std::uint64_t run = lesson.run;
    // The subscript creates the run's stop source, through which cancel() and remove_book() reach
    // the transfer; finish() erases it.
    const std::stop_token stop = m_stops[run].get_token();

    // Only the cover is left to fetch. The -1 in place of an update time tells on_pdf() that no
    // PDF was downloaded, so the known size and time stay.
    if (lesson.pdf_bytes && !lesson.force) {
        on_pdf(book, number, run, std::pair{*lesson.pdf_bytes, std::int64_t{-1}});
        return;
    }
    auto ref = platform::StorageObjectRef::parse(lessons::pdf_object_path(book, number), m_bucket);
    if (!ref) {
        finish(book, number, run, std::move(ref).take_error());
        return;
    }
    const fs::path copy = pdf_path(book, number);
    m_storage.metadata(*ref, m_lifetime.guard([this, book, number, run, ref = *ref, copy,
                                               stop](Result<platform::ObjectMetadata> answer) {
        if (!answer) {
            finish(book, number, run, std::move(answer).take_error());
            return;
        }
        // Looked up again rather than captured from start(), because the lesson may have been
        // erased while the storage was asked.
        Lesson* asked = find(book, number, run);
        // Cancelled or removed while the storage was asked: nothing is transferred.
        if (!asked) {
            // Called although the lesson is gone, since finish() is what frees the slot and drops
            // the stop source.
            finish(book, number, run, make_error("the download of " + copy.filename().string() + " was cancelled"));
            return;
        }
        // Set from the metadata so that a percentage can be shown from the first progress on.
        asked->total = answer->size;
        const std::uint64_t size = answer->size;
        const std::int64_t updated = answer->updated_ms;
        notify();
        // The stamp goes onto the finished file before it takes the copy's place, so a kept copy
        // always carries the time of the object it came from.
        lessons::download_whole_pdf(
            m_storage, ref, copy, *answer, m_lifetime.guard([this, book, number, run](const platform::DownloadProgress& p) {
                if (Lesson* running = find(book, number, run)) {
                    running->received = p.received;
                    // Progress without a total leaves the announced size standing.
                    if (p.total)
                        running->total = p.total;
                    notify();
                }
            }),
            m_lifetime.guard([this, book, number, run, size, updated](Status kept) {
                if (!kept)
                    on_pdf(book, number, run, std::move(kept).take_error());
                else
                    on_pdf(book, number, run, std::pair{size, updated});
            }),
            [updated](const fs::path& finished) { return lessons::stamp_pdf_copy(finished, updated); }, stop);
    }));
}

// Null unless this run is the lesson's current try. When run 4 is cancelled and the lesson starts
// again as run 5, a late answer to run 4 gets null and cannot disturb run 5.
BookLibrary::Lesson* BookLibrary::find(long long book, long long number, std::uint64_t run)
{
    auto b = m_books.find(book);
    if (b == m_books.end())
        return nullptr;
    auto l = b->second.lessons.find(number);
    if (l == b->second.lessons.end() || l->second.run != run || l->second.phase != Phase::Running)
        return nullptr;
    return &l->second;
}

// Takes the PDF's size and the object's update time in milliseconds, with -1 when the PDF was
// there beforehand, then fetches the cover if one is still due.
void BookLibrary::on_pdf(long long book, long long number, std::uint64_t run,
                         Result<std::pair<std::uint64_t, std::int64_t>> kept)
{
    if (!kept) {
        finish(book, number, run, std::move(kept).take_error());
        return;
    }
    const auto [size, updated] = *kept;
    Lesson* lesson = find(book, number, run);
    if (!lesson) {
        // A cancelled lesson whose copy arrived whole all the same: the copy is there, so it is
        // shown as kept.
        auto b = m_books.find(book);
        if (updated >= 0 && b != m_books.end() && b->second.lessons.contains(number)) {
            Lesson& late = b->second.lessons.at(number);
            late.pdf_bytes = size;
            // Worked out from the object's time, not read back from the file: an object updated at
            // 12:00 UTC gives 17:00 UTC, as the stamp does.
            late.pdf_time = std::chrono::time_point_cast<std::chrono::microseconds>(
                std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(updated)) +
                lessons::downloaded_copy_lead);
            late.update_available = false;
        }
        // Reported as a success so that finish() deletes the files when the whole book was
        // removed; an error would leave them.
        finish(book, number, run, {});
        return;
    }
    if (updated >= 0) {
        lesson->pdf_bytes = size;
        lesson->pdf_time = std::chrono::time_point_cast<std::chrono::microseconds>(
            std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(updated)) +
            lessons::downloaded_copy_lead);
        lesson->update_available = false;
        // Cleared before the cover is fetched: should the cover fail, the retry goes for the cover
        // alone and does not download the PDF again.
        lesson->force = false;
    }
    // Received and total are made equal, so the progress stands at its end while the cover is
    // fetched.
    lesson->received = size;
    lesson->total = size;
    if (lesson->cover_url.empty() || lesson->cover_bytes > 0) {
        finish(book, number, run, {});
        return;
    }
    // The closing callback gets a status without a size, so the progress callback leaves the last
    // count here. It is shared because both callbacks outlive this function.
    auto arrived = std::make_shared<std::uint64_t>(0);
    platform::HttpRequest request(lesson->cover_url);
    // The cover obeys the same stop as the PDF, so one cancel reaches the try in either half.
    if (auto it = m_stops.find(run); it != m_stops.end())
        request.cancel = it->second.get_token();
    m_http.get_to_file(
        std::move(request), cover_path(book, number),
        [arrived](const platform::DownloadProgress& p) { *arrived = p.received; },
        m_lifetime.guard([this, book, number, run, arrived](Status cover) {
            on_cover(book, number, run, std::move(cover), *arrived);
        }));
}

// A failed cover fails the try although the PDF stays kept, and the retry then fetches just the
// cover.
void BookLibrary::on_cover(long long book, long long number, std::uint64_t run, Status kept, std::uint64_t bytes)
{
    // At least 1 is recorded, since 0 means "no cover" and would have it fetched again when no
    // progress was reported. The next start reads the real size from the disk.
    if (kept)
        if (Lesson* lesson = find(book, number, run))
            lesson->cover_bytes = std::max<std::uint64_t>(bytes, 1);
    finish(book, number, run, std::move(kept));
}

void BookLibrary::finish(long long book, long long number, std::uint64_t run, Status outcome)
{
    // Done for every outcome, that of a vanished lesson included, and before pump() below, which
    // needs the freed slot.
    --m_in_flight;
    m_stops.erase(run);
    Lesson* lesson = find(book, number, run);
    if (!lesson) {
        // A cancelled or removed lesson: what a late transfer kept of a removed book goes too.
        if (!m_books.contains(book) && outcome) {
            // A book asked for again since then is back in m_books, so its files are not touched.
            const fs::path pdf = pdf_path(book, number);
            const fs::path cover = cover_path(book, number);
            m_files.run_void(
                [pdf, cover](engine::WorkerPool::Job&) {
                    std::error_code ec;
                    fs::remove(pdf, ec);
                    fs::remove(cover, ec);
                },
                [] {});
        }
        pump();
        notify();
        return;
    }
    if (outcome) {
        // Set before progress() is asked, which would otherwise count this lesson as active and
        // keep the book's closing line out of the log.
        lesson->phase = Phase::Idle;
        lesson->failures = 0;
        save();
        if (const BookProgress now = progress(book); !now.running)
            engine::log().info("library: book " + std::to_string(book) + " kept, " + std::to_string(now.lessons_done) +
                               " of " + std::to_string(now.lessons_total) + " lessons");
    } else if (is_out_of_room(outcome.error())) {
        engine::log().error("library: the disk is full, the downloads stop: " + outcome.error());
        m_problem = "Sem espaço no dispositivo: os downloads pararam. Os arquivos guardados estão intactos; "
                    "liberte espaço e tente de novo.";
        // A full disk is not held against the lesson: its failures stay as they were and it
        // returns to the front. The problem text keeps pump() idle until keep_book() or
        // update_all() clears it.
        lesson->phase = Phase::Queued;
        m_queue.emplace_front(book, number);
    } else {
        ++lesson->failures;
        engine::log().warning("library: lesson " + std::to_string(number) + " of book " + std::to_string(book) +
                              " failed (" + std::to_string(lesson->failures) + "): " + outcome.error());
        // A Failed lesson is not retried by tick(); it takes a new request.
        if (lesson->failures >= attempts) {
            lesson->phase = Phase::Failed;
        } else {
            lesson->phase = Phase::Waiting;
            // With the last tick at 100 seconds, a first failure is due at 102, a second one at
            // 104 and a third, if attempts remain, at 108.
            lesson->next_try = m_now + first_retry_seconds * std::pow(2.0, lesson->failures - 1);
        }
    }
    pump();
    notify();
}

// Writes the whole list each time. The text also stays in m_list_text, so that the destructor can
// write it when the worker did not get to it.
void BookLibrary::save()
{
    nlohmann::json books = nlohmann::json::array();
    for (const auto& [number, book] : m_books) {
        nlohmann::json lessons = nlohmann::json::array();
        // Lessons neither wanted nor kept are left out and so forgotten by the next start. Sizes
        // and times are not written, because the start-up read takes them from the files.
        for (const auto& [lesson_number, lesson] : book.lessons)
            if (lesson.wanted || lesson.pdf_bytes)
                lessons.push_back({{"lesson", lesson_number}, {"cover", lesson.cover_url}, {"wanted", lesson.wanted}});
        books.push_back({{"book", number}, {"title", book.title}, {"lessons", std::move(lessons)}});
    }
    const nlohmann::json doc{{"version", list_version}, {"books", std::move(books)}};
    m_list_text = doc.dump(1);
    const std::uint64_t revision = ++m_list_revision;
    // The worker gets copies and a shared counter, nothing of the library itself. The counter
    // moves only after a successful write, so a failed one still counts as owed when the library
    // closes.
    m_writer.run([path = list_path(), text = m_list_text, revision, written = m_written_revision](
                     engine::WorkerPool::Job&) {
        Status status = platform::replace_file(path, text);
        if (status)
            written->store(revision);
        return status;
    },
                 [](Status written) {
                     if (!written)
                         engine::log().error("library: " + written.error());
                 });
}

LessonStatus BookLibrary::lesson_status(long long book, long long number) const
{
    auto b = m_books.find(book);
    if (b == m_books.end())
        return {};
    auto l = b->second.lessons.find(number);
    if (l == b->second.lessons.end())
        return {};
    const Lesson& lesson = l->second;
    switch (lesson.phase) {
    case Phase::Running:
        return {LessonState::Downloading, lessons::download_percentage(lesson.received, lesson.total.value_or(0))};
    case Phase::Queued:
    // A lesson waiting for its retry looks queued; a failure is shown only once the attempts are
    // used up.
    case Phase::Waiting:
        return {LessonState::Queued, 0};
    case Phase::Failed:
        return {LessonState::Failed, 0};
    case Phase::Idle:
        break;
    }
    // Idle without a PDF reads as None, while a PDF whose cover is missing still counts as kept.
    if (!lesson.pdf_bytes)
        return {};
    return {lesson.update_available ? LessonState::UpdateAvailable : LessonState::Kept, 100};
}

// Counts wanted lessons only. With one kept at 4 MB, one running at 1 of 5 MB and one queued, it
// gives 5 of 9 MB and 1 of 3 lessons done; the queued one adds no bytes until it runs, so the
// total can grow.
BookProgress BookLibrary::progress(long long book) const
{
    BookProgress progress;
    auto b = m_books.find(book);
    if (b == m_books.end())
        return progress;
    for (const auto& [number, lesson] : b->second.lessons) {
        if (!lesson.wanted)
            continue;
        ++progress.lessons_total;
        // A kept copy being updated is active and so not counted as done until its try ends.
        const bool active = lesson.phase == Phase::Queued || lesson.phase == Phase::Running ||
                            lesson.phase == Phase::Waiting;
        progress.running = progress.running || active;
        if (lesson.phase == Phase::Running) {
            progress.received += lesson.received;
            progress.total += lesson.total.value_or(0);
        } else if (lesson.pdf_bytes && !active) {
            progress.received += *lesson.pdf_bytes;
            progress.total += *lesson.pdf_bytes;
        }
        if (lesson.pdf_bytes && !active)
            ++progress.lessons_done;
    }
    return progress;
}

// One PDF is enough, whether the library or the PDF button brought it.
bool BookLibrary::is_kept(long long book) const
{
    auto b = m_books.find(book);
    return b != m_books.end() &&
           std::any_of(b->second.lessons.begin(), b->second.lessons.end(),
                       [](const auto& entry) { return entry.second.pdf_bytes.has_value(); });
}

// Lists books with at least one PDF, wanted or not. One outdated copy marks the whole book as
// having an update.
std::vector<KeptBook> BookLibrary::kept_books() const
{
    std::vector<KeptBook> kept;
    for (const auto& [number, book] : m_books) {
        KeptBook entry{number, book.title};
        for (const auto& [lesson_number, lesson] : book.lessons) {
            if (!lesson.pdf_bytes)
                continue;
            ++entry.lessons;
            // Covers count towards the size only beside a PDF, which holds for total_bytes() too.
            entry.bytes += *lesson.pdf_bytes + lesson.cover_bytes;
            entry.update_available = entry.update_available || lesson.update_available;
        }
        if (entry.lessons > 0)
            kept.push_back(std::move(entry));
    }
    return kept;
}

std::uint64_t BookLibrary::total_bytes() const
{
    std::uint64_t total = 0;
    for (const auto& book : kept_books())
        total += book.bytes;
    return total;
}

// Lessons waiting for a retry are included; failed ones are not.
std::size_t BookLibrary::pending() const
{
    std::size_t count = 0;
    for (const auto& [number, book] : m_books)
        for (const auto& [lesson_number, lesson] : book.lessons)
            if (lesson.phase == Phase::Queued || lesson.phase == Phase::Running || lesson.phase == Phase::Waiting)
                ++count;
    return count;
}

} // namespace orv::app::library
