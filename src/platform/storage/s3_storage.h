#pragma once

#include "engine/lifetime.h"
#include "engine/main_thread.h"
#include "platform/http/http_client.h"
#include "platform/storage/file_storage.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// Where an S3-compatible bucket is: the `storage` setting
// "s3://BUCKET?endpoint=http://HOST:PORT&region=REGION". Without `endpoint` the region's AWS
// endpoint is used (https://s3.REGION.amazonaws.com); the region defaults to us-east-1. Objects
// are addressed path-style, ENDPOINT/BUCKET/KEY, which every S3-compatible service understands.
struct S3Location {
    std::string bucket;
    std::string endpoint; // scheme, host and port, without a trailing slash
    std::string region;

    // Fails, naming the setting's problem, on another scheme, a bad bucket name, an unknown or
    // repeated parameter, an endpoint that is not an http(s) address of a host, or a bad region.
    static Result<S3Location> parse(std::string_view location);

    // "s3://BUCKET/KEY", how errors name an object.
    std::string address(std::string_view key) const { return "s3://" + bucket + "/" + std::string(key); }
};

// One object of a listing.
struct S3Object {
    std::string key;
    std::uint64_t size = 0;
    std::int64_t updated_ms = 0;
    std::string etag;
};

// The file storage on an S3-compatible object store (the `storage` setting "s3://…"). Every
// request is signed by libcurl with AWS Signature Version 4 ("aws:amz:REGION:s3") and goes through
// the app's HttpClient, so callbacks arrive on the main thread and a download replaces its target
// only when complete. Objects of the storage's bucket (the `storage_bucket` setting, which refs
// carry) and of the S3 bucket itself live under their path as key in the S3 bucket.
//
//   metadata   HEAD: size from Content-Length, ETag, Last-Modified as the update time (a whole
//              second: the resolution S3 keeps)
//   download   GET, its cut body asked for again by range (If-Match on the ETag) up to
//              `download_resumes` times
//   put        PUT with the payload's SHA-256, which is also kept as the object's metadata
//              x-amz-meta-sha256 so that a copy can tell an object that already holds a file
//   list       ListObjectsV2, following its continuation tokens
//
// Errors name the object (s3://BUCKET/KEY) and the HTTP status with the service's error code;
// the credentials never appear in an error text, a log line or an address.
class S3Storage final : public FileStorage {
public:
    static constexpr int download_resumes = 3;

    // The client and the queue (where refused requests are answered) must outlive the storage.
    S3Storage(S3Location location, std::string bucket, StorageCredentials credentials, HttpClient& http,
              engine::MainThreadQueue& queue);
    // Main thread (where the client's callbacks run).
    ~S3Storage() override = default;
    S3Storage(const S3Storage&) = delete;
    S3Storage& operator=(const S3Storage&) = delete;

    // Fails on a transport error, a missing object (NotFound) or any other status, and on an
    // answer without a size or a readable Last-Modified.
    void metadata(const StorageObjectRef& ref, std::function<void(Result<ObjectMetadata>)> done) override;
    void download(const StorageObjectRef& ref, std::filesystem::path target,
                  std::function<void(const DownloadProgress&)> progress, std::function<void(Status)> done,
                  DownloadCheck check = {}, std::stop_token cancel = {}) override;
    // The calling thread, blocking (the editors' tool): one signed PUT of the whole file.
    Status put(std::string_view object_path, const std::filesystem::path& source) override;
    // ENDPOINT/BUCKET/KEY, unsigned: readable as it is only for a public bucket.
    std::string public_url(const StorageObjectRef& ref) const override;
    const std::string& bucket() const override { return m_bucket; }

    // Any thread; `done` on the main thread: every object whose key starts with `prefix`, in key
    // order, asking for at most `page_size` keys a request.
    void list(std::string prefix, std::function<void(Result<std::vector<S3Object>>)> done, int page_size = 1000);

    // The calling thread, blocking (the editors' tool): the SHA-256 the object's metadata says its
    // bytes have, as put() keeps it; nothing for a missing object or one put by other means.
    Result<std::optional<std::string>> stored_sha256(std::string_view object_path);

    const S3Location& location() const { return m_location; }
    std::string object_url(std::string_view key) const;

private:
    Result<std::string> key_of(const StorageObjectRef& ref) const;
    // Answers a call refused before any request, on the main thread like any other answer.
    template <class Done>
    void refuse(Error error, Done done);
    HttpRequest signed_request(std::string url) const;
    std::string redacted(std::string text) const;
    void list_page(std::string prefix, std::string token, int page_size, std::vector<S3Object> found,
                   std::function<void(Result<std::vector<S3Object>>)> done);

    S3Location m_location;
    std::string m_bucket;
    StorageCredentials m_credentials;
    HttpClient& m_http;
    engine::MainThreadQueue& m_queue;
    // Ends with the storage; answers of the client that arrive later are dropped.
    engine::Lifetime m_lifetime;
};

// The S3 error code ("NoSuchKey", "SignatureDoesNotMatch") of an error body, or an empty text.
// Nothing else of the body is taken: it may quote the access key id and the request.
std::string s3_error_code(std::string_view body);

// Reads one page of a ListObjectsV2 answer: its objects, and the continuation token when the
// listing goes on (empty otherwise). `origin` names the bucket in error texts.
struct S3ListPage {
    std::vector<S3Object> objects;
    std::string next_token;
};
Result<S3ListPage> parse_s3_list_page(std::string_view body, std::string_view origin);

} // namespace orv::platform
