#pragma once

#include "engine/rich_text.h"

#include <span>

namespace orv::engine {

// How a block of text is set when it is measured.
struct TextStyle {
    float size = 16; // logical px, text scale already applied
    bool bold = false, italic = false;
    bool wrap = true; // lines break at the width; false: one line per '\n'
    bool operator==(const TextStyle&) const = default;
};

struct TextMetrics {
    float width = 0, height = 0; // widest line, all lines (logical px)
    int lines = 0;
    // Some line ends in "…": a word alone wider than the width, or an unwrapped line too long.
    bool ellipsized = false;
};

// Measures text as the front end will draw it, so that the engine lays out boxes the text fits.
// Given by the front end (SDL2_ttf, in the window and headless alike); called on the main thread
// only, during the layout step.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // width <= 0: unbounded. Words never break inside themselves: a word alone wider than the
    // width is cut and ends in "…" (and `ellipsized` says so).
    virtual TextMetrics measure(std::span<const TextRun> runs, const TextStyle& style, float width) = 0;
    // The average advance of a character, for lengths given in characters ("75ch").
    virtual float char_width(const TextStyle& style) = 0;
    // The shape of the text as measure() sets it at `width`, for the pointer: the byte offset of
    // the character boundary nearest a point (relative to the text's top-left corner). A
    // measurer that cannot tell says 0.
    virtual std::size_t offset_at(std::span<const TextRun> runs, const TextStyle& style, float width, float x, float y)
    {
        (void)runs, (void)style, (void)width, (void)x, (void)y;
        return 0;
    }
    // The top of the line that holds the byte offset `offset` as measure() sets the text at
    // `width`, relative to the text's top; a measurer that cannot tell says 0.
    virtual float line_top(std::span<const TextRun> runs, const TextStyle& style, float width, std::size_t offset)
    {
        (void)runs, (void)style, (void)width, (void)offset;
        return 0;
    }
};

} // namespace orv::engine
