#include "app/lessons/pdf_copy.h"

#include "app/lessons/lesson_texts.h"
#include "platform/pdf/pdf_document.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace orv::app::lessons {

namespace fs = std::filesystem;

platform::DownloadCheck whole_pdf(const fs::path& copy, std::uint64_t announced)
{
    return [name = copy.filename().string(), announced](const fs::path& finished) -> Status {
        std::error_code ec;
        const std::uintmax_t written = fs::file_size(finished, ec);
        if (ec)
            return make_error("cannot read the size of the download " + finished.string() + ": " + ec.message());
        if (written != announced)
            return make_error("the download of " + name + " holds " + std::to_string(written) +
                              " bytes where the storage announced " + std::to_string(announced));
        if (auto document = platform::PdfDocument::load(finished); !document)
            return std::move(document).take_error().within("the download of " + name + " is not a PDF that opens: ");
        return {};
    };
}

namespace {

platform::DownloadCheck joined(platform::DownloadCheck first, platform::DownloadCheck then)
{
    if (!then)
        return first;
    return [first = std::move(first), then = std::move(then)](const fs::path& finished) -> Status {
        TRY(first(finished));
        return then(finished);
    };
}

// One caller waiting for a transfer: the PDF button, or the library.
struct Waiter {
    std::function<void(const platform::DownloadProgress&)> progress;
    std::function<void(Status)> done;
    bool withdrawn = false; // its caller asked to stop: it hears of no more progress
    bool answered = false;  // its `done` was called
    std::unique_ptr<std::stop_callback<std::function<void()>>> on_stop;
};

// The download of a copy under way, with everyone waiting for it: the PDF button and the library
// may ask for the same lesson at once, and one transfer serves both. Main thread only, as the
// callbacks are.
struct UnderWay {
    fs::path key;
    std::string name;
    // Each waiter keeps its place while the list grows, since its stop callback points at it.
    std::vector<std::unique_ptr<Waiter>> waiting;
    // The transfer's own stop, requested once nobody waits for it any more.
    std::stop_source stop;
    // Set when the storage answered: the answer then reaches every waiter not answered yet.
    bool finished = false;
};

// The downloads under way, by the copy's path.
std::map<fs::path, std::weak_ptr<UnderWay>>& downloads_under_way()
{
    static std::map<fs::path, std::weak_ptr<UnderWay>> under_way;
    return under_way;
}

// Takes the download out of the table, unless a newer one has taken its place there.
void forget(const UnderWay& download)
{
    auto& under_way = downloads_under_way();
    if (auto it = under_way.find(download.key); it != under_way.end() && it->second.lock().get() == &download)
        under_way.erase(it);
}

// Takes a download's entry out of the table when its last callback goes, called or not (a
// storage that is torn down drops what it did not call), so that a later download of the same
// copy starts afresh.
struct UnderWayEntry {
    std::shared_ptr<UnderWay> download;
    ~UnderWayEntry()
    {
        if (download)
            forget(*download);
    }
};

// A caller's stop. Runs on the thread that requested it, which is the main thread.
void withdraw(UnderWay& download, Waiter& waiter)
{
    if (download.finished || waiter.withdrawn || waiter.answered)
        return;
    waiter.withdrawn = true;
    const bool others = std::any_of(download.waiting.begin(), download.waiting.end(),
                                    [](const auto& other) { return !other->withdrawn; });
    if (others) {
        // The transfer goes on for the others; this caller is done with it now.
        waiter.answered = true;
        if (auto done = std::move(waiter.done))
            done(make_error("the download of " + download.name + " was cancelled"));
        return;
    }
    // Nobody waits any more: the transfer stops, and its end (cancelled, or whole if it came
    // first) is this caller's answer. A request from now on starts a transfer of its own.
    forget(download);
    download.stop.request_stop();
}

void add_waiter(UnderWay& download, std::function<void(const platform::DownloadProgress&)> progress,
                std::function<void(Status)> done, std::stop_token cancel)
{
    Waiter& waiter = *download.waiting.emplace_back(std::make_unique<Waiter>());
    waiter.progress = std::move(progress);
    waiter.done = std::move(done);
    // Registered once the waiter is on the list: a token already stopped withdraws it right here.
    if (cancel.stop_possible())
        waiter.on_stop = std::make_unique<std::stop_callback<std::function<void()>>>(
            std::move(cancel), std::function<void()>([&download, &waiter] { withdraw(download, waiter); }));
}

} // namespace

void download_whole_pdf(platform::FileStorage& storage, const platform::StorageObjectRef& ref, const fs::path& copy,
                        const std::optional<platform::ObjectMetadata>& known,
                        std::function<void(const platform::DownloadProgress&)> progress_one,
                        std::function<void(Status)> done_one, platform::DownloadCheck check_more,
                        std::stop_token cancel)
{
    const fs::path key = copy.lexically_normal();
    auto& under_way = downloads_under_way();
    if (auto it = under_way.find(key); it != under_way.end())
        if (const auto download = it->second.lock()) {
            add_waiter(*download, std::move(progress_one), std::move(done_one), std::move(cancel));
            return;
        }
    auto entry = std::make_shared<UnderWayEntry>();
    entry->download = std::make_shared<UnderWay>();
    const std::shared_ptr<UnderWay>& download = entry->download;
    download->key = key;
    download->name = copy.filename().string();
    under_way[key] = download;
    add_waiter(*download, std::move(progress_one), std::move(done_one), std::move(cancel));

    auto progress = [download](const platform::DownloadProgress& p) {
        // By index: a waiter that answers may be followed by one that joins meanwhile.
        for (std::size_t i = 0; i < download->waiting.size(); ++i) {
            const Waiter& each = *download->waiting[i];
            if (!each.withdrawn && !each.answered && each.progress)
                each.progress(p);
        }
    };
    auto done = [entry](Status kept) {
        UnderWay& ended = *entry->download;
        // Out of the table first: a caller answered here may ask for the copy again.
        forget(ended);
        ended.finished = true;
        for (std::size_t i = 0; i < ended.waiting.size(); ++i) {
            Waiter& each = *ended.waiting[i];
            if (each.answered)
                continue;
            each.answered = true;
            if (auto answer = std::move(each.done))
                answer(kept);
        }
    };
    const std::stop_token stop = download->stop.get_token();
    if (known && known->path == ref.path) {
        storage.download(ref, copy, std::move(progress), std::move(done),
                         joined(whole_pdf(copy, known->size), std::move(check_more)), stop);
        return;
    }
    storage.metadata(ref, [files = &storage, ref, copy, stop, progress = std::move(progress), done = std::move(done),
                           check_more = std::move(check_more)](Result<platform::ObjectMetadata> answer) mutable {
        if (stop.stop_requested()) {
            done(make_error("the download of " + copy.filename().string() + " was cancelled"));
            return;
        }
        if (!answer) {
            done(std::move(answer).take_error().within("the storage did not say how large it is: "));
            return;
        }
        if (answer->path != ref.path) {
            done(make_error("the storage said how large " + answer->path + " is when asked about " + ref.path));
            return;
        }
        files->download(ref, copy, std::move(progress), std::move(done),
                        joined(whole_pdf(copy, answer->size), std::move(check_more)), stop);
    });
}

Status stamp_pdf_copy(const fs::path& path, std::int64_t updated_ms)
{
    const auto stamped =
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(updated_ms)) + downloaded_copy_lead;
    std::error_code ec;
    fs::last_write_time(path, std::chrono::file_clock::from_sys(stamped), ec);
    if (ec)
        return make_error("Could not set the modification time of " + path.string() + ": " + ec.message());
    return {};
}

std::optional<platform::Instant> modification_instant(const fs::path& path)
{
    std::error_code ec;
    const auto stamp = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(stamp));
}

bool copy_is_fresh(platform::Instant copy_time, std::int64_t updated_ms, const platform::Clock& clock)
{
    return local_copy_is_fresh(local_reading(copy_time, clock.utc_offset_at(copy_time)), utc_reading(updated_ms));
}

} // namespace orv::app::lessons
