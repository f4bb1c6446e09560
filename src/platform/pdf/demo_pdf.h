#pragma once

#include "engine/result.h"

#include <filesystem>
#include <string_view>

namespace orv::platform {

// Writes a small valid PDF of `pages` A4 pages (1 to 1000); each page shows `title` (UTF-8; what
// the standard PDF fonts cannot show becomes '?') and its page number. Used for the demo
// content. The file is written beside `path` and renamed into place when complete, so a failure
// leaves an earlier file at `path` as it was; the error names the path.
Status write_demo_pdf(const std::filesystem::path& path, std::string_view title, int pages);

} // namespace orv::platform
