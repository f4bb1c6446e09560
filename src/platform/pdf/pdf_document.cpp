/*
 * Opens PDF files through poppler and turns their pages into RGBA textures. load() checks the raw
 * bytes first, then lets poppler parse, and gives out a document only when it is unlocked and has
 * pages. Both public render calls end in render(), which settles the resolution, checks the size
 * before any picture is allocated, draws, and passes the image to to_rgba(). The path is kept
 * beside the parsed document so that later errors can name the file.
 */
#include "platform/pdf/pdf_document.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>
#include <string>

namespace orv::platform {

namespace {

// Both limits are needed: an A4 page at 1200 dpi passes this one but would be 9917 x 14034, about
// 139 million pixels, which max_pixels refuses.
constexpr double max_dpi = 1200.0;
// 67,108,864 pixels, which at 4 bytes each is a texture of 256 MiB.
constexpr double max_pixels = 64.0 * 1024 * 1024;
// Where the header and the end-of-file marker must appear. Writers may put a little garbage
// before "%PDF-" and trailing blank lines after "%%EOF"; readers allow 1 KiB for both.
constexpr std::size_t marker_window = 1024;

// Poppler reports parse problems on stderr by default; a bad file is reported through our
// result instead, so its messages are dropped.
void silence_poppler()
{
    static std::once_flag once;
    // The error function is one setting for the whole process, so it is installed once even when
    // several threads load documents together.
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::string describe(const std::filesystem::path& path) { return "PDF file " + path.string(); }

// Checks the header and the end-of-file marker; poppler repairs broken cross-reference tables
// and would otherwise open a truncated download as if it were whole.
Status check_markers(const std::filesystem::path& path)
{
    // Opening at the end makes tellg() below give the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return make_error(describe(path) + " cannot be opened");
    std::streamoff size = in.tellg();
    if (size <= 0)
        return make_error(describe(path) + " is empty");
    std::string head(static_cast<std::size_t>(std::min<std::streamoff>(size, marker_window)), '\0');
    in.seekg(0);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // The tail is as long as the head, so the seek cannot land before the start: a file of 300
    // bytes is read whole twice, one of 5000 is read from 0 and again from 3976.
    std::string tail(head.size(), '\0');
    in.seekg(size - static_cast<std::streamoff>(tail.size()));
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    // A failed seek or read leaves the stream failed, so this one test covers both windows.
    if (!in)
        return make_error(describe(path) + " cannot be read");
    if (head.find("%PDF-") == std::string::npos)
        return make_error(describe(path) + " is not a PDF document");
    if (tail.find("%%EOF") == std::string::npos)
        return make_error(describe(path) + " is truncated: it has no end-of-file marker");
    return {};
}

} // namespace

// Keeps poppler's types out of the header. The page count is stored at load, so checking an index
// does not ask poppler again.
struct PdfDocument::Impl {
    std::filesystem::path path;
    std::unique_ptr<poppler::document> document;
    int pages = 0;
};

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// The moves and the destructor are defaulted here because unique_ptr can destroy an Impl only
// where the type is complete. A moved-from document has no Impl and may only be assigned to or
// destroyed.
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

Result<PdfDocument> PdfDocument::load(const std::filesystem::path& path)
{
    silence_poppler();
    TRY(check_markers(path));
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    // The loader returns an owning raw pointer, null when the file cannot be parsed, so it goes
    // straight into the unique_ptr.
    impl->document.reset(poppler::document::load_from_file(path.string()));
    if (!impl->document)
        return make_error(describe(path) + " is damaged and cannot be read");
    if (impl->document->is_locked())
        return make_error(describe(path) + " is protected by a password");
    impl->pages = impl->document->pages();
    if (impl->pages <= 0)
        return make_error(describe(path) + " has no page");
    return PdfDocument(std::move(impl));
}

int PdfDocument::page_count() const { return m_impl->pages; }

const std::filesystem::path& PdfDocument::path() const { return m_impl->path; }

namespace {

// The pixel size of a slice to render; none renders the page whole at its resolution.
struct Slice {
    int width = 0;
    int height = 0;
};

// What poppler's renderer draws: the crop box, turned by the page's own rotation.
std::pair<double, double> shown_size_in_points(const poppler::page& page)
{
    // A page rotated by a quarter turn is drawn with its sides exchanged: a 595 x 842 box shown as
    // landscape counts as 842 x 595. Without the swap, a requested width would be applied to the
    // wrong side.
    const poppler::rectf box = page.page_rect(poppler::crop_box);
    const auto turned = page.orientation();
    if (turned == poppler::page::landscape || turned == poppler::page::seascape)
        return {box.height(), box.width()};
    return {box.width(), box.height()};
}

// Expects an argb32 image, which render() verifies; a format with fewer bytes per pixel would be
// read past the end of its rows.
engine::Texture to_rgba(const poppler::image& image)
{
    engine::Texture texture;
    texture.width = image.width();
    texture.height = image.height();
    texture.rgba.resize(static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height) * 4);
    const auto* data = reinterpret_cast<const unsigned char*>(image.const_data());
    // Rows are stepped by the image's own stride, which may be larger than width * 4, while the
    // texture's rows are packed.
    const std::size_t stride = static_cast<std::size_t>(image.bytes_per_row());
    // argb32 is one 0xAARRGGBB word per pixel in the machine's byte order; reading whole words
    // keeps the conversion right on either byte order.
    for (int y = 0; y < texture.height; ++y) {
        const unsigned char* row = data + static_cast<std::size_t>(y) * stride;
        std::uint8_t* out = texture.rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(texture.width) * 4;
        for (int x = 0; x < texture.width; ++x) {
            std::uint32_t word;
            // Copying the word avoids an unaligned read through a cast pointer. 0xff336699 then
            // comes out as the bytes 33 66 99 ff.
            std::memcpy(&word, row + static_cast<std::size_t>(x) * 4, 4);
            out[x * 4 + 0] = static_cast<std::uint8_t>(word >> 16);
            out[x * 4 + 1] = static_cast<std::uint8_t>(word >> 8);
            out[x * 4 + 2] = static_cast<std::uint8_t>(word);
            out[x * 4 + 3] = static_cast<std::uint8_t>(word >> 24);
        }
    }
    return texture;
}

} // namespace

Result<engine::Texture> PdfDocument::render_page(int index, double dpi) const { return render(index, dpi, 0); }

Result<engine::Texture> PdfDocument::render_page_at_width(int index, int width) const
{
    // This has to be refused here, because render() takes a width of 0 to mean that the dpi
    // decides.
    if (width <= 0)
        return make_error(describe(m_impl->path) + ", page " + std::to_string(index + 1) + ": width " +
                          std::to_string(width) + " is not a size");
    return render(index, 0.0, width);
}

Result<engine::Texture> PdfDocument::render(int index, double dpi, int width) const
{
    const std::string where = describe(m_impl->path) + ", page " + std::to_string(index + 1);
    if (index < 0 || index >= m_impl->pages)
        return make_error(describe(m_impl->path) + " has no page " + std::to_string(index + 1) + " (it has " +
                          std::to_string(m_impl->pages) + ")");
    std::unique_ptr<poppler::page> page(m_impl->document->create_page(index));
    if (!page)
        return make_error(where + " cannot be read");
    const auto [points_wide, points_high] = shown_size_in_points(*page);
    // Written as a negated "greater than" so that a NaN side fails too; the width is a divisor
    // below.
    if (!(points_wide > 0.0 && points_high > 0.0))
        return make_error(where + " has no area");

    // A page 595 points wide asked for at 1190 pixels gets 1190 * 72 / 595 = 144 dpi.
    if (width > 0)
        dpi = width * 72.0 / points_wide;
    // A derived resolution is held to the same limit, so a very narrow page can fail for a width
    // that an ordinary page accepts.
    if (!(dpi > 0.0 && dpi <= max_dpi))
        return make_error(where + ": resolution " + std::to_string(dpi) + " dpi is outside 0..1200");
    std::optional<Slice> slice;
    // The width is taken as asked rather than computed back from the dpi, which could round
    // differently. The height of a very flat page is kept at 1 pixel or more.
    if (width > 0)
        slice = Slice{width, std::max(1, static_cast<int>(std::lround(points_high * dpi / 72.0)))};
    // Computed in double, so a huge product cannot overflow before it is compared.
    const double pixels = slice ? static_cast<double>(slice->width) * static_cast<double>(slice->height)
                                : std::ceil(points_wide * dpi / 72.0) * std::ceil(points_high * dpi / 72.0);
    if (pixels > max_pixels)
        return make_error(where + " at " + std::to_string(dpi) + " dpi would exceed 64 million pixels");

    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    renderer.set_paper_color(0xffffffff);
    poppler::image image = slice ? renderer.render_page(page.get(), dpi, dpi, 0, 0, slice->width, slice->height)
                                 : renderer.render_page(page.get(), dpi, dpi);
    // With a slice the size must match exactly, as callers of render_page_at_width() count on the
    // width they gave.
    if (!image.is_valid() || image.format() != poppler::image::format_argb32 || image.width() <= 0 ||
        image.height() <= 0 || (slice && (image.width() != slice->width || image.height() != slice->height)))
        return make_error(where + " could not be rendered");
    return to_rgba(image);
}

} // namespace orv::platform
