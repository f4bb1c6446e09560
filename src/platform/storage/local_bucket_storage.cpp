/*
 * Answers storage requests from a folder on this machine. Metadata reads and downloads become jobs
 * on one serial group: the job checks that the ref names this bucket, LocalBucket does the file
 * work, and the value the job returns goes to the caller's `done`. put() and public_url() do not
 * pass through the group; they work at once on the calling thread.
 */
#include "platform/storage/local_bucket_storage.h"

#include <chrono>
#include <utility>

namespace orv::platform {

LocalBucketStorage::LocalBucketStorage(std::filesystem::path root, std::string bucket, engine::WorkerPool& workers)
    : m_folder(std::move(root)), m_bucket(std::move(bucket)), m_jobs(workers, engine::JobGroup::Order::Serial)
{
}

LocalBucketStorage::~LocalBucketStorage() = default;

Status LocalBucketStorage::check_bucket(const StorageObjectRef& ref) const
{
    // LocalBucket knows only paths, so without this test a ref to another bucket would get this
    // folder's object of the same path.
    if (ref.bucket != m_bucket)
        return make_error(ref.address() + ": bucket \"" + ref.bucket + "\" is not served here; the folder " +
                          m_folder.root().string() + " holds bucket \"" + m_bucket + "\"");
    return {};
}

void LocalBucketStorage::metadata(const StorageObjectRef& ref, std::function<void(Result<ObjectMetadata>)> done)
{
    m_jobs.run(
        [this, ref](engine::WorkerPool::Job&) -> Result<ObjectMetadata> {
            TRY(check_bucket(ref));
            return m_folder.stat(ref.path);
        },
        std::move(done));
}

void LocalBucketStorage::download(const StorageObjectRef& ref, std::filesystem::path target,
                                  std::function<void(const DownloadProgress&)> progress,
                                  std::function<void(Status)> done, DownloadCheck check,
                                  std::stop_token cancel)
{
    m_jobs.run(
        [this, ref, target = std::move(target), progress = std::move(progress), check = std::move(check),
         cancel = std::move(cancel)](engine::WorkerPool::Job& job) -> Status {
            TRY(check_bucket(ref));
            // Catches a cancel that came while the job waited behind earlier ones, before any file
            // is touched.
            if (cancel.stop_requested())
                return make_error("copy of " + ref.address() + " cancelled");
            return m_folder.copy_to(
                ref.path, target,
                [&](std::uint64_t copied, std::uint64_t total) {
                    // This runs on a worker, so the report is posted; `progress` is copied each
                    // time because later chunks need it too.
                    if (progress)
                        job.post([progress, report = DownloadProgress{copied, total}] { progress(report); });
                    return !job.stopping() && !cancel.stop_requested();
                },
                [&](const std::filesystem::path& finished) -> Status {
                    if (check)
                        TRY(check(finished));
                    // A cancel that arrives while the caller's check runs still keeps the finished
                    // temporary from replacing the target.
                    if (cancel.stop_requested())
                        return make_error("copy of " + ref.address() + " cancelled");
                    return {};
                });
        },
        std::move(done));
}

Status LocalBucketStorage::put(std::string_view object_path, const std::filesystem::path& source)
{
    // The system clock counts from 1970 UTC, so the count below is Unix time in milliseconds.
    auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return m_folder.put(object_path, source, now.time_since_epoch().count());
}

std::string LocalBucketStorage::public_url(const StorageObjectRef& ref) const
{
    auto file = m_folder.object_file(ref.path);
    if (!file)
        return {};
    // Made absolute so that a relative root does not yield an address that depends on the working
    // directory.
    return "file://" + std::filesystem::absolute(*file).string();
}

} // namespace orv::platform
