#pragma once

#include "engine/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// A file being written, on its way to its target: a temporary file with a unique name in the
// target's folder, so that several writers of one target never share a temporary file, and a
// rename onto the target replaces it in one step. The temporary file is removed by the destructor
// unless commit() succeeded, so a failed or abandoned write leaves neither a partial target nor
// litter. This is the one way the app and the tool keep a file.
//
// A commit is durable: the temporary file is written to the disk, renamed onto the target, and
// the folder is written to the disk, so that after a crash or a power cut the target holds either
// its old contents or the new ones, whole, and a file committed after this one is never found
// without it.
//
// A process that dies while writing cannot run that destructor. So for as long as it exists, a
// PartialFile holds an exclusive flock() on its temporary file, which the kernel drops when the
// process ends however it ends; remove_stale_partials() removes exactly the temporary files whose
// lock nobody holds. The lock is held through a descriptor of its own, which stays open until the
// rename is done, so a sweep never takes a finished file away from under commit().
//
// Not thread-safe; one worker owns it.
class PartialFile {
public:
    // Creates the target's folder when missing (durably, as a commit would) and opens a fresh,
    // locked temporary file beside the target, with the permission bits `mode` (less the umask)
    // that the target then has.
    static Result<PartialFile> create(const std::filesystem::path& target, unsigned mode = 0666);

    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&& other) = delete;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile();

    // Asks the file system for `size` bytes of room up front, when the final size is known. The
    // file keeps its length of zero; what it gains is that the blocks are allocated once, in one
    // run, instead of chunk by chunk as the copy goes, which is markedly faster for large files,
    // and that a disk without room for the whole file fails here rather than half-way. File
    // systems that cannot reserve room are not an error.
    Status reserve(std::uint64_t size);
    // Appends bytes; on failure the error names the temporary file and the system's reason.
    Status write(const char* data, std::size_t size);
    // Asks the kernel to start writing the first `size` bytes of the file to the disk now, without
    // waiting, so that most of them are there by the time commit() waits for them and the copy
    // and the disk work at the same time. write() does this by itself; writers that copy into
    // fd() call it as they go. A hint only: it fails nothing.
    void start_writeback(std::uint64_t size);
    // Blocking. Writes the temporary file to the disk, closes it, renames it onto the target,
    // replacing what was there, and writes the folder to the disk. A failure before the rename
    // leaves the target as it was (and the temporary file goes with the destructor); a failure to
    // write the folder comes after the rename: the target then holds the new bytes but they may
    // not survive a power cut, and the error says so. Either way the error names the file and
    // the system's reason.
    Status commit();

    // The open temporary file, for writers that copy into it in the kernel (written() does not
    // count such bytes).
    int fd() const { return m_fd; }
    const std::filesystem::path& temp_path() const { return m_temp; }
    std::size_t written() const { return m_written; }

private:
    PartialFile(std::filesystem::path target, std::filesystem::path temp, int fd, int lock_fd)
        : m_target(std::move(target)), m_temp(std::move(temp)), m_fd(fd), m_lock_fd(lock_fd)
    {
    }
    void discard();

    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    int m_fd = -1;
    int m_lock_fd = -1;
    std::size_t m_written = 0;
    std::uint64_t m_written_back = 0;
    bool m_committed = false;
};

// Replaces `target` with `bytes` in one durable step (a PartialFile committed): a reader, or the
// process after a crash or a power cut, finds the old contents or the new ones, never a part. For
// the small files the app keeps (settings, ids, lists, pictures); the error names the target and
// the reason.
Status replace_file(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0666);

// Moves a file the app cannot use out of the way, never deleting it: renames `path` to the first
// free name of `path` + ".broken", ".broken.2", ".broken.3"…, never over an earlier copy, and
// writes the folder to the disk. Answers the name it took; the error says why nothing moved.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path);

// Whether `file_name` (a name without folder) has the form PartialFile gives its temporary files:
// "." + target name + "." + process id + "." + counter + ".part".
bool is_partial_file_name(std::string_view file_name);

// What a sweep did.
struct PartialSweep {
    std::size_t removed = 0;
    // The lengths of the removed files; the disk space given back may be larger by the room they
    // had reserved.
    std::uint64_t bytes_freed = 0;
    // One text per temporary file that was abandoned but could not be removed, naming it and why.
    std::vector<std::string> failures;
};

// Any thread, blocking: removes every temporary file of a PartialFile under `folder`, its
// subfolders included, that no running process is writing any more (a download or an upload that
// was killed, or a machine that lost power). A temporary file whose writer is alive, in this
// process or another, is never touched. Symbolic links are not followed. A missing folder has
// nothing to remove. Fails only when `folder` exists and cannot be listed; files that cannot be
// removed are named in `failures` and the sweep goes on.
Result<PartialSweep> remove_stale_partials(const std::filesystem::path& folder);

// Main thread: writes what a sweep could not do to the engine log as warnings; a clean sweep
// logs nothing.
void log_sweep_failures(const Result<PartialSweep>& swept);

} // namespace orv::platform
