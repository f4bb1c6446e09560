/*
 * Reads a file whole through one descriptor; a failure after the open is kept as text, which stops
 * the reading and lets one close serve every outcome.
 */
#include "platform/files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orv::platform {

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing parent folder gives ENOENT too, so it also counts as no file.
        if (errno == ENOENT)
            return std::optional<std::string>();
        return make_error(std::strerror(errno));
    }
    std::string text;
    struct stat st {};
    std::string error;
    if (::fstat(fd, &st) != 0)
        error = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        error = "not a regular file";
    char buffer[8192];
    while (error.empty()) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            // EINTR leaves the error empty, so the read is retried; other failures end the loop.
            if (errno != EINTR)
                error = std::strerror(errno);
            continue;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (!error.empty())
        return make_error(error);
    // An empty file yields an empty string, not an empty optional.
    return std::optional<std::string>(std::move(text));
}

} // namespace orv::platform
