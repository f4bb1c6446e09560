#pragma once

#include "engine/texture.h"
#include "frontends/window/sdl_handles.h"

#include <SDL.h>

#include <cstddef>
#include <memory>
#include <unordered_map>

namespace orv::frontends::window {

// The SDL textures of the engine's decoded pictures, made once per picture and kept while the
// picture lives. Pictures are immutable once shared, so a picture's address names its pixels for
// as long as a weak pointer to it is alive; an entry whose picture has been freed is dropped, even
// if another picture was later allocated at the same address. Pictures scale with linear
// filtering, so covers shown smaller than decoded stay smooth. Main thread only.
class TextureCache {
public:
    explicit TextureCache(SDL_Renderer* renderer) : m_renderer(renderer) {}

    // The texture showing `picture`, uploaded on first use; null for an empty picture, or when
    // SDL cannot make the texture (the failure is logged once per picture).
    SDL_Texture* get(const engine::TexturePtr& picture);

    // Drops the entries of freed pictures.
    void sweep();
    void clear() { m_entries.clear(); }
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::weak_ptr<const engine::Texture> picture;
        SdlTexture texture; // null when the upload failed
    };
    SDL_Renderer* m_renderer;
    std::unordered_map<const engine::Texture*, Entry> m_entries;
};

} // namespace orv::frontends::window
