#pragma once

#include "engine/result.h"

#include <filesystem>
#include <string>
#include <string_view>

// File writes for the demo that leave an unchanged file alone, so running the demo again does not
// touch the times the app and its caches compare, and that never leave a half-written file.
namespace orv::tools::demo {

// The whole file, or an error naming it.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Puts `bytes` at `path` unless the file already holds exactly them. The bytes go to a temporary
// file beside `path` first (a PartialFile, which a later sweep removes should the tool be killed)
// and are renamed onto it; the answer tells whether the file changed.
Result<bool> write_if_different(const std::filesystem::path& path, std::string_view bytes);

// Moves the finished file `temporary` onto `path` unless `path` already has the same bytes, in
// which case `temporary` is removed. On failure `temporary` is removed and `path` left as it was.
Result<bool> install_if_different(const std::filesystem::path& temporary, const std::filesystem::path& path);

// A name for a temporary file beside `path`, unique to this process and hidden (it starts with a
// dot), for writers that open the file themselves.
std::filesystem::path temporary_beside(const std::filesystem::path& path);

} // namespace orv::tools::demo
