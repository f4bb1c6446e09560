#pragma once

#include "engine/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orv::platform {

// Any thread, blocking: the whole of the regular file `path`, or nothing when there is no such
// file. A file that exists but cannot be read (no permission, a folder in its place, a read
// error) is an error whose text is the system's reason, for the caller to put beside the name.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

} // namespace orv::platform
