#pragma once

#include "engine/result.h"
#include "engine/rich_text.h"
#include "frontends/window/style.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace orv::frontends::window {

// The font files: DejaVu Sans from Debian's fonts-dejavu-core, regular, bold, oblique and bold
// oblique.
struct FontFiles {
    std::filesystem::path regular, bold, italic, bold_italic;
    // The installed DejaVu Sans faces (under /usr/share/fonts/truetype/dejavu); a missing face is
    // an error naming its file.
    static Result<FontFiles> installed();
};

// How a block of text is set: its base style (runs may override bold, italic, colour and size),
// the width it wraps at and the scale from canvas units to pixels (window scale × text scale).
struct TextRequest {
    float font_size = 32; // canvas pixels
    bool bold = false;
    bool italic = false;
    Rgba color = 0x222222ff;
    Align align = Align::Left;
    bool wrap = true;
    // Without `wrap`, a line wider than `width` ends in "…" where it would cross it (labels; an
    // input field shows its whole text and scrolls it instead).
    bool ellipsis = false;
    float width = 0; // pixels; lines wrap at it when `wrap`, and align within it
    float scale = 1; // pixels per canvas unit

    bool operator==(const TextRequest&) const = default;
};

// A laid-out block of text, in pixels. Opaque to its users but for its size and the caret
// geometry that input fields need.
class TextLayout {
public:
    virtual ~TextLayout() = default;
    virtual float width() const = 0;  // of the widest line
    virtual float height() const = 0; // of all lines
    // Where the caret stands before the character at `byte_offset` (clamped to the text), from
    // the block's top-left corner: x, and the top and height of its line.
    struct Caret {
        float x = 0, y = 0, height = 0;
    };
    virtual Caret caret(std::size_t byte_offset) const = 0;
    // The byte offset of the character boundary nearest a point of the block.
    virtual std::size_t offset_at(float x, float y) const = 0;
};

// Lays out and draws text with SDL2_ttf. Layouts are cached: a text shown again with the same
// request costs a hash lookup, and its glyphs are drawn from textures made once, so an unchanged
// 20 KB body costs almost nothing per frame. Main thread only (it owns SDL textures).
class TextEngine {
public:
    // Opens the fonts; fails with a text naming the file that could not be opened.
    static Result<std::unique_ptr<TextEngine>> create(SDL_Renderer* renderer, const FontFiles& fonts);
    virtual ~TextEngine() = default;

    // A layout of `runs` (a rich label's parsed markup; '\n' breaks lines), kept for `owner`:
    // asked again with the same owner and revision and an equal request, it is the same object.
    // The owner is any stable address (a widget); forget() drops what it holds.
    virtual std::shared_ptr<const TextLayout> layout(const void* owner, std::uint64_t revision,
                                                     std::span<const engine::TextRun> runs,
                                                     const TextRequest& request) = 0;
    // A layout of a plain text without markup (captions, options, modal texts), cached by content.
    virtual std::shared_ptr<const TextLayout> layout_plain(std::string_view text, const TextRequest& request) = 0;

    // Draws a layout with its top-left corner at (x, y) pixels; nothing outside `clip` (pixels)
    // is drawn, and lines wholly outside it cost nothing.
    virtual void draw(const TextLayout& layout, float x, float y, const SDL_Rect& clip) = 0;
    // Draws a selection highlight behind the bytes [from, to) of a layout drawn at (x, y).
    virtual void draw_selection(const TextLayout& layout, float x, float y, std::size_t from, std::size_t to,
                                Rgba color, const SDL_Rect& clip) = 0;

    virtual void forget(const void* owner) = 0;
    // Ends a frame: caches not used for a while are trimmed, within a bound on their memory.
    virtual void end_frame() = 0;
};

} // namespace orv::frontends::window
