#pragma once

#include "engine/texture.h"
#include "frontends/window/sdl_handles.h"

#include <SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace orv::frontends::window {

// The pixel layout of every texture and offscreen surface the window makes: SDL's own, which its
// renderers (the software one above all) copy and blend without converting each pixel.
inline constexpr Uint32 native_pixel_format = SDL_PIXELFORMAT_ARGB8888;

// A static texture of `rgba` (bytes in R, G, B, A order, rows of `width` * 4 bytes), in the
// native layout; null when SDL cannot make it.
SdlTexture make_texture(SDL_Renderer* renderer, const std::uint8_t* rgba, int width, int height);

// The SDL textures of the engine's decoded pictures, made once per picture and kept while the
// picture lives. Pictures are immutable once shared, so a picture's address names its pixels for
// as long as a weak pointer to it is alive; an entry whose picture has been freed is dropped, even
// if another picture was later allocated at the same address. Main thread only.
//
// A picture shown much smaller than it was decoded (a cover in a list row) gets a copy reduced to
// the size shown, by averaging the pixels each shown pixel covers: sharper than filtering the
// whole picture on every draw, and far cheaper to draw, since a copy of the same size is a plain
// blit. Making such copies is spread over frames by a budget of source pixels per frame; until a
// picture's copy is made it is drawn from its whole texture, scaled with linear filtering.
class TextureCache {
public:
    explicit TextureCache(SDL_Renderer* renderer) : m_renderer(renderer) {}

    // A texture to draw `picture` from, and its size in pixels.
    struct Shown {
        SDL_Texture* texture = nullptr;
        int width = 0, height = 0;
    };
    // The picture's own texture, uploaded on first use; null for an empty picture, or when SDL
    // cannot make the texture (the failure is logged once per picture).
    Shown get(const engine::TexturePtr& picture);
    // The best texture to draw the whole picture `width` x `height` pixels large: a reduced copy
    // of about that size when the picture is much larger, else the picture's own texture.
    Shown get(const engine::TexturePtr& picture, int width, int height);

    // Ends a frame: drops the entries of freed pictures and renews the budget for reduced copies.
    void end_frame();
    void clear() { m_entries.clear(); }
    std::size_t size() const { return m_entries.size(); }

    // Source pixels reduced per frame at most; a first picture is always reduced, however large.
    static constexpr std::size_t reduce_budget = 2'000'000;

private:
    struct Sized {
        int width = 0, height = 0;
        SdlTexture texture;
        std::uint64_t used = 0;
    };
    struct Entry {
        std::weak_ptr<const engine::Texture> picture;
        SdlTexture texture; // made on first use of the whole picture
        bool uploaded = false;
        bool opaque = false;
        bool failed = false;
        std::array<Sized, 2> sized; // the sizes the picture was lately shown at
    };
    Entry* entry(const engine::TexturePtr& picture);
    SdlTexture upload(const std::uint8_t* rgba, int width, int height, bool opaque);

    SDL_Renderer* m_renderer;
    std::unordered_map<const engine::Texture*, Entry> m_entries;
    std::size_t m_reduced_this_frame = 0;
    std::uint64_t m_frame = 1; // above the 0 of a slot never used
};

} // namespace orv::frontends::window
