#pragma once

#include "engine/workers.h"
#include "engine/result.h"
#include "platform/http/http_client.h"
#include "platform/storage/object_ref.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace orv::platform {

// What the storage knows of one object.
struct ObjectMetadata {
    std::string path;         // the object path inside its bucket
    std::int64_t updated_ms;  // last update, milliseconds since 1970-01-01 00:00 UTC
    std::uint64_t size;       // bytes
    // The storage's tag of this version of the bytes, as it spells it (quotes included), when it
    // keeps one; empty otherwise.
    std::string etag = {};
};

// The cloud file storage the PDF editions live in. Every callback runs on the main thread
// (through the engine's main-thread queue), never on a worker, and never after the storage
// object was destroyed.
class FileStorage {
public:
    virtual ~FileStorage() = default;

    // Any thread. Asks for the object's metadata; `done` gets it, or an error text naming the
    // object when it is missing, unreachable or described by malformed metadata (also metadata
    // of another object). The answer's path is always the ref's.
    virtual void metadata(const StorageObjectRef& ref, std::function<void(Result<ObjectMetadata>)> done) = 0;

    // Any thread. Copies the object to `target`. The bytes go to a temporary file beside the
    // target, which is renamed onto the target (a durable commit, see PartialFile) only when the
    // copy is complete and `check`, when given, passed on the finished temporary file (on a worker,
    // before the rename); on failure `done` gets the error text (the check's own, for a refused
    // file) and neither the target nor the temporary file exists afterwards (a target that existed
    // before is left as it was). The target's folder is created when missing. `progress` may be
    // empty; it reports bytes received so far and the total. A stop requested through `cancel`
    // ends the copy, queued or under way, with an error that says "cancelled", and leaves the target
    // as it was; the default token never stops.
    virtual void download(const StorageObjectRef& ref, std::filesystem::path target,
                          std::function<void(const DownloadProgress&)> progress, std::function<void(Status)> done,
                          DownloadCheck check = {}, std::stop_token cancel = {}) = 0;

    // Calling thread, blocking: stores the file `source` as the object at `object_path` of the
    // storage's own bucket, replacing an older version in one step, and records the time of the
    // upload as its update time. Used by the editors' tool. Fails on an invalid path, an
    // unreadable source, or a backend that accepts no uploads.
    virtual Status put(std::string_view object_path, const std::filesystem::path& source) = 0;

    // An address from which the object can be read directly (a file:// address for a local
    // bucket, the media address of the REST form). The address may hold the download token.
    virtual std::string public_url(const StorageObjectRef& ref) const = 0;

    // The bucket plain object paths belong to.
    virtual const std::string& bucket() const = 0;
};

// The keys an object store signs requests with (the settings `storage_access_key_id` and
// `storage_secret_access_key`). Both empty: none given. Secret: never in an error text or a log.
struct StorageCredentials {
    std::string access_key_id;
    std::string secret_access_key;
};

// Creates the storage named by the `storage` setting:
//   "dir:PATH"            a local bucket folder (LocalBucketStorage);
//   "http://…", "https://…" the base address of the storage REST form (RestStorage), whose media
//                         addresses carry `token` when it is not empty;
//   "s3://BUCKET?endpoint=…&region=…" an S3-compatible bucket (S3Storage), its requests signed
//                         with `credentials`, or, when those are empty, with the environment's
//                         AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY; with neither, unsigned.
// `bucket` is the bucket plain object paths belong to. The HTTP client and the pool must outlive
// the storage. Fails on any other form, an empty folder, an invalid bucket name, a malformed s3://
// address, or only one of the two keys.
Result<std::unique_ptr<FileStorage>> open_file_storage(std::string_view location, std::string_view bucket,
                                                       std::string_view token, const StorageCredentials& credentials,
                                                       HttpClient& http, engine::WorkerPool& workers);

// The credentials an s3:// storage signs with: `given` when it holds either key, otherwise the
// environment's AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY. Fails when only one of a pair is set,
// naming the missing one.
Result<StorageCredentials> resolve_storage_credentials(const StorageCredentials& given);

} // namespace orv::platform
