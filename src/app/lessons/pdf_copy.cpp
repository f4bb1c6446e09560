#include "app/lessons/pdf_copy.h"

#include "app/lessons/lesson_texts.h"
#include "platform/pdf/pdf_document.h"

#include <chrono>
#include <system_error>
#include <utility>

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

} // namespace

void download_whole_pdf(platform::FileStorage& storage, const platform::StorageObjectRef& ref, const fs::path& copy,
                        const std::optional<platform::ObjectMetadata>& known,
                        std::function<void(const platform::DownloadProgress&)> progress,
                        std::function<void(Status)> done, platform::DownloadCheck check_more)
{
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
