#pragma once

#include "engine/result.h"
#include "platform/device/clock.h"
#include "platform/storage/file_storage.h"
#include "platform/storage/object_ref.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace orv::app::lessons {

// The kept copy of a lesson's PDF edition and the rule that says whether it is still fresh. Used
// by the PDF button of the lesson list and by the library that keeps whole books, so that both
// accept the same bytes and agree on when a copy is out of date.

// A copy is stamped this far after its object's update time, and counts as fresh while its
// wall-clock time is not earlier than the object's update time read in UTC.
inline constexpr std::chrono::hours downloaded_copy_lead{5};

// The check a download of `copy` must pass before the storage puts it in place: exactly the
// size the storage announced, and a PDF that opens. Runs on a worker, on the finished file.
platform::DownloadCheck whole_pdf(const std::filesystem::path& copy, std::uint64_t announced);

// Downloads onto the copy with the check of a whole PDF of the object's size. The size comes from
// `known` when it is about this object; otherwise the storage is asked once more, and an answer
// about another object then fails the download. `check_more`, when given, runs after the PDF
// check passed, on the same finished file. Callbacks run on the main thread. A download of a copy
// already under way (the PDF button and the library asking for one lesson at once) starts no
// second transfer: the caller is told of that one's progress and end, and its `check_more` is
// not run.
//
// `cancel` is this caller's own. A stop requested through it (on the main thread) withdraws this
// caller only: while another caller still waits for the same transfer, the transfer goes on for
// that one and this caller's `done` gets an error that says "cancelled" at once, from inside the
// stop request; when no other caller waits, the transfer itself is stopped and `done` gets its
// end (an error that says "cancelled", the copy left as it was; or a whole copy, when it had
// arrived before the stop). Either way this caller hears of no progress after the stop. A
// transfer stopped so is never joined: a later request for the same copy starts a new one.
void download_whole_pdf(platform::FileStorage& storage, const platform::StorageObjectRef& ref,
                        const std::filesystem::path& copy, const std::optional<platform::ObjectMetadata>& known,
                        std::function<void(const platform::DownloadProgress&)> progress,
                        std::function<void(Status)> done, platform::DownloadCheck check_more = {},
                        std::stop_token cancel = {});

// Any thread, blocking: gives the file at `path` the time a copy of an object updated at
// `updated_ms` carries. The error names the file and the system's reason.
Status stamp_pdf_copy(const std::filesystem::path& path, std::int64_t updated_ms);

// Any thread, blocking: the file's modification time, or nothing when it cannot be read.
std::optional<platform::Instant> modification_instant(const std::filesystem::path& path);

// Whether a copy modified at `copy_time` on this device is fresh against an object updated at
// `updated_ms`.
bool copy_is_fresh(platform::Instant copy_time, std::int64_t updated_ms, const platform::Clock& clock);

} // namespace orv::app::lessons
