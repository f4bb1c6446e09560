#include "frontends/window/text_scale.h"

#include "engine/log.h"
#include "platform/files/partial_file.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

namespace orv::frontends::window {

namespace {

constexpr float lowest = 0.75f, highest = 2.0f;

} // namespace

// The scale most recently asked for and the last one written, shared with the jobs on the pool:
// each job writes whatever is newest when it runs, so a burst of Ctrl+plus ends with the last value
// on disk whatever order the jobs ran in.
struct TextScaleFile::Pending {
    std::mutex mutex;
    float wanted = 1;
    std::uint64_t wanted_serial = 0;
    std::uint64_t written_serial = 0;

    // Any thread. Returns the failure of the write, if one was made and failed.
    Status flush(const std::filesystem::path& file)
    {
        std::lock_guard lock(mutex);
        if (written_serial == wanted_serial)
            return {};
        written_serial = wanted_serial;
        return write_text_scale(file, wanted);
    }
};

Status write_text_scale(const std::filesystem::path& file, float scale)
{
    const std::string text = nlohmann::json{{"text_scale", std::round(scale * 1000.0f) / 1000.0f}}.dump() + "\n";
    if (auto stored = platform::replace_file(file, text); !stored)
        return make_error("cannot store the window settings: " + stored.error());
    return {};
}

TextScaleFile::TextScaleFile(std::filesystem::path data_folder, engine::WorkerPool* workers)
    : m_path(std::move(data_folder) / "window.json"), m_pending(std::make_shared<Pending>())
{
    if (workers)
        m_jobs = std::make_unique<engine::JobGroup>(*workers, engine::JobGroup::Order::Serial);
}

TextScaleFile::~TextScaleFile()
{
    // Stopping the group waits for a write under way and drops the ones not yet started; what
    // they would have written is still in `m_pending`.
    m_jobs.reset();
    if (auto st = m_pending->flush(m_path); !st)
        engine::log().warning(st.error());
}

float TextScaleFile::load() const
{
    std::error_code ec;
    if (!std::filesystem::exists(m_path, ec))
        return 1;
    auto fallback = [&](const std::string& why) {
        engine::log().warning("the window settings " + m_path.string() + " " + why + "; the text scale is 1");
        return 1.0f;
    };
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return fallback("cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    const auto document = nlohmann::json::parse(text.str(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return fallback("are not a JSON object");
    const auto it = document.find("text_scale");
    if (it == document.end() || !it->is_number())
        return fallback("hold no number \"text_scale\"");
    const double scale = it->get<double>();
    if (!(scale >= lowest - 1e-6 && scale <= highest + 1e-6))
        return fallback("hold a text scale out of bounds");
    return static_cast<float>(scale);
}

void TextScaleFile::save(float scale)
{
    {
        std::lock_guard lock(m_pending->mutex);
        m_pending->wanted = scale;
        ++m_pending->wanted_serial;
    }
    if (!m_jobs) {
        if (auto st = m_pending->flush(m_path); !st)
            engine::log().warning(st.error());
        return;
    }
    m_jobs->run([pending = m_pending, file = m_path](engine::WorkerPool::Job&) { return pending->flush(file); },
                [](Status st) {
                    if (!st)
                        engine::log().warning(st.error());
                });
}

} // namespace orv::frontends::window
