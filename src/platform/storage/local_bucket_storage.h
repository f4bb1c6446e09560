#pragma once

#include "engine/workers.h"
#include "platform/storage/file_storage.h"
#include "platform/storage/local_bucket.h"

#include <functional>
#include <string>

namespace orv::platform {

// The file storage as a folder on this machine (the `storage` setting "dir:PATH"); see
// LocalBucket for the layout. Metadata reads and downloads are jobs on the app's worker pool that
// run one after another in the order they were asked for, and report on the main thread in that
// order: for a download, progress after each copied chunk of LocalBucket::chunk_size bytes, then
// the result. Screens rely on that order (a freshness read asked before a download answers first).
// Refs naming another bucket than this folder's fail with an error naming both.
//
// Destroying the storage (on the main thread) cancels the copies in progress and waits until they
// have removed their temporary files; it drops the requests not yet started and every callback not
// yet delivered.
class LocalBucketStorage final : public FileStorage {
public:
    // The pool must outlive the storage. The folder need not exist yet.
    LocalBucketStorage(std::filesystem::path root, std::string bucket, engine::WorkerPool& workers);
    ~LocalBucketStorage() override;
    LocalBucketStorage(const LocalBucketStorage&) = delete;
    LocalBucketStorage& operator=(const LocalBucketStorage&) = delete;

    void metadata(const StorageObjectRef& ref, std::function<void(Result<ObjectMetadata>)> done) override;
    void download(const StorageObjectRef& ref, std::filesystem::path target,
                  std::function<void(const DownloadProgress&)> progress, std::function<void(Status)> done,
                  DownloadCheck check = {}, std::stop_token cancel = {}) override;
    // The update time recorded is the wall-clock time of the call.
    Status put(std::string_view object_path, const std::filesystem::path& source) override;
    // "file://" + the object's file.
    std::string public_url(const StorageObjectRef& ref) const override;
    const std::string& bucket() const override { return m_bucket; }

    const LocalBucket& folder() const { return m_folder; }

private:
    Status check_bucket(const StorageObjectRef& ref) const;

    LocalBucket m_folder;
    std::string m_bucket;
    // Last member: its destructor waits for the running job, which uses the members above.
    engine::JobGroup m_jobs;
};

} // namespace orv::platform
