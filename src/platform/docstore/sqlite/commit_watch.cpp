#include "platform/docstore/sqlite/commit_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orv::platform::docs {

// The files a commit can touch: the database itself and the two journals SQLite keeps beside it.
bool names_the_database(std::string_view entry, std::string_view file)
{
    if (!entry.starts_with(file))
        return false;
    const std::string_view rest = entry.substr(file.size());
    return rest.empty() || rest == "-wal" || rest == "-journal";
}

std::unique_ptr<CommitWatch> CommitWatch::start(const std::filesystem::path& file, std::function<void()> on_change)
{
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    UniqueFd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!inotify || !stop)
        return nullptr;
    std::filesystem::path folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    // The folder, not the files: the journals come and go, and a watch on a file would miss the
    // log that another process creates after us.
    constexpr std::uint32_t mask = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE;
    if (::inotify_add_watch(inotify.get(), folder.c_str(), mask) < 0)
        return nullptr;
    return std::unique_ptr<CommitWatch>(
        new CommitWatch(std::move(inotify), std::move(stop), file.filename(), std::move(on_change)));
}

CommitWatch::CommitWatch(UniqueFd inotify, UniqueFd stop, std::filesystem::path name, std::function<void()> on_change)
    : m_inotify(std::move(inotify)), m_stop(std::move(stop)), m_name(std::move(name)), m_on_change(std::move(on_change))
{
    m_thread = std::thread([this] { run(); });
}

CommitWatch::~CommitWatch()
{
    const std::uint64_t one = 1;
    // An eventfd write of 8 bytes cannot be partial; it fails only on overflow, which one write
    // cannot reach.
    [[maybe_unused]] const auto written = ::write(m_stop.get(), &one, sizeof one);
    m_thread.join();
}

void CommitWatch::run()
{
    const std::string name = m_name.string();
    alignas(inotify_event) std::array<char, 4096> buffer{};
    std::array<pollfd, 2> fds{pollfd{m_inotify.get(), POLLIN, 0}, pollfd{m_stop.get(), POLLIN, 0}};
    while (true) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        bool touched = false;
        while (true) {
            const ssize_t n = ::read(m_inotify.get(), buffer.data(), buffer.size());
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                // An overflowed queue lost events that may have named the database.
                if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                    (event->len > 0 && names_the_database(std::string_view(event->name), name)))
                    touched = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (touched)
            m_on_change();
    }
}

} // namespace orv::platform::docs
