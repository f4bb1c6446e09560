#pragma once

#include "engine/result.h"

#include <cstddef>
#include <filesystem>

namespace orv::platform {

// A download in progress: a temporary file with a unique name in the target's folder, so that
// several downloads to one target never share a temporary file, and a rename onto the target
// replaces it in one step. The temporary file is removed by the destructor unless commit()
// succeeded, so a failed or abandoned download leaves neither a partial target nor litter.
// Not thread-safe; one worker owns it.
class PartialFile {
public:
    // Creates the target's folder when missing and opens a fresh temporary file beside the target.
    static Result<PartialFile> create(const std::filesystem::path& target);

    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&& other) = delete;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile();

    // Appends bytes; on failure the error names the temporary file and the system's reason.
    Status write(const char* data, std::size_t size);
    // Closes the temporary file and renames it onto the target, replacing what was there.
    Status commit();

    // The open temporary file, for writers that copy into it in the kernel (written() does not
    // count such bytes).
    int fd() const { return m_fd; }
    const std::filesystem::path& temp_path() const { return m_temp; }
    std::size_t written() const { return m_written; }

private:
    PartialFile(std::filesystem::path target, std::filesystem::path temp, int fd)
        : m_target(std::move(target)), m_temp(std::move(temp)), m_fd(fd)
    {
    }
    void discard();

    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    int m_fd = -1;
    std::size_t m_written = 0;
    bool m_committed = false;
};

} // namespace orv::platform
