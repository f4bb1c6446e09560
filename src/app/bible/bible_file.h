#pragma once

// How the app opens and reads the Bible database, a file it downloads or finds in its data folder
// and therefore never trusts: the screens' connections and the check of a file share these, so a
// file the check accepts is one the screens can read within the same bounds.

#include "engine/result.h"
#include "platform/sqlite/database.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace Kestrum {

// The work one statement on the Bible database may take. With the index a download is given, a
// chapter list takes about two thousand steps and a chapter's verses a few hundred; without it
// (a full-size file placed by hand, before its index is added) every lookup reads the whole verse
// table, about a hundred thousand steps. Anything far beyond is a file built to hold a frame.
inline constexpr std::uint64_t bible_steps_per_statement = 250'000;
// No text of the Bible is near this long (a verse is a few hundred bytes).
inline constexpr std::int64_t bible_value_bytes = 1 << 20;
// A full Bible with its index takes about 6 MB; a file far bigger is refused before it is read.
inline constexpr std::uintmax_t bible_file_bytes = 64u << 20;

// Opens `file` for the Bible's statements: distrusted (no views, no triggers, no untrusted
// functions, values of at most bible_value_bytes) and with every statement bounded to
// bible_steps_per_statement. ReadOnly for the screens; the check opens it ReadWrite to add the
// index. Fails as Database::open does.
orv::Result<orv::platform::sqlite::Database> open_bible_file(const std::filesystem::path& file,
                                                             orv::platform::sqlite::OpenMode mode,
                                                             std::string label);

// The statements the screens run, built in this one place for the screens and the check.
inline constexpr const char* books_statement = "SELECT name FROM book";
std::string chapters_statement(int book_id);
std::string verses_statement(int book_id, int chapter);

} // namespace Kestrum
