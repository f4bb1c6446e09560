#include "app/screens/cover_cache.h"

#include "app/screens/screen_services.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "engine/workers.h"
#include "platform/analytics/analytics.h"
#include "platform/http/http_client.h"
#include "platform/images/jpeg.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace orv::app {

namespace {

constexpr int cover_side = 900;

std::filesystem::path cover_file(const std::string& folder, const std::string& image_name, long long n)
{
    return std::filesystem::path(folder + "/" + image_name + std::to_string(n) + ".jpg");
}

// What a worker found for a saved cover.
struct SavedCover {
    bool exists = false;
    Result<engine::TexturePtr> picture = engine::TexturePtr();
};

// The size, in pixels, a picture widget is drawn at: its laid-out frame at the pixel ratio of a
// HiDPI screen. A cover is decoded no larger than what covers it: a 900 x 900 picture shown at
// 150 x 150 logical pixels (300 x 300 pixels) is decoded at 450 x 450.
constexpr float shown_pixel_ratio = 2;

struct ShownSize {
    int width = 0;
    int height = 0;
};

// Scene files may hold any number; a side beyond the largest picture asks for the whole one.
int shown_side(float logical_pixels)
{
    const float pixels = logical_pixels * shown_pixel_ratio;
    if (!(pixels > 0.0f))
        return 0;
    return static_cast<int>(std::ceil(std::min(pixels, static_cast<float>(platform::max_picture_side))));
}

ShownSize shown_size(const engine::RawImage& widget)
{
    const engine::Rect& frame = widget.geometry().frame;
    return {shown_side(frame.w), shown_side(frame.h)};
}

// Worker side: whether the file is there, and its picture when it is.
SavedCover read_saved(const std::filesystem::path& path, ShownSize shown)
{
    SavedCover found;
    found.exists = File_Exist(path);
    if (found.exists)
        found.picture = platform::load_jpeg_file(path, shown.width, shown.height);
    return found;
}

// Main-thread side: the picture, or null when it could not be read (the reason is logged).
engine::TexturePtr decoded(SavedCover& found)
{
    if (!found.picture) {
        engine::log().error("img23 " + found.picture.error());
        return nullptr;
    }
    return *found.picture;
}

} // namespace

bool File_Exist(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

void File_Delete(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

engine::TexturePtr blank_cover()
{
    // One blank picture serves every empty widget; they never write into it.
    static const engine::TexturePtr blank = [] {
        auto t = std::make_shared<engine::Texture>();
        t->width = cover_side;
        t->height = cover_side;
        t->rgba.assign(static_cast<std::size_t>(cover_side) * cover_side * 4, 0);
        return engine::TexturePtr(std::move(t));
    }();
    return blank;
}

CoverCache::CoverCache(ScreenServices& owner, CoverSet set)
    : m_owner(owner), m_set(std::move(set)), m_opened(static_cast<std::size_t>(m_set.count) + 1, 0),
      m_shown(m_opened.size(), 0)
{
}

std::filesystem::path CoverCache::cover_path(int n) const { return cover_file(m_set.folder(), m_set.image_name(), n); }

engine::Routine CoverCache::Load_all_covers()
{
    co_await engine::wait(1);
    while (!m_set.address(m_set.watched)) {
        co_await engine::wait(4);
        engine::log().info("img23 cover address " + std::to_string(m_set.watched) + ": " +
                           m_set.address(m_set.watched).value_or("none"));
        m_owner.start_probe(0);
    }
    for (int n = 1; n <= m_set.count; ++n)
        open_cover(n);
    if (m_owner.internet_connected) {
        for (int n = 1; n <= m_set.count; ++n)
            m_owner.start_routine(download_img(n, m_set.address(n)));
    } else {
        engine::log().info("img23 Didnt start download of image because there is no internet connection ");
    }
}

void CoverCache::open_cover(int n)
{
    if (n < 1 || n > m_set.count) {
        engine::log().error("Invalid option (image_id) calling " + m_set.open_name +
                            "(int image_id ) image_id = " + std::to_string(n));
        return;
    }
    auto& widget = m_set.widget(n);
    if (!widget.texture())
        widget.set_texture(blank_cover());
    const auto slot = static_cast<std::size_t>(n);
    const unsigned opening = ++m_opened[slot];
    open_Local_Image(n, [this, n, slot, opening](engine::TexturePtr picture) {
        // Decodes run side by side, so an earlier opening can finish after a later one.
        if (opening < m_shown[slot])
            return;
        m_shown[slot] = opening;
        m_set.widget(n).set_texture(std::move(picture));
    });
}

void CoverCache::open_Local_Image(int n, std::function<void(engine::TexturePtr)> show)
{
    m_owner.services().workers.run([path = cover_path(n), shown = shown_size(m_set.widget(n))](
                                       engine::WorkerPool::Job&) { return read_saved(path, shown); },
                                   m_owner.guard([this, n, show = std::move(show)](SavedCover found) {
                                       if (!found.exists) {
                                           m_owner.start_routine(download_img(n, m_set.address(n)));
                                           show(blank_cover());
                                           return;
                                       }
                                       auto picture = decoded(found);
                                       show(picture ? std::move(picture) : blank_cover());
                                   }));
}

engine::Routine CoverCache::download_img(int n, Text image_url)
{
    engine::log().info("img23 Starting Download...");
    const auto path = cover_path(n);
    // The body lands in a temporary file that replaces the cover only once whole, so downloads of
    // the same number racing each other each leave a complete picture and the last one wins.
    engine::Async<Status> transfer;
    m_owner.services().http.get_to_file(image_url.value_or(""), path, {}, transfer.resolver());
    const Status outcome = co_await transfer;
    if (outcome) {
        open_cover(n);
        m_owner.services().analytics.log_event("Bible_Download_successfully");
        engine::log().info("img23 File successfully downloaded and saved to " + path.string());
        co_return;
    }
    if (m_set.transfer_error_is_error)
        engine::log().error("img23 " + outcome.error());
    else
        engine::log().info("img23 " + outcome.error());
    engine::log().info("img23 Clould not download and save file to " + path.string());
    engine::log().info("img23 image URL: " + image_url.value_or(""));
    engine::Async<bool> deleted;
    m_owner.services().workers.run(
        [path](engine::WorkerPool::Job&) {
            File_Delete(path);
            return true;
        },
        deleted.resolver());
    co_await deleted;
    engine::log().info("img23 Trying again to dowload..." + path.string());
    m_owner.services().analytics.log_event("Bible_Download_failed");
    co_await engine::wait(2);
    m_owner.start_routine(download_img(n, std::move(image_url)));
}

void open_saved_cover(ScreenServices& owner, const std::string& folder, const std::string& image_name, long long n,
                      engine::RawImage& target)
{
    owner.services().workers.run(
        [path = cover_file(folder, image_name, n), shown = shown_size(target)](engine::WorkerPool::Job&) {
            return read_saved(path, shown);
        },
        owner.guard([&target](SavedCover found) {
            if (!found.exists)
                return;
            if (auto picture = decoded(found))
                target.set_texture(std::move(picture));
        }));
}

} // namespace orv::app
