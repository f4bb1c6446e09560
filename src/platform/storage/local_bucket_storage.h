#pragma once

#include "engine/main_thread.h"
#include "platform/storage/file_storage.h"
#include "platform/storage/local_bucket.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orv::platform {

// The file storage as a folder on this machine (the `storage` setting "dir:PATH"); see
// LocalBucket for the layout. Metadata reads and downloads run one after another on a worker
// thread of this object, like the network requests of a remote storage, and report on the main
// thread: progress after each copied chunk of LocalBucket::chunk_size bytes, then the result.
// Refs naming another bucket than this folder's fail with an error naming both.
//
// Destroying the storage (on the main thread) cancels the copy in progress, removes its
// temporary file, drops the requests not yet started and every callback not yet delivered.
class LocalBucketStorage final : public FileStorage {
public:
    // The queue must outlive the storage. The folder need not exist yet.
    LocalBucketStorage(std::filesystem::path root, std::string bucket, engine::MainThreadQueue& queue);
    ~LocalBucketStorage() override;
    LocalBucketStorage(const LocalBucketStorage&) = delete;
    LocalBucketStorage& operator=(const LocalBucketStorage&) = delete;

    void metadata(const StorageObjectRef& ref, std::function<void(Result<ObjectMetadata>)> done) override;
    void download(const StorageObjectRef& ref, std::filesystem::path target,
                  std::function<void(const DownloadProgress&)> progress, std::function<void(Status)> done) override;
    // The update time recorded is the wall-clock time of the call.
    Status put(std::string_view object_path, const std::filesystem::path& source) override;
    // "file://" + the object's file.
    std::string public_url(const StorageObjectRef& ref) const override;
    const std::string& bucket() const override { return m_bucket; }

    const LocalBucket& folder() const { return m_folder; }

private:
    Status check_bucket(const StorageObjectRef& ref) const;
    void enqueue(std::function<void()> job);
    void worker_loop();
    // Runs `fn` on the main thread unless the storage has been destroyed by then.
    void deliver(std::function<void()> fn);

    LocalBucket m_folder;
    std::string m_bucket;
    engine::MainThreadQueue& m_queue;
    std::shared_ptr<std::atomic<bool>> m_alive;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::atomic<bool> m_stopping{false};
    std::thread m_worker;
};

} // namespace orv::platform
