/*
 * Writes a download under a temporary name and renames it onto its target at the end. Two fields
 * carry the state: m_fd is -1 once the descriptor is closed or moved away, and m_committed is true
 * once this object has no temporary file left to remove. The destructor goes by both, so it
 * releases just what the object still holds.
 */
#include "platform/http/partial_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

namespace orv::platform {

namespace {

std::string system_reason(int error_number) { return std::strerror(error_number); }

// Unique within the process through the counter and across processes through the pid and a
// random start, so racing downloads (in one app or two) never open the same temporary file.
std::string temp_name_for(const std::filesystem::path& target)
{
    static std::atomic<unsigned long> counter{std::random_device{}()};
    // For a.jpg, pid 812 and counter 77 this gives .a.jpg.812.77.part.
    return "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
           std::to_string(counter.fetch_add(1)) + ".part";
}

} // namespace

Result<PartialFile> PartialFile::create(const std::filesystem::path& target)
{
    if (target.filename().empty())
        return make_error("download target has no file name: " + target.string());
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return make_error("could not create folder " + folder.string() + ": " + ec.message());

    // O_EXCL: a name collision (however unlikely) is retried rather than shared.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path temp = folder / temp_name_for(target);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return PartialFile(target, temp, fd);
        // Another name would not cure other errors, such as a missing permission, so they are
        // reported at once.
        if (errno != EEXIST)
            return make_error("could not create " + temp.string() + ": " + system_reason(errno));
    }
    return make_error("could not find a free temporary name beside " + target.string());
}

// Leaves the source with no descriptor and nothing to remove, so its destructor does not touch the
// file.
PartialFile::PartialFile(PartialFile&& other) noexcept
    : m_target(std::move(other.m_target)), m_temp(std::move(other.m_temp)),
      m_fd(std::exchange(other.m_fd, -1)), m_written(other.m_written),
      m_committed(std::exchange(other.m_committed, true))
{
}

PartialFile::~PartialFile() { discard(); }

void PartialFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Also reached after a failed commit(), when the descriptor is closed but the temporary file
    // may remain. The error code keeps a failed removal from throwing out of the destructor.
    if (!m_committed && !m_temp.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_temp, ec);
        m_committed = true;
    }
}

Status PartialFile::write(const char* data, std::size_t size)
{
    if (m_fd < 0)
        return make_error("write to a closed download file " + m_temp.string());
    while (size > 0) {
        // The system may take less than it is offered: if it takes 600 of 1000 bytes, the next
        // turn offers the remaining 400.
        ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return make_error("could not write " + m_temp.string() + ": " + system_reason(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        m_written += static_cast<std::size_t>(n);
    }
    return {};
}

Status PartialFile::commit()
{
    if (m_fd < 0)
        return make_error("download file " + m_temp.string() + " is already closed");
    // close() is where a full disk may finally be reported, so it is checked like a write.
    int fd = std::exchange(m_fd, -1);
    // m_fd is already -1 here, so after a failed close the destructor does not close the same
    // number again, which may belong to another open file by then.
    if (::close(fd) != 0)
        return make_error("could not finish " + m_temp.string() + ": " + system_reason(errno));
    std::error_code ec;
    std::filesystem::rename(m_temp, m_target, ec);
    if (ec)
        return make_error("could not move " + m_temp.string() + " to " + m_target.string() + ": " +
                          ec.message());
    m_committed = true;
    return {};
}

} // namespace orv::platform
