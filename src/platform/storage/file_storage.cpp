/*
 * Turns the textual storage setting into a working backend: the prefix of the location picks a
 * folder, a REST address or an S3 bucket, and the caller gets it behind one interface. The bucket
 * name is checked before any form is tried. Keys are resolved on the S3 path alone, so a half-set
 * pair does not stop the other forms.
 */
#include "platform/storage/file_storage.h"

#include "platform/storage/local_bucket_storage.h"
#include "platform/storage/rest_storage.h"
#include "platform/storage/s3_storage.h"

#include <cstdlib>

namespace orv::platform {

Result<StorageCredentials> resolve_storage_credentials(const StorageCredentials& given)
{
    auto pair = [](StorageCredentials keys, const char* id_name, const char* secret_name) -> Result<StorageCredentials> {
        // Two empty keys pass, which leaves requests unsigned. An id without a secret gives false
        // != true, and the error names the settings, not their values.
        if (keys.access_key_id.empty() != keys.secret_access_key.empty())
            return make_error(std::string("storage credentials: ") +
                              (keys.access_key_id.empty() ? id_name : secret_name) + " is missing while " +
                              (keys.access_key_id.empty() ? secret_name : id_name) + " is set");
        return keys;
    };
    // One given key is enough to rule out the environment, so a half-filled setting fails instead
    // of being completed from another pair.
    if (!given.access_key_id.empty() || !given.secret_access_key.empty())
        return pair(given, "storage_access_key_id", "storage_secret_access_key");
    auto from_environment = [](const char* name) {
        const char* value = std::getenv(name);
        // An unset variable yields null, from which no std::string may be built; it counts as
        // empty.
        return value ? std::string(value) : std::string();
    };
    return pair(StorageCredentials{from_environment("AWS_ACCESS_KEY_ID"), from_environment("AWS_SECRET_ACCESS_KEY")},
                "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY");
}

Result<std::unique_ptr<FileStorage>> open_file_storage(std::string_view location, std::string_view bucket,
                                                       std::string_view token, const StorageCredentials& credentials,
                                                       HttpClient& http, engine::WorkerPool& workers)
{
    if (auto ok = validate_bucket_name(bucket); !ok)
        return std::move(ok).take_error().within("storage bucket: ");
    auto starts_with = [&](std::string_view prefix) { return location.substr(0, prefix.size()) == prefix; };
    if (starts_with("dir:")) {
        std::string_view folder = location.substr(4);
        if (folder.empty())
            return make_error("storage location \"dir:\" names no folder");
        return std::unique_ptr<FileStorage>(
            std::make_unique<LocalBucketStorage>(std::filesystem::path(std::string(folder)), std::string(bucket), workers));
    }
    if (starts_with("http://") || starts_with("https://")) {
        return std::unique_ptr<FileStorage>(
            std::make_unique<RestStorage>(std::string(location), std::string(bucket), std::string(token), http));
    }
    if (starts_with("s3://")) {
        TRY_ASSIGN(s3, S3Location::parse(location));
        TRY_ASSIGN(keys, resolve_storage_credentials(credentials));
        return std::unique_ptr<FileStorage>(
            std::make_unique<S3Storage>(std::move(s3), std::string(bucket), std::move(keys), http, workers.queue()));
    }
    return make_error("storage location \"" + std::string(location.substr(0, location.find('?'))) +
                      "\" is neither \"dir:FOLDER\", an http:// or https:// address nor an s3:// bucket");
}

} // namespace orv::platform
