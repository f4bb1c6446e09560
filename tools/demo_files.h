#pragma once

#include "engine/result.h"
#include "platform/files/partial_file.h"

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

// Renames the finished temporary of `staged` onto `path` unless `path` already has the same bytes,
// in which case the temporary is removed. On failure `path` is left as it was. For writers that
// fill the temporary themselves (through staged.temp_path()).
Result<bool> install_if_different(platform::PartialFile staged, const std::filesystem::path& path);

} // namespace orv::tools::demo
