/*
 * Turns a folder, or the path inside a bucket location, into one sweep whose problems become
 * stderr warnings, so callers get no status back.
 */
#include "tools/bucket_sweep.h"

#include "platform/files/partial_file.h"

#include <cstdio>
#include <string>

namespace orv::tools {

void sweep_folder(const std::filesystem::path& folder)
{
    auto swept = platform::remove_stale_partials(folder);
    if (!swept) {
        std::fprintf(stderr, "warning: %s\n", swept.error().c_str());
        return;
    }
    // A sweep that succeeds overall can still carry failures.
    for (const auto& failure : swept->failures)
        std::fprintf(stderr, "warning: %s\n", failure.c_str());
}

void sweep_local_bucket(std::string_view storage_location)
{
    constexpr std::string_view folder_form = "dir:";
    // "dir:/srv/b" sweeps "/srv/b"; the size test keeps a bare "dir:" from sweeping an empty path.
    if (storage_location.starts_with(folder_form) && storage_location.size() > folder_form.size())
        sweep_folder(std::string(storage_location.substr(folder_form.size())));
}

} // namespace orv::tools
