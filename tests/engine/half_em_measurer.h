#pragma once

#include "engine/text_measure.h"

#include <algorithm>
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
        const float advance = style.size / 2;
        engine::TextMetrics m;
        std::istringstream paragraphs(text);
        for (std::string paragraph; std::getline(paragraphs, paragraph);) {
            float line = 0;
            int lines = 1;
            std::istringstream words(paragraph);
            for (std::string word; words >> word;) {
                float w = static_cast<float>(word.size()) * advance;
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
        m.lines = std::max(m.lines, 1);
        m.height = static_cast<float>(m.lines) * style.size;
        return m;
    }
    float char_width(const engine::TextStyle& style) override { return style.size / 2; }
    int calls = 0;
};

} // namespace orv::test
