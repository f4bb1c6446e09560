#pragma once

#include "engine/result.h"
#include "frontends/window/text_engine.h"

#include <SDL_ttf.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::frontends::window {

// SDL_ttf is initialised while anything holds one of these: the text engines and every font they
// opened, so a font released after its engine is still closed before TTF_Quit.
class TtfLibrary {
public:
    static Result<std::shared_ptr<TtfLibrary>> acquire();
    ~TtfLibrary();
    TtfLibrary(const TtfLibrary&) = delete;
    TtfLibrary& operator=(const TtfLibrary&) = delete;

private:
    TtfLibrary() = default;
};

enum class Face : std::uint8_t { Regular, Bold, Italic, BoldItalic };

inline Face face_of(bool bold, bool italic)
{
    return bold ? (italic ? Face::BoldItalic : Face::Bold) : (italic ? Face::Italic : Face::Regular);
}

// An open face at one pixel size, with the metrics the layout uses. Shared by the font cache and
// the layouts that were set with it, so evicting it from the cache never pulls it from under a
// layout still on screen.
class Font {
public:
    Font(TTF_Font* font, std::shared_ptr<const std::vector<char>> bytes, std::shared_ptr<TtfLibrary> library);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    TTF_Font* handle() const { return m_font; }
    int ascent() const { return m_ascent; }
    int line_skip() const { return m_line_skip; }
    int space_width() const { return m_space_width; }

    // The width in pixels of a piece of text as SDL_ttf would draw it (any bytes: they are made
    // displayable first).
    int measure(std::string_view text) const;
    // How many bytes of `text`, from its start and on character boundaries, fit in `width` pixels.
    std::size_t fit(std::string_view text, int width) const;

private:
    TTF_Font* m_font;
    std::shared_ptr<const std::vector<char>> m_bytes; // the font file, read by FreeType in place
    std::shared_ptr<TtfLibrary> m_library;
    int m_ascent = 0, m_line_skip = 0, m_space_width = 0;
    mutable std::string m_scratch;
};

// The four faces' files, read once, and the sizes opened from them, the least recently asked for
// closed first once more than a handful are open.
class FontCache {
public:
    static Result<std::unique_ptr<FontCache>> create(const FontFiles& files, std::shared_ptr<TtfLibrary> library);

    // The face at a pixel size (at least 1); null only if FreeType refuses a size of a face it
    // opened before.
    std::shared_ptr<Font> font(Face face, int pixel_size);

private:
    FontCache() = default;
    struct Entry {
        std::shared_ptr<Font> font;
        std::list<std::uint64_t>::iterator age;
    };
    std::shared_ptr<TtfLibrary> m_library;
    std::shared_ptr<const std::vector<char>> m_faces[4];
    std::vector<std::string> m_names;
    std::unordered_map<std::uint64_t, Entry> m_open;
    std::list<std::uint64_t> m_ages; // most recent first
};

} // namespace orv::frontends::window
