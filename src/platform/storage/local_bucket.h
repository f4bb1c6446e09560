#pragma once

#include "engine/result.h"
#include "platform/storage/file_storage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// A bucket kept as a folder: object PATH is the file ROOT/PATH. The update time of an object
// written by put() is kept in a sidecar file ROOT/.meta/PATH.json ({"updated": RFC 3339 with
// milliseconds, "size": bytes}); an object without a sidecar, or whose size no longer matches its
// sidecar because it was replaced by hand, has its file's modification time as update time.
// Object paths under ".meta" are reserved for the sidecars, and names of the form PartialFile
// gives its temporary files are reserved for uploads and copies in progress.
//
// Every call is synchronous and safe from any thread; the storage backend and the REST server
// run them on their own threads.
class LocalBucket {
public:
    explicit LocalBucket(std::filesystem::path root) : m_root(std::move(root)) {}

    const std::filesystem::path& root() const { return m_root; }

    // The file of an object. Fails on an invalid or reserved path; does not look at the disk.
    Result<std::filesystem::path> object_file(std::string_view object_path) const;

    // Fails with a not-found error naming the path when there is no regular file for the object,
    // and with an error naming the sidecar when it is unreadable or malformed.
    Result<ObjectMetadata> stat(std::string_view object_path) const;

    // Copies the object to `target` through a temporary file beside it (see PartialFile), calling
    // `progress(copied, total)` after each chunk of at most `chunk_size` bytes; a false answer
    // stops the copy with a "cancelled" error. `check`, when given, must pass on the finished
    // temporary file before it is renamed onto the target. A missing object is a not-found error.
    // On any failure the target is left as it was.
    static constexpr std::uint64_t chunk_size = 1024 * 1024;
    Status copy_to(std::string_view object_path, const std::filesystem::path& target,
                   const std::function<bool(std::uint64_t copied, std::uint64_t total)>& progress,
                   const DownloadCheck& check = {}) const;

    // Writes the object from `source`, then its sidecar with `updated_ms`, each through a durable
    // commit (see PartialFile), so a reader sees either the old or the new version of each, and the
    // sidecar of a version is never on the disk before its object.
    Status put(std::string_view object_path, const std::filesystem::path& source, std::int64_t updated_ms) const;
    // The paths of every object in the folder, sorted: its regular files, less the sidecars and the
    // temporaries of copies under way. A missing folder holds none. Fails when a folder cannot be
    // listed, naming it.
    Result<std::vector<std::string>> list() const;

private:
    std::filesystem::path sidecar_file(std::string_view object_path) const;

    std::filesystem::path m_root;
};

} // namespace orv::platform
