#pragma once

#include <filesystem>
#include <string_view>

namespace orv::tools {

// Removes what killed copies and uploads left in a folder the tool is about to work in (see
// platform::remove_stale_partials), before anything else is done there. Temporary files that a
// running app or another run of the tool still writes stay. Nothing here stops the command: a
// sweep that cannot finish prints a warning on stderr.
void sweep_folder(const std::filesystem::path& folder);

// The same for the storage location of --storage or the config, when it is a local bucket folder
// ("dir:PATH"); other locations are left alone.
void sweep_local_bucket(std::string_view storage_location);

} // namespace orv::tools
