#pragma once

#include "frontends/window/text_engine.h"
#include "frontends/window/sdl_handles.h"
#include "frontends/window/text_fonts.h"

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace orv::frontends::window {

class TextureBudget;

// A block of text broken into lines, each line into segments of one style. Offsets are bytes of
// the runs' texts put end to end. The lines' textures are made by the engine when a line is first
// drawn and kept here; they are the only part that changes after the layout is built.
class LaidOutText final : public TextLayout {
public:
    struct Style {
        std::shared_ptr<Font> font;
        SDL_Color color{};
        int ascent = 0, line_skip = 1;
    };
    struct Segment {
        std::size_t begin = 0, end = 0;
        std::uint16_t style = 0;
        bool blank = false; // spaces only: measured, never drawn
        float x = 0, width = 0; // from the line's left edge
    };
    struct Line {
        std::size_t begin = 0, end = 0; // what the line shows; a break's spaces and '\n' lie after `end`
        std::uint32_t first_segment = 0, segment_count = 0;
        float x = 0, y = 0, width = 0, height = 0, ascent = 0;
    };
    // What drawing adds to a line: one texture per segment, and when the line was last drawn.
    struct Rendered {
        struct Piece {
            SdlTexture texture; // null for blank segments and for those SDL could not draw
            int width = 0, height = 0;
        };
        std::vector<Piece> pieces; // one per segment of the line, once made
        bool made = false;
        std::uint64_t last_drawn = 0;
        std::size_t bytes = 0;
    };

    LaidOutText(std::string text, std::vector<Style> styles, std::vector<Line> lines, std::vector<Segment> segments,
                float width, float height, std::shared_ptr<Font> base);
    ~LaidOutText() override;
    LaidOutText(const LaidOutText&) = delete;
    LaidOutText& operator=(const LaidOutText&) = delete;

    float width() const override { return m_width; }
    float height() const override { return m_height; }
    Caret caret(std::size_t byte_offset) const override;
    std::size_t offset_at(float x, float y) const override;

    const std::string& text() const { return m_text; }
    const std::vector<Style>& styles() const { return m_styles; }
    const std::vector<Line>& lines() const { return m_lines; }
    const std::vector<Segment>& segments() const { return m_segments; }
    float space_width() const;

    // The first line whose bottom is below `y` (lines are in order from the top).
    std::size_t first_line_below(float y) const;
    // The line on which the caret stands before `offset` (a character boundary).
    std::size_t line_of(std::size_t offset) const;
    // The character boundary at or before `offset` within line `line`.
    std::size_t boundary_at_or_before(std::size_t line, std::size_t offset) const;
    // The x of a character boundary of a line, from the block's left edge.
    float x_of(std::size_t line, std::size_t offset) const;

    // The engine's cache of the lines' textures; mutable because drawing a layout, a const
    // operation for its users, fills it.
    Rendered& rendered(std::size_t line) const { return m_rendered[line]; }
    std::size_t rendered_bytes() const { return m_rendered_bytes; }
    void add_rendered_bytes(std::size_t line, std::size_t bytes) const;
    void release_line(std::size_t line) const;
    void release_all() const;
    // Set by the engine when this layout first holds a texture, so that the textures are counted
    // against its budget and freed with the renderer.
    void attach(std::shared_ptr<TextureBudget> budget) const;
    bool attached() const { return m_budget != nullptr; }

private:
    std::string m_text;
    std::vector<Style> m_styles;
    std::vector<Line> m_lines;
    std::vector<Segment> m_segments;
    float m_width = 0, m_height = 0;
    std::shared_ptr<Font> m_base;
    mutable std::vector<Rendered> m_rendered;
    mutable std::size_t m_rendered_bytes = 0;
    mutable std::shared_ptr<TextureBudget> m_budget;
};

// Where the layouts' textures are counted, shared by the engine and every layout it drew, so a
// layout may outlive the engine: the engine frees all textures (while the renderer still exists)
// when it goes, and the layouts then only forget they had them.
class TextureBudget {
public:
    void add(const LaidOutText* layout) { m_layouts.insert(layout); }
    void remove(const LaidOutText* layout) { m_layouts.erase(layout); }
    void change(std::ptrdiff_t bytes) { m_bytes = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_bytes) + bytes); }
    std::size_t bytes() const { return m_bytes; }
    const std::unordered_set<const LaidOutText*>& layouts() const { return m_layouts; }

private:
    std::unordered_set<const LaidOutText*> m_layouts;
    std::size_t m_bytes = 0;
};

// Sets `runs` with `request`'s base style: words wrap at the request's width, '\n' breaks lines,
// lines align within the width.
std::shared_ptr<LaidOutText> lay_out(FontCache& fonts, std::span<const engine::TextRun> runs, const TextRequest& request);

} // namespace orv::frontends::window
