#pragma once

#include "engine/result.h"
#include "engine/text_measure.h"
#include "frontends/window/text_engine.h"

#include <memory>
#include <vector>

namespace orv::frontends::window {

class FontCache;
class LaidOutText;
class TtfLibrary;

// Measures text for the engine's layout with the fonts and the line breaking the renderer draws
// with (text_layout.h's lay_out(), at a pixel ratio of 1), so that headless runs and the window
// break lines at the same places. Main thread only.
class SdlTextMeasurer final : public engine::TextMeasurer {
public:
    // Opens the installed DejaVu faces; fails naming a face that cannot be read.
    static Result<std::shared_ptr<SdlTextMeasurer>> create(const FontFiles& files);
    static Result<std::shared_ptr<SdlTextMeasurer>> create();
    ~SdlTextMeasurer() override;

    engine::TextMetrics measure(std::span<const engine::TextRun> runs, const engine::TextStyle& style,
                                float width) override;
    float char_width(const engine::TextStyle& style) override;
    std::size_t offset_at(std::span<const engine::TextRun> runs, const engine::TextStyle& style, float width, float x,
                          float y) override;
    float line_top(std::span<const engine::TextRun> runs, const engine::TextStyle& style, float width,
                   std::size_t offset) override;

private:
    // The text set as the pointer's or a reveal's questions need it, from the cache below.
    const LaidOutText& hit_text(std::span<const engine::TextRun> runs, const engine::TextStyle& style, float width);
    SdlTextMeasurer() = default;
    std::shared_ptr<TtfLibrary> m_library;
    std::unique_ptr<FontCache> m_fonts;
    // The text a pointer last hit-tested (or a reveal asked of), as it was set: a drag over a long reading asks of the
    // same text at every move, and setting it again each time would cost milliseconds.
    struct HitText {
        std::vector<engine::TextRun> runs;
        TextRequest request;
        std::shared_ptr<const LaidOutText> laid;
    } m_hit;
};

} // namespace orv::frontends::window
