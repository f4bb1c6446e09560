#include "frontends/window/text_scale.h"

#include "engine/layout.h"
#include "engine/log.h"
#include "platform/files/partial_file.h"
#include "platform/files/read_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

namespace orv::frontends::window {

// The scale most recently asked for and the last one written, shared with the jobs on the pool:
// each job writes whatever is newest when it runs, so a burst of Ctrl+plus ends with the last value
// on disk whatever order the jobs ran in. The lock guards these numbers only: a flush copies them
// under it and writes without it, so save() on the main thread never waits for a disk. Flushes
// themselves never overlap (a serial job group, then the destructor once the group has stopped),
// and each takes the newest scale as it starts, so the newest is also the last one written.
struct TextScaleFile::Pending {
    std::mutex mutex;
    WindowSettings wanted;
    std::uint64_t wanted_serial = 0;
    std::uint64_t written_serial = 0;

    // Any thread. Returns the failure of the write, if one was made and failed.
    Status flush(const std::filesystem::path& file, const Writer& writer)
    {
        WindowSettings settings;
        {
            std::lock_guard lock(mutex);
            if (written_serial == wanted_serial)
                return {};
            written_serial = wanted_serial;
            settings = wanted;
        }
        return writer(file, settings);
    }
};

std::string window_settings_text(const WindowSettings& settings)
{
    // The shortest text that reads back as this float, so that 1.21 is kept as 1.21 rather than
    // as the double nearest the float (1.2100000381469727), and loading what was saved gives the
    // same scale back.
    char shortest[32];
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, settings.text_scale).ptr;
    const double value = std::strtod(std::string(shortest, end).c_str(), nullptr);
    nlohmann::json document{{"text_scale", value}};
    if (settings.theme)
        document["theme"] = engine::to_string(*settings.theme);
    return document.dump() + "\n";
}

std::string text_scale_text(float scale) { return window_settings_text(WindowSettings{scale, std::nullopt}); }

Status write_window_settings(const std::filesystem::path& file, const WindowSettings& settings)
{
    const std::string text = window_settings_text(settings);
    if (auto stored = platform::replace_file(file, text); !stored)
        return make_error("cannot store the window settings: " + stored.error());
    return {};
}

Result<WindowSettings> parse_window_settings(std::string_view text)
{
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return make_error("are not a JSON object");
    const auto it = document.find("text_scale");
    if (it == document.end() || !it->is_number())
        return make_error("hold no number \"text_scale\"");
    const double scale = it->get<double>();
    if (!(scale >= engine::min_text_scale - 1e-6 && scale <= engine::max_text_scale + 1e-6))
        return make_error("hold a text scale out of bounds");
    WindowSettings settings;
    settings.text_scale = std::clamp(static_cast<float>(scale), engine::min_text_scale, engine::max_text_scale);
    if (const auto theme = document.find("theme"); theme != document.end()) {
        settings.theme = theme->is_string() ? engine::theme_named(theme->get_ref<const std::string&>()) : std::nullopt;
        if (!settings.theme)
            return make_error("hold a \"theme\" that is not \"light\", \"dark\" or \"sepia\"");
    }
    return settings;
}

Result<float> parse_text_scale(std::string_view text)
{
    TRY_ASSIGN(settings, parse_window_settings(text));
    return settings.text_scale;
}

TextScaleFile::TextScaleFile(std::filesystem::path data_folder, engine::WorkerPool* workers, Writer writer)
    : m_path(std::move(data_folder) / "window.json")
    , m_pending(std::make_shared<Pending>())
    , m_writer(writer ? std::move(writer) : Writer(write_window_settings))
{
    if (workers)
        m_jobs = std::make_unique<engine::JobGroup>(*workers, engine::JobGroup::Order::Serial);
}

TextScaleFile::~TextScaleFile()
{
    // Stopping the group waits for a write under way and drops the ones not yet started; what
    // they would have written is still in `m_pending`.
    m_jobs.reset();
    if (auto st = m_pending->flush(m_path, m_writer); !st)
        engine::log().warning(st.error());
}

WindowSettings TextScaleFile::load_settings()
{
    auto settings = [&]() -> WindowSettings {
        auto fallback = [&](const std::string& why) {
            engine::log().warning("the window settings " + m_path.string() + " " + why +
                                  "; the text scale is 1 and the theme the desktop's");
            return WindowSettings{};
        };
        const auto text = platform::read_file_if_present(m_path);
        if (!text)
            return fallback("cannot be read");
        if (!*text)
            return {};
        auto read = parse_window_settings(**text);
        if (!read)
            return fallback(read.error());
        return *read;
    }();
    std::lock_guard lock(m_pending->mutex);
    m_pending->wanted = settings;
    return settings;
}

void TextScaleFile::save(float scale)
{
    {
        std::lock_guard lock(m_pending->mutex);
        m_pending->wanted.text_scale = scale;
        ++m_pending->wanted_serial;
    }
    save_settings();
}

void TextScaleFile::save_theme(engine::Theme theme)
{
    {
        std::lock_guard lock(m_pending->mutex);
        m_pending->wanted.theme = theme;
        ++m_pending->wanted_serial;
    }
    save_settings();
}

void TextScaleFile::save_settings()
{
    if (!m_jobs) {
        if (auto st = m_pending->flush(m_path, m_writer); !st)
            engine::log().warning(st.error());
        return;
    }
    m_jobs->run([pending = m_pending, file = m_path, writer = m_writer](
                    engine::WorkerPool::Job&) { return pending->flush(file, writer); },
                [](Status st) {
                    if (!st)
                        engine::log().warning(st.error());
                });
}

} // namespace orv::frontends::window
