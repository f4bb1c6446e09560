#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orv::platform {

// What tells one file from another: the device and inode it lives on, and the size and time of
// its last write. Two identities that are equal name the same file as it was written then; a file
// that took another's name, or one written again since, compares unequal.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileIdentity&) const = default;

    // Whether both name the same file, whatever was written to it in between.
    bool same_file(const FileIdentity& other) const { return device == other.device && inode == other.inode; }

    enum class Links { Follow, Keep };
    // Any thread. The identity of the file `path` names now (of the link itself with Links::Keep),
    // or none when there is no such file or it cannot be looked at.
    static std::optional<FileIdentity> of(const std::filesystem::path& path, Links links = Links::Follow);
    // Any thread. The identity of the open file `fd`, or none when the descriptor is not open.
    static std::optional<FileIdentity> of_open(int fd);
};

} // namespace orv::platform
