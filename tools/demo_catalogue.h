#pragma once

#include "platform/device/clock.h"
#include "platform/docstore/document_store.h"

#include <string>
#include <vector>

// The demo catalogue: a handful of books with their lessons and the settings document, in the
// shape the app reads, with placeholder texts that say which book, lesson and day they belong to.
namespace orv::tools::demo {

inline constexpr int book_count = 6;
inline constexpr int lessons_per_book = 14;
inline constexpr int default_port = 8765;

// Where the pictures of the catalogue lie under the demo folder; the server publishes the folder
// as it is, so these are also the paths of their addresses.
std::string book_cover_path(int book);              // "capas/livro3.jpg"
std::string lesson_cover_path(int book, int lesson); // "capas/livro3_licao7.jpg"
inline constexpr const char* sample_cover_path = "capas/capa_exemplo.jpg";
inline constexpr const char* bible_database_path = "NVI.sqlite";

// The storage object of a lesson's PDF edition: "orvessa/livro3/licao_pdf/licao7.pdf".
std::string pdf_object_path(int book, int lesson);
// The title printed on that PDF's pages.
std::string pdf_title(int book, int lesson);

struct CatalogueOptions {
    // Prefix of every picture address, e.g. "http://127.0.0.1:8765/".
    std::string cover_base_url;
    // Publication times are whole local days before or after the start of today on this clock,
    // so every run on the same day writes the same documents.
    const platform::Clock* clock = nullptr;
};

// Every document of the demo: the books ("orvessa/livroN"), their lessons, and the settings
// document. Each write replaces its document as a whole.
std::vector<platform::docs::DocumentWrite> catalogue_documents(const CatalogueOptions& options);

} // namespace orv::tools::demo
