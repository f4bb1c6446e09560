#pragma once

#include "engine/lifetime.h"
#include "platform/http/http_client.h"
#include "platform/storage/file_storage.h"

#include <memory>
#include <string>

namespace orv::platform {

// The file storage reached over HTTP in the storage REST form (the `storage` setting
// "http://…" or "https://…", the base). For object PATH of bucket B:
//   metadata  GET BASE/v0/b/B/o/ENCODED-PATH            -> JSON {"name", "bucket", "size", "updated", …}
//   media     GET BASE/v0/b/B/o/ENCODED-PATH?alt=media[&token=TOKEN]
// where ENCODED-PATH is the path percent-encoded as one segment. "size" is a text of digits and
// "updated" an RFC 3339 time, as the storage service writes them.
//
// The requests go through the HttpClient, so callbacks arrive on the main thread and a download
// replaces its target only when complete. The token is secret: it never appears in an error text.
class RestStorage final : public FileStorage {
public:
    // `base` without a trailing slash is used as given (one trailing slash is dropped). The client
    // must outlive the storage.
    RestStorage(std::string base, std::string bucket, std::string token, HttpClient& http);
    // Main thread (where the client's callbacks run).
    ~RestStorage() override = default;
    RestStorage(const RestStorage&) = delete;
    RestStorage& operator=(const RestStorage&) = delete;

    // Fails on a transport error or non-2xx answer (the error names the object and the status),
    // and on a body that is not JSON, lacks "updated" or "size", or holds them in another form.
    // An answer whose "name" is not the object's path (compared unescaped) is asked for once
    // more, then fails; an accepted answer's path is the ref's.
    void metadata(const StorageObjectRef& ref, std::function<void(Result<ObjectMetadata>)> done) override;
    void download(const StorageObjectRef& ref, std::filesystem::path target,
                  std::function<void(const DownloadProgress&)> progress, std::function<void(Status)> done,
                  DownloadCheck check = {}, std::stop_token cancel = {}) override;
    // Uploads are done on the machine that holds the bucket: always fails with "not supported".
    Status put(std::string_view object_path, const std::filesystem::path& source) override;
    // The media address, with the token when one is configured.
    std::string public_url(const StorageObjectRef& ref) const override;
    const std::string& bucket() const override { return m_bucket; }

    std::string metadata_url(const StorageObjectRef& ref) const;

private:
    // Main thread for the repeated asks. `asks_left` counts the repeats still allowed.
    void request_metadata(const StorageObjectRef& ref, std::function<void(Result<ObjectMetadata>)> done,
                          int asks_left);

    std::string m_base;
    std::string m_bucket;
    std::string m_token;
    HttpClient& m_http;
    // Ends with the storage; answers of the client that arrive later are dropped.
    engine::Lifetime m_lifetime;
};

// Reads the metadata document of the REST form; `origin` names the object in error texts.
Result<ObjectMetadata> parse_object_metadata(std::string_view body, std::string_view origin);

} // namespace orv::platform
