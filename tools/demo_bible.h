#pragma once

#include "engine/result.h"

#include <filesystem>

// The demo Bible database: the 66 books with their Portuguese names and every chapter, each
// chapter holding a few placeholder verses (the first chapters of each book a few more), in the
// tables the Bible reader reads: book(name) in book-id order, verse(book_id, chapter, text) in
// verse order.
namespace orv::tools::demo {

inline constexpr int bible_book_count = 66;

// Writes the database to `path` through a temporary file beside it. When a file with the same
// bytes is already there it is left untouched (its time too) and the answer is false; otherwise
// the new file replaces it in one rename and the answer is true. A failure leaves `path` as it was
// and names the file and the problem.
Result<bool> write_demo_bible(const std::filesystem::path& path);

} // namespace orv::tools::demo
