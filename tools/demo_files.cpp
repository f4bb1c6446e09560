/*
 * Reads whole files and replaces a file only when its bytes would change. Both writers ask
 * same_bytes() first and otherwise commit a PartialFile, so true means the file was replaced.
 */
#include "tools/demo_files.h"

#include "platform/files/partial_file.h"
#include "platform/files/read_file.h"


namespace orv::tools::demo {

Result<std::string> read_whole_file(const std::filesystem::path& path)
{
    auto text = platform::read_file_if_present(path);
    if (!text || !*text)
        return make_error("cannot read " + path.string() + (text ? std::string() : ": " + text.error()));
    return std::move(**text);
}

namespace {

bool same_bytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::error_code ec;
    // The size test settles most differences without reading the file. A failed size query sets
    // `ec` and counts as different.
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) != bytes.size() || ec)
        return false;
    auto existing = read_whole_file(path);
    return existing && *existing == bytes;
}

} // namespace

Result<bool> install_if_different(platform::PartialFile staged, const std::filesystem::path& path)
{
    TRY_ASSIGN(fresh, read_whole_file(staged.temp_path()));
    if (same_bytes(path, fresh))
        return false; // the temporary goes with `staged`
    // commit() is not given `path`, so `staged` must have been created for that same path.
    TRY(staged.commit());
    return true;
}

Result<bool> write_if_different(const std::filesystem::path& path, std::string_view bytes)
{
    if (same_bytes(path, bytes))
        return false;
    TRY_ASSIGN(file, platform::PartialFile::create(path));
    TRY(file.write(bytes.data(), bytes.size()));
    TRY(file.commit());
    return true;
}

} // namespace orv::tools::demo
