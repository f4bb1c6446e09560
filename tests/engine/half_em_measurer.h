/*
 * Joins the runs into one string and derives every size from its byte count and the font size, so
 * a test can work out layouts by hand. The measuring call returns totals only, while the two caret
 * queries share a helper that lists the byte range of each line, one mapping a point to an offset
 * and the other an offset to its line's top. The call counter is the only state kept between
 * calls.
 */
#pragma once

#include "engine/text_measure.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <sstream>
#include <string>

namespace orv::test {

// Every character is half the font size wide and every line as tall as the font size; words
// wrap greedily at spaces, and a word alone wider than the width is cut to it (ending in "…").
class HalfEmMeasurer final : public engine::TextMeasurer {
public:
    engine::TextMetrics measure(std::span<const engine::TextRun> runs, const engine::TextStyle& style, float width) override
    {
        ++calls;
        std::string text;
        for (const auto& run : runs)
            text += run.text;
        // With size 20 and width 100, "alpha beta gamma" advances 10 a byte: "alpha beta" is 50 +
        // 10 + 40 = 100 and still fits, "gamma" would make 160 and wraps, giving 2 lines, width
        // 100 and height 40.
        const float advance = style.size / 2;
        engine::TextMetrics m;
        std::istringstream paragraphs(text);
        for (std::string paragraph; std::getline(paragraphs, paragraph);) {
            float line = 0;
            int lines = 1;
            std::istringstream words(paragraph);
            for (std::string word; words >> word;) {
                float w = static_cast<float>(word.size()) * advance;
                // A width of zero or less means no limit, here and in the wrapping below.
                if (width > 0 && w > width) {
                    w = width;
                    m.ellipsized = true;
                }
                const float with_space = line > 0 ? line + advance + w : w;
                if (style.wrap && width > 0 && line > 0 && with_space > width) {
                    m.width = std::max(m.width, line);
                    ++lines;
                    line = w;
                } else {
                    line = with_space;
                }
            }
            if (!style.wrap && width > 0 && line > width) {
                line = width;
                m.ellipsized = true;
            }
            m.width = std::max(m.width, line);
            m.lines += lines;
        }
        // Empty text yields no paragraph, yet still takes the height of one line.
        m.lines = std::max(m.lines, 1);
        m.height = static_cast<float>(m.lines) * style.size;
        return m;
    }
    float char_width(const engine::TextStyle& style) override { return style.size / 2; }
    // One byte a character (the tests' texts are ASCII), lines broken as measure() breaks them.
    std::size_t offset_at(std::span<const engine::TextRun> runs, const engine::TextStyle& style, float width, float x,
                          float y) override
    {
        const auto lines = lines_of(runs, style, width);
        const float advance = style.size / 2;
        // Points above or below the text fall to the first or last row; lines_of() returns at
        // least one line, so the subtraction cannot wrap round.
        const auto row = static_cast<std::size_t>(std::clamp(y / style.size, 0.0f, static_cast<float>(lines.size() - 1)));
        const Line& line = lines[row];
        // Rounds to the nearest gap between characters: at an advance of 10, x = 14 gives column 1
        // and x = 15 gives 2.
        const auto column = static_cast<std::size_t>(std::max(0.0f, std::round(x / advance)));
        return std::min(line.begin + column, line.end);
    }
    float line_top(std::span<const engine::TextRun> runs, const engine::TextStyle& style, float width,
                   std::size_t offset) override
    {
        const auto lines = lines_of(runs, style, width);
        std::size_t row = 0;
        while (row + 1 < lines.size() && lines[row + 1].begin <= offset)
            ++row;
        return static_cast<float>(row) * style.size;
    }
    // Counts measure() calls only.
    int calls = 0;

private:
    // Byte offsets into the joined text, end exclusive; the space or newline a line breaks at
    // belongs to no line.
    struct Line {
        std::size_t begin, end;
    };
    static std::vector<Line> lines_of(std::span<const engine::TextRun> runs, const engine::TextStyle& style, float width)
    {
        std::string text;
        for (const auto& run : runs)
            text += run.text;
        const float advance = style.size / 2;
        std::vector<Line> lines;
        std::size_t start = 0;
        // Equality is let in so that empty text, or text after a final newline, still gets a line.
        while (start <= text.size()) {
            std::size_t stop = text.find('\n', start);
            if (stop == std::string::npos)
                stop = text.size();
            Line line{start, start};
            for (std::size_t i = start; i < stop;) {
                while (i < stop && text[i] == ' ')
                    ++i;
                std::size_t j = i;
                while (j < stop && text[j] != ' ')
                    ++j;
                if (j == i)
                    break;
                // Needs a word already on the line, so an overlong word never leaves an empty line
                // before it.
                if (style.wrap && width > 0 && line.end > line.begin &&
                    static_cast<float>(j - line.begin) * advance > width) {
                    lines.push_back(line);
                    line = Line{i, i};
                }
                line.end = j;
                i = j;
            }
            lines.push_back(line);
            start = stop + 1;
        }
        return lines;
    }
};

} // namespace orv::test
