#pragma once

#include "engine/result.h"
#include "engine/workers.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orv::frontends::window {

// The engine's text scale as the window keeps it across runs in `data_folder`/window.json as {"text_scale": 1.25}.
// Main thread only; the file is written on the worker pool.
class TextScaleFile {
public:
    // What writes a scale to the file: write_text_scale() unless a test watches the writes.
    using Writer = std::function<Status(const std::filesystem::path& file, float scale)>;

    // `workers` may be null: saves are then written at once, on the calling thread.
    TextScaleFile(std::filesystem::path data_folder, engine::WorkerPool* workers, Writer writer = {});
    // A save still waiting for its turn on the pool is written here, so that a scale changed just
    // before the window closed is kept.
    ~TextScaleFile();
    TextScaleFile(const TextScaleFile&) = delete;
    TextScaleFile& operator=(const TextScaleFile&) = delete;

    // Reads the file on the calling thread (start-up, before the first frame). A missing file
    // gives 1; a file that does not parse, or holds no scale within the engine's bounds (engine/layout.h),
    // gives 1 and a logged warning.
    float load() const;

    // Keeps `scale`: written to a temporary beside window.json, then renamed into place, so a
    // crash leaves the old file or the new one whole. Saves issued in a row end with the last one
    // on disk. Never waits for a write under way. A failure is logged as a warning naming the file.
    void save(float scale);

    const std::filesystem::path& path() const { return m_path; }

private:
    struct Pending;
    std::filesystem::path m_path;
    std::shared_ptr<Pending> m_pending;
    Writer m_writer;
    std::unique_ptr<engine::JobGroup> m_jobs;
};

// Writes {"text_scale": scale} to `file` through a temporary and a rename; any thread.
Status write_text_scale(const std::filesystem::path& file, float scale);

// The file's text for `scale`, with the shortest decimal that reads back as the same float.
std::string text_scale_text(float scale);

// The scale a window.json text holds, within the bounds; the error says what is wrong (not a JSON
// object, no number "text_scale", a scale out of bounds). Pure; any thread.
Result<float> parse_text_scale(std::string_view text);

} // namespace orv::frontends::window
