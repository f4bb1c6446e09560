#include "platform/storage/local_bucket_storage.h"

#include <chrono>
#include <utility>

namespace orv::platform {

LocalBucketStorage::LocalBucketStorage(std::filesystem::path root, std::string bucket,
                                       engine::MainThreadQueue& queue)
    : m_folder(std::move(root)), m_bucket(std::move(bucket)), m_queue(queue),
      m_alive(std::make_shared<std::atomic<bool>>(true))
{
    m_worker = std::thread([this] { worker_loop(); });
}

LocalBucketStorage::~LocalBucketStorage()
{
    m_alive->store(false);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_cv.notify_all();
    m_worker.join();
}

Status LocalBucketStorage::check_bucket(const StorageObjectRef& ref) const
{
    if (ref.bucket != m_bucket)
        return make_error(ref.address() + ": bucket \"" + ref.bucket + "\" is not served here; the folder " +
                          m_folder.root().string() + " holds bucket \"" + m_bucket + "\"");
    return {};
}

void LocalBucketStorage::enqueue(std::function<void()> job)
{
    // The job counts as outstanding work until it has posted its answer, so that a virtual-clock
    // run waits for it instead of letting time run ahead.
    auto token = std::make_shared<engine::MainThreadQueue::WorkToken>(m_queue.track());
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back([job = std::move(job), token = std::move(token)]() mutable {
            job();
            token->release();
        });
    }
    m_cv.notify_one();
}

void LocalBucketStorage::worker_loop()
{
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void LocalBucketStorage::deliver(std::function<void()> fn)
{
    m_queue.post([alive = m_alive, fn = std::move(fn)] {
        if (alive->load())
            fn();
    });
}

void LocalBucketStorage::metadata(const StorageObjectRef& ref, std::function<void(Result<ObjectMetadata>)> done)
{
    enqueue([this, ref, done = std::move(done)]() mutable {
        Result<ObjectMetadata> result = make_error("");
        if (auto ok = check_bucket(ref); !ok)
            result = make_error(ok.error());
        else
            result = m_folder.stat(ref.path);
        deliver([done = std::move(done), result = std::move(result)] { done(result); });
    });
}

void LocalBucketStorage::download(const StorageObjectRef& ref, std::filesystem::path target,
                                  std::function<void(const DownloadProgress&)> progress,
                                  std::function<void(Status)> done)
{
    enqueue([this, ref, target = std::move(target), progress = std::move(progress), done = std::move(done)]() mutable {
        Status status = check_bucket(ref);
        if (status) {
            status = m_folder.copy_to(ref.path, target, [&](std::uint64_t copied, std::uint64_t total) {
                if (progress)
                    deliver([progress, report = DownloadProgress{copied, total}] { progress(report); });
                return !m_stopping.load();
            });
        }
        deliver([done = std::move(done), status = std::move(status)] { done(status); });
    });
}

Status LocalBucketStorage::put(std::string_view object_path, const std::filesystem::path& source)
{
    auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return m_folder.put(object_path, source, now.time_since_epoch().count());
}

std::string LocalBucketStorage::public_url(const StorageObjectRef& ref) const
{
    auto file = m_folder.object_file(ref.path);
    if (!file)
        return {};
    return "file://" + std::filesystem::absolute(*file).string();
}

} // namespace orv::platform
