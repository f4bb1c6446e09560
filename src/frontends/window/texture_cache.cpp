#include "frontends/window/texture_cache.h"

#include "engine/log.h"

#include <algorithm>
#include <string>
#include <vector>

namespace orv::frontends::window {

namespace {

// A picture is reduced when it is shown at less than this share of its size on both axes; closer
// to its own size, linear filtering of the whole picture looks as good.
constexpr float reduce_below = 0.75f;

bool valid(const engine::TexturePtr& p)
{
    return p && p->width > 0 && p->height > 0 &&
           p->rgba.size() >= static_cast<std::size_t>(p->width) * static_cast<std::size_t>(p->height) * 4;
}

bool all_opaque(const engine::Texture& p)
{
    for (std::size_t i = 3; i < p.rgba.size(); i += 4)
        if (p.rgba[i] != 255)
            return false;
    return true;
}

// Each pixel of the result is the mean of the source pixels it covers, weighted by their alpha so
// that transparent pixels lend no colour to the edges next to them.
std::vector<std::uint8_t> reduce(const engine::Texture& p, int width, int height)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::vector<int> x_from(static_cast<std::size_t>(width) + 1);
    for (int x = 0; x <= width; ++x)
        x_from[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<long long>(x) * p.width / width);
    std::vector<std::uint32_t> row(static_cast<std::size_t>(p.width) * 4);
    for (int y = 0; y < height; ++y) {
        const int y0 = static_cast<int>(static_cast<long long>(y) * p.height / height);
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(y + 1) * p.height / height));
        // Sum the rows of the band first (premultiplied), then each pixel's columns.
        std::fill(row.begin(), row.end(), 0u);
        for (int sy = y0; sy < y1; ++sy) {
            const std::uint8_t* src = p.rgba.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(p.width) * 4;
            for (int sx = 0; sx < p.width; ++sx) {
                const std::uint32_t a = src[sx * 4 + 3];
                std::uint32_t* r = &row[static_cast<std::size_t>(sx) * 4];
                r[0] += src[sx * 4] * a;
                r[1] += src[sx * 4 + 1] * a;
                r[2] += src[sx * 4 + 2] * a;
                r[3] += a;
            }
        }
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        for (int x = 0; x < width; ++x) {
            const int x0 = x_from[static_cast<std::size_t>(x)];
            const int x1 = std::max(x0 + 1, x_from[static_cast<std::size_t>(x) + 1]);
            std::uint64_t r = 0, g = 0, b = 0, a = 0;
            for (int sx = x0; sx < x1; ++sx) {
                const std::uint32_t* s = &row[static_cast<std::size_t>(sx) * 4];
                r += s[0];
                g += s[1];
                b += s[2];
                a += s[3];
            }
            const std::uint64_t count = static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
            dst[x * 4] = static_cast<std::uint8_t>(a ? (r + a / 2) / a : 0);
            dst[x * 4 + 1] = static_cast<std::uint8_t>(a ? (g + a / 2) / a : 0);
            dst[x * 4 + 2] = static_cast<std::uint8_t>(a ? (b + a / 2) / a : 0);
            dst[x * 4 + 3] = static_cast<std::uint8_t>((a + count / 2) / count);
        }
    }
    return out;
}

} // namespace

TextureCache::Entry* TextureCache::entry(const engine::TexturePtr& picture)
{
    if (!valid(picture))
        return nullptr;
    auto found = m_entries.find(picture.get());
    if (found != m_entries.end()) {
        // The same address may now hold another picture, if the first one was freed; the weak
        // pointer tells them apart, since it expired with the first.
        if (!found->second.picture.expired())
            return &found->second;
        m_entries.erase(found);
    }
    Entry& e = m_entries[picture.get()];
    e.picture = picture;
    e.opaque = all_opaque(*picture);
    return &e;
}

SdlTexture make_texture(SDL_Renderer* renderer, const std::uint8_t* rgba, int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    std::vector<std::uint8_t> native(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    if (SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGBA32, rgba, width * 4, native_pixel_format, native.data(),
                          width * 4) != 0)
        return nullptr;
    SdlTexture texture(SDL_CreateTexture(renderer, native_pixel_format, SDL_TEXTUREACCESS_STATIC, width, height));
    if (!texture || SDL_UpdateTexture(texture.get(), nullptr, native.data(), width * 4) != 0)
        return nullptr;
    return texture;
}

SdlTexture TextureCache::upload(const std::uint8_t* rgba, int width, int height, bool opaque)
{
    SdlTexture texture = make_texture(m_renderer, rgba, width, height);
    if (!texture)
        return nullptr;
    // An opaque picture is copied rather than blended, which the software renderer does much faster.
    SDL_SetTextureBlendMode(texture.get(), opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture.get(), SDL_ScaleModeLinear);
    return texture;
}

TextureCache::Shown TextureCache::get(const engine::TexturePtr& picture)
{
    Entry* e = entry(picture);
    if (!e || e->failed)
        return {};
    if (!e->uploaded) {
        e->uploaded = true;
        e->texture = upload(picture->rgba.data(), picture->width, picture->height, e->opaque);
        if (!e->texture) {
            e->failed = true;
            engine::log().warning("picture of " + std::to_string(picture->width) + "x" +
                                  std::to_string(picture->height) + " could not be shown: " + SDL_GetError());
            return {};
        }
    }
    return Shown{e->texture.get(), picture->width, picture->height};
}

TextureCache::Shown TextureCache::get(const engine::TexturePtr& picture, int width, int height)
{
    Entry* e = entry(picture);
    if (!e || e->failed || width <= 0 || height <= 0)
        return {};
    if (static_cast<float>(width) >= static_cast<float>(picture->width) * reduce_below ||
        static_cast<float>(height) >= static_cast<float>(picture->height) * reduce_below)
        return get(picture);
    for (auto& s : e->sized)
        if (s.texture && s.width == width && s.height == height) {
            s.used = m_frame;
            return Shown{s.texture.get(), width, height};
        }
    const std::size_t cost = static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height);
    if (m_reduced_this_frame > 0 && m_reduced_this_frame + cost > reduce_budget)
        return get(picture);
    m_reduced_this_frame += cost;
    auto pixels = reduce(*picture, width, height);
    SdlTexture texture = upload(pixels.data(), width, height, e->opaque);
    if (!texture)
        return get(picture);
    // The size shown least lately gives way: a window being resized passes through many sizes.
    Sized& slot = *std::min_element(e->sized.begin(), e->sized.end(),
                                    [](const Sized& a, const Sized& b) { return a.used < b.used; });
    slot = Sized{width, height, std::move(texture), m_frame};
    return Shown{slot.texture.get(), width, height};
}

void TextureCache::end_frame()
{
    std::erase_if(m_entries, [](const auto& item) { return item.second.picture.expired(); });
    m_reduced_this_frame = 0;
    ++m_frame;
}

} // namespace orv::frontends::window
