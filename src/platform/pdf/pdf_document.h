#pragma once

#include "engine/result.h"
#include "engine/texture.h"

#include <filesystem>
#include <memory>

namespace orv::platform {

// A PDF file opened for showing its pages. Not thread-safe: one thread uses a document at a time
// (documents on different threads are independent).
class PdfDocument {
public:
    // Opens and parses the file. Fails, with a text naming the file, when it is missing or
    // unreadable, does not start like a PDF, ends before its end-of-file marker (a truncated
    // download), cannot be parsed, is password-protected, or has no page. Never crashes on
    // malformed input; the PDF library's own error messages are silenced, not printed.
    static Result<PdfDocument> load(const std::filesystem::path& path);

    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;
    ~PdfDocument();

    int page_count() const;
    const std::filesystem::path& path() const;

    // Renders page `index` (0-based) on white at `dpi` dots per inch (72 = one pixel per point,
    // so an A4 page at 72 dpi is 595x842). Fails on an index outside the document, a dpi
    // outside (0, 1200], a picture over 64 million pixels, or a page the library cannot render.
    Result<engine::Texture> render_page(int index, double dpi) const;
    // Renders page `index` on white exactly `width` pixels wide, at the resolution that makes the
    // page (as shown, so turned when the page is) that wide; the height follows the page's
    // proportions, rounded to the nearest pixel. Fails as render_page does, and on a width of 0
    // or less.
    Result<engine::Texture> render_page_at_width(int index, int width) const;

private:
    struct Impl;
    explicit PdfDocument(std::unique_ptr<Impl> impl);
    // Both renders: at `dpi` when `width` is 0, else at whatever makes the page `width` wide.
    Result<engine::Texture> render(int index, double dpi, int width) const;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orv::platform
