/*
 * Reduces what the system reports about a file to a comparable identity, using one conversion for
 * paths and open descriptors so that the two can be compared.
 */
#include "platform/files/file_identity.h"

#include <sys/stat.h>

namespace orv::platform {

namespace {

FileIdentity identity_from(const struct stat& info)
{
    // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::uint64_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

} // namespace

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& path, Links links)
{
    struct stat info {};
    const int looked = links == Links::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (looked != 0)
        return std::nullopt;
    return identity_from(info);
}

std::optional<FileIdentity> FileIdentity::of_open(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return identity_from(info);
}

} // namespace orv::platform
