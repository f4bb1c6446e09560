// Weak stand-ins for the two PdfPages calls the renderer makes, so that the window library links
// in a tree that does not build the PDF page renderer (pdf_pages.cpp). They can only be reached
// through a PdfPages object, which no such tree can construct; where pdf_pages.cpp is built, its
// definitions replace these. Delete this file once pdf_pages.cpp is in every tree.
#include "frontends/window/pdf_pages.h"

namespace orv::frontends::window {

[[gnu::weak]] PdfPages::Page PdfPages::page(const std::string&, int, int) { return {}; }
[[gnu::weak]] int PdfPages::page_count(const std::string&) const { return 0; }

} // namespace orv::frontends::window
