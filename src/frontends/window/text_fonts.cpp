/*
 * Reads font files into memory, opens them through SDL_ttf at the pixel sizes asked for, and
 * measures text with the result. FontCache::create loads the four faces once; font() then opens a
 * size from those shared bytes or returns one already open. A Font holds the file bytes and the
 * library handle besides its TTF_Font, so it outlives its eviction and even the cache. Measuring
 * goes through a scratch string inside the Font, so one Font must not be measured from two threads
 * at once.
 */
#include "frontends/window/text_fonts.h"

#include "engine/log.h"
#include "frontends/window/text_utf8.h"

#include <algorithm>
#include <fstream>
#include <mutex>

namespace orv::frontends::window {

namespace {

// Enough sizes for the screens (body, titles, captions, each at most in two faces) without
// keeping every size a zoom step ever asked for.
constexpr std::size_t open_fonts_kept = 16;

std::mutex library_mutex;
// Weak, so this global does not itself keep SDL_ttf running; once the last holder is gone, lock()
// gives null and acquire() initialises again.
std::weak_ptr<TtfLibrary> library_instance;

Result<std::shared_ptr<const std::vector<char>>> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return make_error("cannot open the font " + path.string());
    // The stream was opened at its end, so the position is the file's size; an empty file (0) and
    // a failed tellg (-1) are both refused below.
    const std::streamoff size = in.tellg();
    if (size <= 0)
        return make_error("cannot read the font " + path.string());
    std::vector<char> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(bytes.data(), size))
        return make_error("cannot read the font " + path.string());
    return std::make_shared<const std::vector<char>>(std::move(bytes));
}

} // namespace

Result<std::shared_ptr<TtfLibrary>> TtfLibrary::acquire()
{
    std::lock_guard lock(library_mutex);
    if (auto existing = library_instance.lock())
        return existing;
    if (TTF_Init() != 0)
        return make_error(std::string("cannot start SDL_ttf: ") + TTF_GetError());
    std::shared_ptr<TtfLibrary> library(new TtfLibrary);
    library_instance = library;
    return library;
}

TtfLibrary::~TtfLibrary() { TTF_Quit(); }

Font::Font(TTF_Font* font, std::shared_ptr<const std::vector<char>> bytes, std::shared_ptr<TtfLibrary> library)
    : m_font(font), m_bytes(std::move(bytes)), m_library(std::move(library))
{
    m_ascent = TTF_FontAscent(m_font);
    m_line_skip = std::max(1, TTF_FontLineSkip(m_font));
    m_space_width = measure(" ");
}

// The body runs before the members are released, so the font is closed while its bytes and the
// library are still alive.
Font::~Font() { TTF_CloseFont(m_font); }

int Font::measure(std::string_view text) const
{
    if (text.empty())
        return 0;
    // The scratch string keeps its capacity between calls and gives SDL_ttf the terminating zero
    // that a string_view lacks.
    m_scratch.clear();
    append_displayable(text, m_scratch);
    int w = 0, h = 0;
    if (TTF_SizeUTF8(m_font, m_scratch.c_str(), &w, &h) != 0)
        return 0;
    return w;
}

std::size_t Font::fit(std::string_view text, int width) const
{
    if (text.empty() || width <= 0)
        return 0;
    m_scratch.clear();
    append_displayable(text, m_scratch);
    int extent = 0, count = 0;
    if (TTF_MeasureUTF8(m_font, m_scratch.c_str(), width, &extent, &count) != 0 || count <= 0)
        return 0;
    // SDL_ttf counts characters; making the text displayable kept their number, so the same
    // count of characters of the original gives the byte offset.
    std::size_t pos = 0;
    for (int i = 0; i < count && pos < text.size(); ++i)
        pos += utf8_char_length(text, pos);
    return pos;
}

Result<std::unique_ptr<FontCache>> FontCache::create(const FontFiles& files, std::shared_ptr<TtfLibrary> library)
{
    std::unique_ptr<FontCache> cache(new FontCache);
    cache->m_library = std::move(library);
    // In the order of the Face values, because font() indexes m_faces and m_names by face.
    const std::filesystem::path* paths[4] = {&files.regular, &files.bold, &files.italic, &files.bold_italic};
    for (int i = 0; i < 4; ++i) {
        TRY_ASSIGN(bytes, read_file(*paths[i]));
        cache->m_faces[i] = std::move(bytes);
        // Must come before the call to font(), which reads this name when opening fails.
        cache->m_names.push_back(paths[i]->string());
        // Opening each face once here turns a file that is not a font into an error at start-up,
        // naming it, rather than into missing text later.
        if (!cache->font(static_cast<Face>(i), 32))
            return make_error("cannot open the font " + paths[i]->string() + ": " + TTF_GetError());
    }
    return cache;
}

std::shared_ptr<Font> FontCache::font(Face face, int pixel_size)
{
    pixel_size = std::max(1, pixel_size);
    // Face in the high half, size in the low: Bold (1) at 32 px gives 4294967328.
    const std::uint64_t key = (static_cast<std::uint64_t>(face) << 32) | static_cast<std::uint32_t>(pixel_size);
    if (auto found = m_open.find(key); found != m_open.end()) {
        // Splicing moves the node without invalidating iterators, so the entry's age stays valid.
        m_ages.splice(m_ages.begin(), m_ages, found->second.age);
        return found->second.font;
    }
    const auto& bytes = m_faces[static_cast<int>(face)];
    SDL_RWops* memory = SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size()));
    // The 1 hands the RWops to SDL_ttf, which closes it.
    TTF_Font* handle = memory ? TTF_OpenFontRW(memory, 1, pixel_size) : nullptr;
    if (!handle) {
        engine::log().debug("text: cannot open " + m_names[static_cast<int>(face)] + " at " +
                            std::to_string(pixel_size) + " px: " + TTF_GetError());
        return nullptr;
    }
    auto font = std::make_shared<Font>(handle, bytes, m_library);
    m_ages.push_front(key);
    m_open.emplace(key, Entry{font, m_ages.begin()});
    // The new key is at the front, so it is not the one evicted. Erasing drops just the cache's
    // reference.
    while (m_open.size() > open_fonts_kept) {
        m_open.erase(m_ages.back());
        m_ages.pop_back();
    }
    return font;
}

} // namespace orv::frontends::window
