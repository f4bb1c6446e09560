#include "app/lessons/pdf_copy.h"

#include "app/lessons/lesson_texts.h"
#include "platform/pdf/pdf_document.h"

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

// The downloads of copies under way, by the copy's path, each with everyone waiting for it: the
// PDF button and the library may ask for the same lesson at once, and one transfer serves both.
// Main thread only, as the callbacks are.
struct UnderWay {
    std::vector<std::function<void(const platform::DownloadProgress&)>> progress;
    std::vector<std::function<void(Status)>> done;
};
std::map<fs::path, std::weak_ptr<UnderWay>>& downloads_under_way()
{
    static std::map<fs::path, std::weak_ptr<UnderWay>> under_way;
    return under_way;
}

// Takes a download's entry out of the table when its last callback goes, called or not (a
// storage that is torn down drops what it did not call), so that a later download of the same
// copy starts afresh.
struct UnderWayEntry {
    fs::path key;
    std::shared_ptr<UnderWay> waiting;
    ~UnderWayEntry()
    {
        auto& under_way = downloads_under_way();
        if (auto it = under_way.find(key); it != under_way.end() && it->second.lock() == waiting)
            under_way.erase(it);
    }
};

} // namespace

void download_whole_pdf(platform::FileStorage& storage, const platform::StorageObjectRef& ref, const fs::path& copy,
                        const std::optional<platform::ObjectMetadata>& known,
                        std::function<void(const platform::DownloadProgress&)> progress_one,
                        std::function<void(Status)> done_one, platform::DownloadCheck check_more)
{
    const fs::path key = copy.lexically_normal();
    auto& under_way = downloads_under_way();
    if (auto it = under_way.find(key); it != under_way.end())
        if (const auto waiting = it->second.lock()) {
            waiting->progress.push_back(std::move(progress_one));
            waiting->done.push_back(std::move(done_one));
            return;
        }
    auto entry = std::make_shared<UnderWayEntry>(UnderWayEntry{key, std::make_shared<UnderWay>()});
    entry->waiting->progress.push_back(std::move(progress_one));
    entry->waiting->done.push_back(std::move(done_one));
    under_way[key] = entry->waiting;
    auto progress = [waiting = entry->waiting](const platform::DownloadProgress& p) {
        for (const auto& each : waiting->progress)
            if (each)
                each(p);
    };
    auto done = [entry](Status kept) {
        // Out of the table first: a caller answered here may ask for the copy again.
        downloads_under_way().erase(entry->key);
        const auto waiting = entry->waiting->done;
        for (const auto& each : waiting)
            if (each)
                each(kept);
    };
    if (known && known->path == ref.path) {
        storage.download(ref, copy, std::move(progress), std::move(done),
                         joined(whole_pdf(copy, known->size), std::move(check_more)));
        return;
    }
    storage.metadata(ref, [files = &storage, ref, copy, progress = std::move(progress), done = std::move(done),
                           check_more = std::move(check_more)](Result<platform::ObjectMetadata> answer) mutable {
        if (!answer) {
            done(std::move(answer).take_error().within("the storage did not say how large it is: "));
            return;
        }
        if (answer->path != ref.path) {
            done(make_error("the storage said how large " + answer->path + " is when asked about " + ref.path));
            return;
        }
        files->download(ref, copy, std::move(progress), std::move(done),
                        joined(whole_pdf(copy, answer->size), std::move(check_more)));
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
