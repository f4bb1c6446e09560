// Weak stand-ins for the PdfPages calls the renderer and the window make, so that the window
// library links in a tree that does not build the PDF page renderer (pdf_pages.cpp). Such a tree
// constructs pages that never render: the window's PDF viewers then stay blank. Where
// pdf_pages.cpp is built, its definitions replace these. Delete this file once pdf_pages.cpp is
// in every tree.
#include "frontends/window/pdf_pages.h"

namespace orv::frontends::window {

// Never linked beside pdf_pages.cpp: the archive member that defines the constructor first is the
// one the linker takes, and pdf_pages.cpp sorts before this file.
struct PdfPages::State {};

[[gnu::weak]] PdfPages::PdfPages(engine::WorkerPool&, engine::MainThreadQueue&, std::size_t) {}
[[gnu::weak]] PdfPages::~PdfPages() = default;
[[gnu::weak]] PdfPages::Page PdfPages::page(const std::string&, int, int) { return {}; }
[[gnu::weak]] int PdfPages::page_count(const std::string&) const { return 0; }
[[gnu::weak]] std::uint64_t PdfPages::revision() const { return 0; }

} // namespace orv::frontends::window
