#pragma once

#include "engine/result.h"
#include "engine/theme.h"
#include "engine/workers.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv::frontends::window {

// What the window keeps across runs in `data_folder`/window.json:
// {"text_scale": 1.25, "theme": "dark"}. A file without "theme" (as older runs wrote) leaves the
// theme to the desktop's preference.
struct WindowSettings {
    float text_scale = 1;
    std::optional<engine::Theme> theme; // chosen by the user (Ctrl+T, a theme button); none: the desktop's
    bool operator==(const WindowSettings&) const = default;
};

// The window's settings file. Main thread only; the file is written on the worker pool.
class TextScaleFile {
public:
    // What writes the settings to the file: write_window_settings() unless a test watches the writes.
    using Writer = std::function<Status(const std::filesystem::path& file, const WindowSettings& settings)>;

    // `workers` may be null: saves are then written at once, on the calling thread.
    TextScaleFile(std::filesystem::path data_folder, engine::WorkerPool* workers, Writer writer = {});
    // A save still waiting for its turn on the pool is written here, so that a scale changed just
    // before the window closed is kept.
    ~TextScaleFile();
    TextScaleFile(const TextScaleFile&) = delete;
    TextScaleFile& operator=(const TextScaleFile&) = delete;

    // Reads the file on the calling thread (start-up, before the first frame). A missing file
    // gives the defaults (scale 1, no theme); a file that does not parse, holds no scale within
    // the engine's bounds (engine/layout.h) or names no theme, gives them too and a logged warning. What it
    // read is what later saves start from: saving the scale keeps the theme, and the other way.
    WindowSettings load_settings();
    float load() { return load_settings().text_scale; }

    // Keeps `theme` as the user's choice, as save() keeps a scale.
    void save_theme(engine::Theme theme);

    // Keeps `scale`: written to a temporary beside window.json, then renamed into place, so a
    // crash leaves the old file or the new one whole. Saves issued in a row end with the last one
    // on disk. Never waits for a write under way. A failure is logged as a warning naming the file.
    void save(float scale);

    const std::filesystem::path& path() const { return m_path; }

private:
    struct Pending;
    void save_settings();
    std::filesystem::path m_path;
    std::shared_ptr<Pending> m_pending;
    Writer m_writer;
    std::unique_ptr<engine::JobGroup> m_jobs;
};

// Writes `settings` to `file` through a temporary and a rename; any thread.
Status write_window_settings(const std::filesystem::path& file, const WindowSettings& settings);

// The file's text for `settings`, the scale with the shortest decimal that reads back as the same
// float.
std::string window_settings_text(const WindowSettings& settings);

// The settings a window.json text holds; the error says what is wrong (not a JSON object, no
// number "text_scale", a scale out of bounds, a "theme" that names no theme). Pure; any thread.
Result<WindowSettings> parse_window_settings(std::string_view text);

// The scale alone, for what only cares about it.
std::string text_scale_text(float scale);
Result<float> parse_text_scale(std::string_view text);

} // namespace orv::frontends::window
