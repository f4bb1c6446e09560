/*
 * Answers questions about a block of text (how large it is, which byte lies under a point, where
 * an offset's line starts) by laying the runs out and reading the result. Each layout is asked for
 * through request_of(), so a measured block and a hit-tested one get the same settings. measure()
 * lays out afresh on each call, while the pointer's and reveal's questions share the one layout
 * kept in `m_hit`. The width of an average character needs no layout and comes straight from the
 * font.
 */
#include "frontends/window/text_measurer.h"

#include "frontends/window/text_fonts.h"
#include "frontends/window/text_layout.h"

#include <algorithm>
#include <cmath>

namespace orv::frontends::window {

Result<std::shared_ptr<SdlTextMeasurer>> SdlTextMeasurer::create(const FontFiles& files)
{
    TRY_ASSIGN(library, TtfLibrary::acquire());
    TRY_ASSIGN(fonts, FontCache::create(files, library));
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<SdlTextMeasurer> measurer(new SdlTextMeasurer);
    measurer->m_library = std::move(library);
    measurer->m_fonts = std::move(fonts);
    return measurer;
}

Result<std::shared_ptr<SdlTextMeasurer>> SdlTextMeasurer::create()
{
    TRY_ASSIGN(files, FontFiles::installed());
    return create(files);
}

// The fonts close before the library they belong to.
SdlTextMeasurer::~SdlTextMeasurer() { m_fonts.reset(); }

namespace {

// The text is set as the renderer sets a label's, at one pixel per logical pixel.
TextRequest request_of(const engine::TextStyle& style, float width)
{
    TextRequest request;
    request.font_size = style.size;
    request.bold = style.bold;
    request.italic = style.italic;
    request.wrap = style.wrap;
    request.ellipsis = !style.wrap;
    // Negative and NaN widths become 0 too; a NaN kept here would not equal itself when hit_text()
    // compares requests.
    request.width = width > 0 ? width : 0;
    request.scale = 1;
    return request;
}

} // namespace

engine::TextMetrics SdlTextMeasurer::measure(std::span<const engine::TextRun> runs, const engine::TextStyle& style,
                                             float width)
{
    const auto laid = lay_out(*m_fonts, runs, request_of(style, width));
    std::size_t bytes = 0;
    for (const auto& run : runs)
        bytes += run.text.size();
    engine::TextMetrics metrics;
    metrics.width = laid->width();
    metrics.height = laid->height();
    metrics.lines = static_cast<int>(laid->lines().size());
    // An ellipsis is set after the runs' own bytes.
    metrics.ellipsized = laid->text().size() > bytes;
    return metrics;
}

// The reference holds until a call with other runs, style or width replaces the layout, so callers
// read from it at once and don't keep it.
const LaidOutText& SdlTextMeasurer::hit_text(std::span<const engine::TextRun> runs, const engine::TextStyle& style,
                                             float width)
{
    const TextRequest request = request_of(style, width);
    if (!m_hit.laid || !(m_hit.request == request) || !std::ranges::equal(m_hit.runs, runs)) {
        m_hit.runs.assign(runs.begin(), runs.end());
        m_hit.request = request;
        m_hit.laid = lay_out(*m_fonts, runs, request);
    }
    return *m_hit.laid;
}

std::size_t SdlTextMeasurer::offset_at(std::span<const engine::TextRun> runs, const engine::TextStyle& style,
                                       float width, float x, float y)
{
    // With 10 bytes of runs, an answer of 12 from the layout is cut to 10, the end of the caller's
    // own text.
    std::size_t bytes = 0;
    for (const auto& run : runs)
        bytes += run.text.size();
    // Past the runs' own bytes lies only an ellipsis the layout added.
    return std::min(hit_text(runs, style, width).offset_at(x, y), bytes);
}

float SdlTextMeasurer::line_top(std::span<const engine::TextRun> runs, const engine::TextStyle& style, float width,
                                std::size_t offset)
{
    return hit_text(runs, style, width).caret(offset).y;
}

float SdlTextMeasurer::char_width(const engine::TextStyle& style)
{
    // Sizes round to whole pixels and never below 1: 13.5 asks for 14, and 0.3 for 1 instead of 0.
    const auto font = m_fonts->font(face_of(style.bold, style.italic), std::max(1, static_cast<int>(std::lround(style.size))));
    if (!font)
        return style.size / 2;
    // The average advance over the letters of running text.
    static constexpr std::string_view sample = "abcdefghijklmnopqrstuvwxyz";
    // Divided as floats to keep the fraction: a sample 190 pixels wide gives about 7.3.
    return static_cast<float>(font->measure(sample)) / static_cast<float>(sample.size());
}

} // namespace orv::frontends::window
