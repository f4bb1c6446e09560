/*
 * Data reaches the target in three steps: create() opens a temporary file in the target's own
 * folder, write_all() or a writer using the descriptor fills it, and commit() closes and renames
 * it. The descriptor and the committed flag carry the state between them, and the destructor reads
 * both to decide what is left to clean up.
 */
#include "platform/storage/staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <utility>

namespace orv::platform {

namespace {

// The pid and a per-process counter with a random start keep writers in one process and in
// several processes from ever opening the same temporary file.
std::string temp_name_for(const std::filesystem::path& target)
{
    static std::atomic<unsigned long> counter{std::random_device{}()};
    return "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
           std::to_string(counter.fetch_add(1)) + ".tmp";
}

} // namespace

Result<StagedFile> StagedFile::create(const std::filesystem::path& target)
{
    // A path such as "covers/" ends in a separator and has an empty file name, so it is refused
    // before any folder is made.
    if (target.filename().empty())
        return make_error("no file name in " + target.string());
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return make_error("could not create folder " + folder.string() + ": " + ec.message());
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path temp = folder / temp_name_for(target);
        // O_EXCL turns a name that already exists into EEXIST, and the next attempt draws a new
        // counter value; any other error ends the loop at once.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            return StagedFile(target, std::move(temp), fd);
        if (errno != EEXIST)
            return make_error("could not create " + temp.string() + ": " + std::strerror(errno));
    }
    return make_error("could not find a free temporary name beside " + target.string());
}

// The source is left with descriptor -1 and marked committed, so its destructor neither closes the
// descriptor nor removes the file now owned here.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_target(std::move(other.m_target)), m_temp(std::move(other.m_temp)),
      m_fd(std::exchange(other.m_fd, -1)), m_committed(std::exchange(other.m_committed, true))
{
}

StagedFile::~StagedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_temp.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_temp, ec);
    }
}

Status StagedFile::write_all(const char* data, std::size_t size)
{
    while (size > 0) {
        // A write may take only part: with 10 bytes left and 4 taken, the next round starts 4
        // bytes on with 6 left.
        ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return make_error("could not write " + m_temp.string() + ": " + std::strerror(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Status StagedFile::commit()
{
    if (m_fd < 0)
        return make_error(m_temp.string() + " is already closed");
    // A full disk may only be reported by close(), so it is checked like a write.
    if (::close(std::exchange(m_fd, -1)) != 0)
        return make_error("could not finish " + m_temp.string() + ": " + std::strerror(errno));
    std::error_code ec;
    std::filesystem::rename(m_temp, m_target, ec);
    if (ec)
        return make_error("could not move " + m_temp.string() + " to " + m_target.string() + ": " +
                          ec.message());
    // Set only after the rename succeeds, so a failed commit still leaves the temporary file to
    // the destructor.
    m_committed = true;
    return {};
}

} // namespace orv::platform
