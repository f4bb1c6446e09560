#include "platform/files/partial_file.h"

#include "engine/log.h"
#include "platform/files/durable_calls.h"
#include "platform/files/file_identity.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

namespace orv::platform {

namespace {

constexpr std::string_view partial_suffix = ".part";

std::string system_reason(int error_number) { return std::strerror(error_number); }

// Unique within the process through the counter and across processes through the pid and a
// random start, so racing downloads (in one app or two) never open the same temporary file.
std::string temp_name_for(const std::filesystem::path& target)
{
    static std::atomic<unsigned long> counter{std::random_device{}()};
    return "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
           std::to_string(counter.fetch_add(1)) + std::string(partial_suffix);
}

bool all_digits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

void close_quietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Whether `path` still names the file open as `fd`.
bool still_named(const std::filesystem::path& path, int fd)
{
    const auto by_name = FileIdentity::of(path, FileIdentity::Links::Keep);
    const auto by_fd = FileIdentity::of_open(fd);
    return by_name && by_fd && by_name->same_file(*by_fd);
}

// Writes a folder's entries to the disk, so that a rename or a creation in it survives a power
// cut. A file system that cannot sync a folder says EINVAL; it has nothing better to offer.
Status sync_folder(const std::filesystem::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return make_error("could not open the folder " + folder.string() + " to write it to the disk: " +
                          system_reason(errno));
    const bool synced = durable_calls().fsync(fd) == 0 || errno == EINVAL;
    const int reason = errno;
    close_quietly(fd);
    if (!synced)
        return make_error("could not write the folder " + folder.string() + " to the disk: " + system_reason(reason));
    return {};
}

std::filesystem::path folder_of(const std::filesystem::path& file)
{
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Creates `folder` and its missing parents, each written into its own parent on the disk, so
// that a file committed there later is not lost with a folder entry that never reached it.
Status create_folders(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return {};
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, ec); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return make_error("could not create folder " + folder.string() + ": " + ec.message());
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        TRY(sync_folder(folder_of(*it)));
    return {};
}

enum class Claim { Taken, Busy, Gone };

// Takes the lock of an abandoned temporary file and removes it. A writer holds its lock from
// creation to rename, so a lock we can take means nobody is writing; the name is checked again
// under the lock, because the writer may have renamed its finished file away (and let the lock
// go) between our open() and our flock().
Claim remove_if_abandoned(const std::filesystem::path& path, std::uint64_t& size, std::string& failure)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Claim::Gone;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close_quietly(fd);
        return Claim::Busy;
    }
    Claim claim = Claim::Gone;
    if (still_named(path, fd)) {
        if (::unlink(path.c_str()) == 0) {
            size = static_cast<std::uint64_t>(info.st_size);
            claim = Claim::Taken;
        } else if (errno != ENOENT) {
            failure = "could not remove the abandoned temporary file " + path.string() + ": " + system_reason(errno);
        }
    }
    close_quietly(fd);
    return claim;
}

} // namespace

bool is_partial_file_name(std::string_view name)
{
    if (name.size() <= partial_suffix.size() || name.front() != '.' ||
        name.substr(name.size() - partial_suffix.size()) != partial_suffix)
        return false;
    std::string_view rest = name.substr(1, name.size() - 1 - partial_suffix.size()); // TARGET.PID.COUNTER
    std::size_t counter_dot = rest.rfind('.');
    if (counter_dot == std::string_view::npos || !all_digits(rest.substr(counter_dot + 1)))
        return false;
    rest = rest.substr(0, counter_dot);
    std::size_t pid_dot = rest.rfind('.');
    return pid_dot != std::string_view::npos && pid_dot > 0 && all_digits(rest.substr(pid_dot + 1));
}

Result<PartialFile> PartialFile::create(const std::filesystem::path& target, unsigned mode)
{
    if (target.filename().empty())
        return make_error("download target has no file name: " + target.string());
    const std::filesystem::path folder = folder_of(target);
    TRY(create_folders(folder));

    // O_EXCL: a name collision (however unlikely) is retried rather than shared. A sweep running
    // at the same moment may take the lock of the fresh file before we do and remove it (the file
    // is then gone, or still there but locked, or no longer under its name once we hold the
    // lock); that name is then given up and another one tried.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path temp = folder / temp_name_for(target);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return make_error("could not create " + temp.string() + ": " + system_reason(errno));
        }
        int lock_fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (lock_fd < 0 && errno == ENOENT) {
            close_quietly(fd);
            continue;
        }
        if (lock_fd < 0) {
            const int reason = errno;
            close_quietly(fd);
            ::unlink(temp.c_str());
            return make_error("could not open " + temp.string() + " again to lock it: " + system_reason(reason));
        }
        const bool locked = ::flock(lock_fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno != EWOULDBLOCK) {
            // A file system without locks: a sweep cannot lock the file either, so it leaves it
            // alone, and the download goes on without the protection.
            return PartialFile(target, temp, fd, lock_fd);
        }
        if (locked && still_named(temp, lock_fd))
            return PartialFile(target, temp, fd, lock_fd);
        close_quietly(lock_fd);
        close_quietly(fd);
    }
    return make_error("could not find a free temporary name beside " + target.string());
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : m_target(std::move(other.m_target)), m_temp(std::move(other.m_temp)),
      m_fd(std::exchange(other.m_fd, -1)), m_lock_fd(std::exchange(other.m_lock_fd, -1)),
      m_written(other.m_written), m_written_back(other.m_written_back), m_committed(std::exchange(other.m_committed, true))
{
}

PartialFile::~PartialFile() { discard(); }

void PartialFile::discard()
{
    close_quietly(std::exchange(m_fd, -1));
    // Removed while still locked, so a sweep never sees the name without an owner.
    if (!m_committed && !m_temp.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_temp, ec);
        m_committed = true;
    }
    close_quietly(std::exchange(m_lock_fd, -1));
}

Status PartialFile::reserve(std::uint64_t size)
{
    if (m_fd < 0)
        return make_error("reserve room in a closed download file " + m_temp.string());
    if (size == 0)
        return {};
    while (::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)
            return make_error("no room for " + std::to_string(size) + " bytes in " + m_temp.string() + ": " +
                              system_reason(errno));
        // The file system cannot reserve room (EOPNOTSUPP and the like); the copy works without.
        return {};
    }
    return {};
}

void PartialFile::start_writeback(std::uint64_t size)
{
    // In steps of a few megabytes: one call per chunk of a copy would cost more than it saves.
    constexpr std::uint64_t step = 4 * 1024 * 1024;
    if (m_fd < 0 || size < m_written_back + step)
        return;
    (void)::sync_file_range(m_fd, static_cast<off_t>(m_written_back), static_cast<off_t>(size - m_written_back),
                            SYNC_FILE_RANGE_WRITE);
    m_written_back = size;
}

Status PartialFile::write(const char* data, std::size_t size)
{
    if (m_fd < 0)
        return make_error("write to a closed download file " + m_temp.string());
    while (size > 0) {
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
    start_writeback(m_written);
    return {};
}

Result<std::filesystem::path> set_aside(const std::filesystem::path& path)
{
    for (int n = 1; n <= 10000; ++n) {
        auto aside = path;
        aside += n == 1 ? std::string(".broken") : ".broken." + std::to_string(n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                continue;
            if (errno != EINVAL && errno != ENOSYS)
                return make_error("could not rename " + path.string() + " to " + aside.filename().string() + ": " +
                                  system_reason(errno));
            // A file system without the no-replace rename: look first, then rename.
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec)) || ec)
                continue;
            std::filesystem::rename(path, aside, ec);
            if (ec)
                return make_error("could not rename " + path.string() + " to " + aside.filename().string() + ": " +
                                  ec.message());
        }
        // The file is aside already; a folder that cannot be synced only risks the old name
        // coming back after a power cut, which the next check sets aside again.
        (void)sync_folder(folder_of(path));
        return aside;
    }
    return make_error("every name for a broken copy of " + path.string() + " is taken");
}

Status replace_file(const std::filesystem::path& target, std::string_view bytes, unsigned mode)
{
    auto file = PartialFile::create(target, mode);
    Status done = file ? file->write(bytes.data(), bytes.size()) : Status(file.take_error());
    if (done)
        done = file->commit();
    if (!done)
        return make_error("cannot store " + target.string() + ": " + done.error());
    return {};
}

Status PartialFile::commit()
{
    if (m_fd < 0)
        return make_error("download file " + m_temp.string() + " is already closed");
    const DurableCalls& calls = durable_calls();
    // The bytes reach the disk before the name does: a rename that survives a power cut must
    // never bring an empty or partial file along.
    int fd = std::exchange(m_fd, -1);
    if (calls.fsync(fd) != 0) {
        const int reason = errno;
        close_quietly(fd);
        return make_error("could not write " + m_temp.string() + " to the disk: " + system_reason(reason));
    }
    // close() is where a full disk may finally be reported, so it is checked like a write.
    if (::close(fd) != 0)
        return make_error("could not finish " + m_temp.string() + ": " + system_reason(errno));
    if (calls.rename(m_temp.c_str(), m_target.c_str()) != 0)
        return make_error("could not move " + m_temp.string() + " to " + m_target.string() + ": " +
                          system_reason(errno));
    m_committed = true;
    close_quietly(std::exchange(m_lock_fd, -1));
    if (Status synced = sync_folder(folder_of(m_target)); !synced)
        return make_error(m_target.string() + " is in place but may not survive a power cut: " + synced.error());
    return {};
}

Result<PartialSweep> remove_stale_partials(const std::filesystem::path& folder)
{
    PartialSweep sweep;
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec))
        return sweep;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec);
    if (ec)
        return make_error("could not look for abandoned temporary files in " + folder.string() + ": " + ec.message());
    for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::filesystem::path& path = it->path();
        std::error_code type_ec;
        if (!std::filesystem::is_regular_file(it->symlink_status(type_ec)) ||
            !is_partial_file_name(path.filename().string()))
            continue;
        std::uint64_t size = 0;
        std::string failure;
        if (remove_if_abandoned(path, size, failure) == Claim::Taken) {
            ++sweep.removed;
            sweep.bytes_freed += size;
        } else if (!failure.empty()) {
            sweep.failures.push_back(std::move(failure));
        }
    }
    // A folder removed or made unreadable under the walk ends it; what was found so far stands.
    if (ec)
        sweep.failures.push_back("could not finish looking for abandoned temporary files in " + folder.string() +
                                 ": " + ec.message());
    return sweep;
}

void log_sweep_failures(const Result<PartialSweep>& swept)
{
    if (!swept) {
        engine::log().warning(swept.error());
        return;
    }
    for (const auto& failure : swept->failures)
        engine::log().warning(failure);
}

} // namespace orv::platform
