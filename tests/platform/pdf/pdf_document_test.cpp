/*
 * Checks that PDF files load, render and fail as expected, using documents small enough that sizes
 * and colours can be worked out by hand. The bytes from tiny_pdf go to a file in a temporary
 * folder, PdfDocument::load opens it, and pixel picks single pixels out of the rendered texture.
 * Bad input, whether a page index, a resolution, a width or a whole file, has to come back as an
 * error value. The last test runs the other way round: write_demo_pdf produces the file and the
 * loader proves it readable.
 */
#include "platform/pdf/demo_pdf.h"
#include "platform/pdf/pdf_document.h"

#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

using namespace orv;
using namespace orv::platform;
using testing::HasSubstr;

// Fontconfig, which poppler asks for the standard fonts, keeps a process-wide cache that it never
// frees; the leak checker of sanitizer builds is told that this one is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// One 200x100 pt page whose left half is filled with pure red, written object by object with
// the byte offsets of the cross-reference table computed as it goes. `page_entries` go into the
// page's dictionary.
std::string tiny_pdf(const std::string& page_entries = "")
{
    // Sets the fill colour, adds a 100 by 100 rectangle at the origin and fills it. Its size goes
    // into /Length below, so the text can change without a second edit.
    const std::string content = "1 0 0 rg 0 0 100 100 re f";
    // An object's number is its index plus one, and the references inside the strings rely on
    // that: "4 0 R" is the content stream at index 3. Adding an object also means raising the 5 in
    // the xref header and in /Size.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R " + page_entries + ">>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's own "N 0 obj". The
        // first one is 9, the length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    // Five entries: the free entry for object 0, which has to head the table, and the four
    // objects.
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        // A table entry has to be exactly 20 bytes, since readers find entry N by multiplication:
        // 10 digits, a space, 5 digits, a space, the n, a space and the newline. Offset 9 becomes
        // "0000000009 00000 n ". With the terminating null that is 21 bytes, which fits in 24.
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

const std::uint8_t* pixel(const engine::Texture& t, int x, int y)
{
    // Rows follow each other without padding, four bytes to a pixel: at width 200, pixel (50, 50)
    // starts at byte (50 * 200 + 50) * 4 = 40200. The coordinates are not checked, so they must
    // lie inside the texture.
    return t.rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(t.width) + static_cast<std::size_t>(x)) * 4;
}

} // namespace

TEST(PdfDocument, LoadsAndRendersPagesAtTheAskedResolution)
{
    test::TempDir temp;
    test::write_file(temp / "livro3_licao7.pdf", tiny_pdf());
    auto doc = PdfDocument::load(temp / "livro3_licao7.pdf");
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ(doc->page_count(), 1);

    // A PDF point is 1/72 inch, so at 72 dpi one point is one pixel, and 144 dpi doubles both
    // sides.
    auto at72 = doc->render_page(0, 72);
    ASSERT_TRUE(at72.ok()) << at72.error();
    EXPECT_EQ(at72->width, 200);
    EXPECT_EQ(at72->height, 100);
    ASSERT_EQ(at72->rgba.size(), 200u * 100u * 4u);
    // Channels come out in RGBA order: the red half is red, the rest is the white paper.
    EXPECT_THAT(std::vector<int>(pixel(*at72, 50, 50), pixel(*at72, 50, 50) + 4), testing::ElementsAre(255, 0, 0, 255));
    EXPECT_THAT(std::vector<int>(pixel(*at72, 150, 50), pixel(*at72, 150, 50) + 4),
                testing::ElementsAre(255, 255, 255, 255));

    auto at144 = doc->render_page(0, 144);
    ASSERT_TRUE(at144.ok()) << at144.error();
    EXPECT_EQ(at144->width, 400);
    EXPECT_EQ(at144->height, 200);

    // Indexes start at 0, so for a single page these are the nearest ones outside the range on
    // either side.
    for (int index : {-1, 1}) {
        auto bad = doc->render_page(index, 72);
        ASSERT_FALSE(bad.ok()) << index;
        EXPECT_THAT(bad.error(), HasSubstr("livro3_licao7.pdf"));
    }
    // NaN needs its own case because it compares false with everything: a check that only rejects
    // values too small or too large would let it pass.
    for (double dpi : {0.0, -72.0, 5000.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(doc->render_page(0, dpi).ok()) << dpi;
}

TEST(PdfDocument, RendersAPageExactlyTheAskedWidthWithItsHeightInProportion)
{
    test::TempDir temp;
    test::write_file(temp / "flat.pdf", tiny_pdf());
    test::write_file(temp / "turned.pdf", tiny_pdf("/Rotate 90 "));
    auto flat = PdfDocument::load(temp / "flat.pdf");
    auto turned = PdfDocument::load(temp / "turned.pdf");
    ASSERT_TRUE(flat.ok()) << flat.error();
    ASSERT_TRUE(turned.ok()) << turned.error();

    struct Case {
        const PdfDocument* document;
        int width;
        int expected_height;
    };
    // The flat page is half as high as wide. Width 301 gives 150.5, which rounds up to 151, and
    // width 1 gives 0.5, which must not end as a height of 0.
    const Case cases[] = {
        {&*flat, 200, 100}, {&*flat, 301, 151}, {&*flat, 50, 25}, {&*flat, 1, 1},
        // A page turned a quarter is shown, and so sized, standing up.
        {&*turned, 100, 200}, {&*turned, 33, 66},
    };
    for (const auto& c : cases) {
        auto page = c.document->render_page_at_width(0, c.width);
        ASSERT_TRUE(page.ok()) << c.width << ": " << page.error();
        EXPECT_EQ(page->width, c.width);
        EXPECT_EQ(page->height, c.expected_height) << c.width;
        ASSERT_EQ(page->rgba.size(), static_cast<std::size_t>(page->width) * static_cast<std::size_t>(page->height) * 4);
    }
    // The red half scales with the page: at 50 pixels wide it ends at 25.
    auto small = flat->render_page_at_width(0, 50);
    ASSERT_TRUE(small.ok());
    // Both sample points keep clear of column 25, where the edge could be blended, and row 12 is
    // about the middle of the 25 rows.
    EXPECT_THAT(std::vector<int>(pixel(*small, 10, 12), pixel(*small, 10, 12) + 4), testing::ElementsAre(255, 0, 0, 255));
    EXPECT_THAT(std::vector<int>(pixel(*small, 40, 12), pixel(*small, 40, 12) + 4),
                testing::ElementsAre(255, 255, 255, 255));

    // At 100000 pixels wide the page would be 50000 high, or 20 GB of RGBA, so the width has to be
    // refused and not tried.
    for (int width : {0, -5, 100000}) {
        auto bad = flat->render_page_at_width(0, width);
        ASSERT_FALSE(bad.ok()) << width;
        EXPECT_THAT(bad.error(), HasSubstr("flat.pdf"));
    }
    EXPECT_FALSE(flat->render_page_at_width(1, 100).ok());
}

TEST(PdfDocument, BrokenFilesAreErrorsNamingTheFile)
{
    const std::string good = tiny_pdf();
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Cutting the file in half loses the cross-reference table and the trailer. Taking off 7 bytes
    // removes just the end marker with its line breaks, and that alone must already fail. The last
    // case has a readable catalog, but one that leads to no pages.
    const std::vector<Case> cases = {
        {"empty.pdf", ""},
        {"text.pdf", "this is not a pdf at all"},
        {"half.pdf", good.substr(0, good.size() / 2)},
        {"no_eof.pdf", good.substr(0, good.size() - 7)},
        {"header_only.pdf", "%PDF-1.4\n"},
        {"garbage_body.pdf", "%PDF-1.4\n\x01\x02\x03 garbage ( << >> [ obj endobj\n%%EOF\n"},
        {"no_pages.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n"},
    };
    test::TempDir temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(temp / c.name, c.bytes);
        auto doc = PdfDocument::load(temp / c.name);
        ASSERT_FALSE(doc.ok());
        EXPECT_THAT(doc.error(), HasSubstr(c.name));
    }
    auto missing = PdfDocument::load(temp / "missing.pdf");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error(), HasSubstr("missing.pdf"));
}

TEST(DemoPdf, WritesAReadableDocumentWithTextOnEveryPage)
{
    test::TempDir temp;
    // The test does not create the "demo" folder, so the writer has to.
    auto path = temp / "demo" / "livro1_licao1.pdf";
    // Parentheses and the backslash are syntax inside a PDF string, and the accented letters are
    // not ASCII, so a title written out unescaped could break the page.
    ASSERT_TRUE(test::succeeded(write_demo_pdf(path, "Lição 1: (Uma) \\ Introdução", 3)));
    auto doc = PdfDocument::load(path);
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ(doc->page_count(), 3);
    for (int page = 0; page < 3; ++page) {
        auto texture = doc->render_page(page, 36);
        ASSERT_TRUE(texture.ok()) << texture.error();
        bool inked = false;
        // Looks at the red byte of each pixel and stops at the first dark one. White paper has 255
        // there, so a blank page leaves inked false.
        for (std::size_t i = 0; i < texture->rgba.size() && !inked; i += 4)
            inked = texture->rgba[i] < 128;
        EXPECT_TRUE(inked) << "page " << page + 1 << " shows no text";
    }
    EXPECT_EQ(std::filesystem::directory_iterator(temp / "demo")->path().filename(), "livro1_licao1.pdf");

    // The file already there shows that a refused page count is turned down before the target is
    // touched.
    test::write_file(temp / "kept.pdf", "earlier");
    for (int pages : {0, -1, 1001})
        EXPECT_FALSE(write_demo_pdf(temp / "kept.pdf", "x", pages).ok()) << pages;
    EXPECT_EQ(test::read_file(temp / "kept.pdf"), "earlier");
}
