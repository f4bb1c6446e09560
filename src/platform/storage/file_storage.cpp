#include "platform/storage/file_storage.h"

#include "platform/storage/local_bucket_storage.h"
#include "platform/storage/rest_storage.h"

namespace orv::platform {

Result<std::unique_ptr<FileStorage>> open_file_storage(std::string_view location, std::string_view bucket,
                                                       std::string_view token, HttpClient& http,
                                                       engine::WorkerPool& workers)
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
    return make_error("storage location \"" + std::string(location) +
                      "\" is neither \"dir:FOLDER\" nor an http:// or https:// address");
}

} // namespace orv::platform
