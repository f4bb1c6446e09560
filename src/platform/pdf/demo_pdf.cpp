/*
 * Builds a whole PDF in memory, then hands the bytes to replace_file() in one go. write_demo_pdf()
 * checks the page count, build_pdf() appends numbered objects and records where they begin, and
 * the closing cross-reference table is made from those positions. Objects refer to one another by
 * number, so the order in which they are added is fixed.
 */
#include "platform/pdf/demo_pdf.h"

#include "platform/files/partial_file.h"

#include <cstdio>
#include <string>
#include <vector>

namespace orv::platform {

namespace {

// Converts UTF-8 to the PDF's WinAnsi text encoding, which matches Latin-1 for the accented
// letters of Portuguese, and escapes the characters that end or escape a PDF string.
std::string pdf_string(std::string_view utf8)
{
    std::string out = "(";
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned code = '?';
        std::size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xe0) == 0xc0 && i + 1 < utf8.size()) {
            // Joins 5 + 6 payload bits: "á" is c3 a1, so (3 << 6) | 0x21 gives 0xe1, its Latin-1
            // code. Longer sequences are skipped whole and leave a single '?'.
            code = ((c & 0x1fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3fu);
            length = 2;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4;
        }
        i += length;
        // 0x80 to 0x9f are refused because WinAnsi and Latin-1 differ there.
        if (code < 0x20 || (code >= 0x7f && code < 0xa0) || code > 0xff)
            code = '?';
        if (code == '(' || code == ')' || code == '\\')
            out.push_back('\\');
        out.push_back(static_cast<char>(code));
    }
    out += ")";
    return out;
}

std::string build_pdf(std::string_view title, int pages)
{
    // Objects: 1 catalogue, 2 page tree, 3 font, then a page and its content stream per page.
    std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    auto add_object = [&](const std::string& body) {
        // The object's number is the count after this push, so the offset has to be taken before
        // the body is appended.
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };

    add_object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Pages take even numbers from 4, their streams odd ones from 5: two pages are objects 4 and
    // 6, with contents 5 and 7.
    for (int page = 0; page < pages; ++page)
        kids += std::to_string(4 + 2 * page) + " 0 R ";
    add_object("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages) + " >>");
    add_object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int page = 0; page < pages; ++page) {
        add_object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents " +
                   std::to_string(5 + 2 * page) + " 0 R >>");
        std::string text = "BT /F1 24 Tf 72 760 Td " + pdf_string(title) + " Tj 0 -40 Td /F1 16 Tf " +
                           pdf_string("Página " + std::to_string(page + 1) + " de " + std::to_string(pages)) +
                           " Tj ET";
        // The length covers the text alone; the line break before "endstream" is not part of the
        // stream.
        add_object("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
    }

    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[24];
        // Readers find an entry by its position, so its size must be exactly 20 bytes: 10 + 1 + 5
        // + 1 + 1 + 2.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

Status write_demo_pdf(const std::filesystem::path& path, std::string_view title, int pages)
{
    if (pages < 1 || pages > 1000)
        return make_error("demo PDF " + path.string() + ": page count " + std::to_string(pages) +
                          " is outside 1..1000");
    std::string bytes = build_pdf(title, pages);

    if (auto stored = replace_file(path, bytes); !stored)
        return make_error("could not write demo PDF: " + stored.error());
    return {};
}

} // namespace orv::platform
