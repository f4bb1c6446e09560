#pragma once

#include "engine/result.h"

#include <filesystem>

namespace orv::platform {

// A file being written: a temporary file with a unique name beside its target, renamed onto the
// target by commit(). Until then the target is untouched, and the destructor removes the
// temporary file, so a failed or abandoned write leaves neither a partial target nor litter.
// Owned by one thread at a time.
class StagedFile {
public:
    // Creates the target's folder when missing and opens a fresh temporary file beside the target.
    static Result<StagedFile> create(const std::filesystem::path& target);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // The open descriptor of the temporary file, for writers that copy between descriptors.
    int fd() const { return m_fd; }
    const std::filesystem::path& temp_path() const { return m_temp; }
    const std::filesystem::path& target() const { return m_target; }

    // Writes all of `size` bytes; the error names the temporary file and the system's reason.
    Status write_all(const char* data, std::size_t size);

    // Closes the temporary file and renames it onto the target, replacing what was there.
    Status commit();

private:
    StagedFile(std::filesystem::path target, std::filesystem::path temp, int fd)
        : m_target(std::move(target)), m_temp(std::move(temp)), m_fd(fd)
    {
    }

    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    int m_fd = -1;
    bool m_committed = false;
};

} // namespace orv::platform
