#include "frontends/window/texture_cache.h"

#include "engine/log.h"

#include <string>

namespace orv::frontends::window {

SDL_Texture* TextureCache::get(const engine::TexturePtr& picture)
{
    if (!picture || picture->width <= 0 || picture->height <= 0 ||
        picture->rgba.size() < static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height) * 4)
        return nullptr;
    auto found = m_entries.find(picture.get());
    if (found != m_entries.end()) {
        // The same address may now hold another picture, if the first one was freed; the weak
        // pointer tells them apart, since it expired with the first.
        if (!found->second.picture.expired())
            return found->second.texture.get();
        m_entries.erase(found);
    }
    SdlTexture texture(SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                         picture->width, picture->height));
    if (texture && SDL_UpdateTexture(texture.get(), nullptr, picture->rgba.data(), picture->width * 4) == 0) {
        SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(texture.get(), SDL_ScaleModeLinear);
    } else {
        engine::log().warning("picture of " + std::to_string(picture->width) + "x" + std::to_string(picture->height) +
                              " could not be shown: " + SDL_GetError());
        texture.reset();
    }
    SDL_Texture* raw = texture.get();
    m_entries.emplace(picture.get(), Entry{picture, std::move(texture)});
    return raw;
}

void TextureCache::sweep()
{
    std::erase_if(m_entries, [](const auto& entry) { return entry.second.picture.expired(); });
}

} // namespace orv::frontends::window
