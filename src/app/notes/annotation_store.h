#pragma once

#include "app/notes/records.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orv::app::notes {

// The reader's annotations file, `annotations.sqlite` in the data folder: one SQLite connection,
// in write-ahead-log mode with synchronous=FULL, since these are the reader's own words and a
// commit must survive a power cut. The schema carries its version in PRAGMA user_version and is
// brought up to date step by step when an older file is opened.
//
// Nothing the reader wrote is ever deleted by the store itself:
//   - a damaged file (one SQLite cannot read, or that fails its quick check) is set aside with
//     whatever is left of its write-ahead log and shared memory file (see platform::set_aside:
//     "annotations.sqlite.broken", ".broken.2"…), the damage is logged as an error, and a fresh
//     file is started. (Closing the connection that found the damage checkpoints what SQLite
//     could read of the log into the file, and drops a log it cannot read as one.)
//   - a file from a newer version of the app is opened read-only: it loads, and every write fails
//     with a text that says why, so the file is never rewritten by an app that does not know it.
//
// Threads: one worker at a time (the annotation service's serial jobs). Every call blocks.
class AnnotationStore {
public:
    // The version this code writes: 1 kept the records and the reading progress; 2 remembers
    // which highlights lost their text, so that the list can flag them without every lesson text
    // at hand.
    static constexpr int schema_version = 2;
    static constexpr const char* file_name = "annotations.sqlite";

    static std::filesystem::path file_in(const std::filesystem::path& data_folder)
    {
        return data_folder / file_name;
    }

    // Opens the file in `data_folder`, creating the folder and the file when missing. Fails only
    // when no store at all can be had (a folder that cannot be written, a file locked by another
    // process for longer than the busy timeout, a damaged file that cannot be moved aside).
    static Result<AnnotationStore> open(const std::filesystem::path& data_folder);

    AnnotationStore(AnnotationStore&&) noexcept;
    AnnotationStore& operator=(AnnotationStore&&) noexcept;
    ~AnnotationStore();

    // True for a file of a newer schema; refusal() then says so in a sentence for the screen.
    bool read_only() const;
    const std::string& refusal() const;
    // The names a damaged file and its companions were given when open() set them aside.
    const std::vector<std::filesystem::path>& set_aside() const;

    // Everything in the file. A row this code cannot read (a place key or colour it does not
    // know) is left in the file, skipped and logged as a warning.
    Result<Annotations> load();

    // Writes the changes in order, in one transaction: all of them or, on failure, none.
    Status write(std::span<const Change> changes);

    // SQLite's full integrity check: "ok" or the first problem.
    Result<std::string> integrity_check();

private:
    struct Impl;
    explicit AnnotationStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace orv::app::notes
