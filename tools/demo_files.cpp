#include "tools/demo_files.h"

#include "platform/http/partial_file.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace orv::tools::demo {

Result<std::string> read_whole_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return make_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return make_error("cannot read " + path.string());
    return bytes.str();
}

std::filesystem::path temporary_beside(const std::filesystem::path& path)
{
    // Hidden, so that a content server running on the same folder never hands it out.
    return path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
}

namespace {

bool same_bytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) != bytes.size() || ec)
        return false;
    auto existing = read_whole_file(path);
    return existing && *existing == bytes;
}

} // namespace

Result<bool> install_if_different(const std::filesystem::path& temporary, const std::filesystem::path& path)
{
    std::error_code ec;
    auto fresh = read_whole_file(temporary);
    if (!fresh) {
        std::filesystem::remove(temporary, ec);
        return std::move(fresh).take_error();
    }
    if (same_bytes(path, *fresh)) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return make_error("cannot write " + path.string() + ": " + ec.message());
    }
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
