#include "platform/storage/local_bucket.h"

#include "engine/unique_fd.h"
#include "platform/files/partial_file.h"
#include "platform/storage/storage_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace orv::platform {

namespace {

constexpr std::string_view sidecar_folder = ".meta";

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string system_reason() { return std::strerror(errno); }

// Copies `total` bytes from `in` to the file being written, in chunks, in the kernel where the
// file systems allow it (copy_file_range) and through a buffer otherwise; the disk starts on each
// chunk while the next one is copied.
Status copy_descriptors(int in, PartialFile& file, std::uint64_t total, const std::filesystem::path& source,
                        const std::function<bool(std::uint64_t, std::uint64_t)>& progress)
{
    const int out = file.fd();
    std::uint64_t copied = 0;
    bool in_kernel = true;
    std::vector<char> buffer;
    while (copied < total) {
        std::size_t want = static_cast<std::size_t>(std::min(LocalBucket::chunk_size, total - copied));
        ssize_t n = -1;
        if (in_kernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n < 0 && copied == 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                in_kernel = false;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return make_error("could not copy " + source.string() + ": " + system_reason());
        } else {
            buffer.resize(LocalBucket::chunk_size);
            n = ::read(in, buffer.data(), want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return make_error("could not read " + source.string() + ": " + system_reason());
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    return make_error("could not write a copy of " + source.string() + ": " + system_reason());
                done += w;
            }
        }
        if (n == 0)
            return make_error(source.string() + " shrank while it was being copied");
        copied += static_cast<std::uint64_t>(n);
        file.start_writeback(copied);
        if (progress && !progress(copied, total))
            return make_error("copy of " + source.string() + " cancelled");
    }
    return {};
}

struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens a regular file for reading and reports its size; a missing file is a not-found error.
Result<OpenedFile> open_regular(const std::filesystem::path& file, std::string_view what)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return not_found(std::string(what) + " not found: " + file.string());
        return make_error("could not open " + file.string() + ": " + system_reason());
    }
    UniqueFd owned(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return not_found(std::string(what) + " not found: " + file.string() + " is not a file");
    return OpenedFile{std::move(owned), static_cast<std::uint64_t>(info.st_size)};
}

// Whether any segment of a valid object path has the name of a PartialFile temporary.
bool names_a_temporary(std::string_view object_path)
{
    std::size_t start = 0;
    while (start <= object_path.size()) {
        std::size_t end = object_path.find('/', start);
        if (end == std::string_view::npos)
            end = object_path.size();
        if (is_partial_file_name(object_path.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

Result<std::filesystem::path> LocalBucket::object_file(std::string_view object_path) const
{
    TRY(validate_object_path(object_path));
    if (object_path == sidecar_folder ||
        object_path.substr(0, sidecar_folder.size() + 1) == std::string(sidecar_folder) + "/")
        return make_error("object path " + quoted(object_path) + " is reserved for the bucket's metadata");
    // Such a name would be taken for an abandoned upload and swept away.
    if (names_a_temporary(object_path))
        return make_error("object path " + quoted(object_path) + " has the form of a temporary file name");
    return m_root / std::filesystem::path(std::string(object_path));
}

std::filesystem::path LocalBucket::sidecar_file(std::string_view object_path) const
{
    return m_root / std::string(sidecar_folder) / std::filesystem::path(std::string(object_path) + ".json");
}

Result<ObjectMetadata> LocalBucket::stat(std::string_view object_path) const
{
    TRY_ASSIGN(file, object_file(object_path));
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return not_found("object " + quoted(object_path) + " not found in bucket folder " + m_root.string());

    ObjectMetadata meta{std::string(object_path),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000,
                        static_cast<std::uint64_t>(info.st_size)};

    std::filesystem::path sidecar = sidecar_file(object_path);
    std::ifstream in(sidecar, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (std::filesystem::exists(sidecar, ec))
            return make_error("could not read metadata file " + sidecar.string());
        return meta;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("updated") || !doc["updated"].is_string() ||
        !doc.contains("size") || !doc["size"].is_number_unsigned())
        return make_error("malformed metadata file " + sidecar.string() +
                          ": expected {\"updated\": RFC 3339 text, \"size\": bytes}");
    auto updated = parse_rfc3339_ms(doc["updated"].get<std::string>());
    if (!updated)
        return std::move(updated).take_error().within("malformed metadata file " + sidecar.string() + ": ");
    // A size that disagrees with the file means the object was replaced without put(); the
    // sidecar then describes an older version and the file's own time is the better answer.
    if (doc["size"].get<std::uint64_t>() == meta.size)
        meta.updated_ms = *updated;
    return meta;
}

Result<std::vector<std::string>> LocalBucket::list() const
{
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::error_code ec;
    if (!fs::exists(m_root, ec))
        return paths;
    fs::recursive_directory_iterator walk(m_root, fs::directory_options::none, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        const fs::directory_entry& entry = *walk;
        const std::string path = entry.path().lexically_relative(m_root).generic_string();
        if (walk.depth() == 0 && path == sidecar_folder) {
            walk.disable_recursion_pending();
            continue;
        }
        std::error_code type_ec;
        if (entry.is_symlink(type_ec) || !entry.is_regular_file(type_ec))
            continue;
        // What object_file() refuses is no object: a temporary or a name no path may have.
        if (object_file(path))
            paths.push_back(path);
    }
    if (ec)
        return make_error("could not list bucket folder " + m_root.string() + ": " + ec.message());
    std::sort(paths.begin(), paths.end());
    return paths;
}

Status LocalBucket::copy_to(std::string_view object_path, const std::filesystem::path& target,
                            const std::function<bool(std::uint64_t, std::uint64_t)>& progress,
                            const DownloadCheck& check) const
{
    TRY_ASSIGN(file, object_file(object_path));
    TRY_ASSIGN(in, open_regular(file, "object " + quoted(object_path)));
    TRY_ASSIGN(staged, PartialFile::create(target));
    TRY(staged.reserve(in.size));
    TRY(copy_descriptors(in.fd.get(), staged, in.size, file, progress));
    if (in.size == 0 && progress && !progress(0, 0))
        return make_error("copy of " + file.string() + " cancelled");
    if (check)
        TRY(check(staged.temp_path()));
    return staged.commit();
}

Status LocalBucket::put(std::string_view object_path, const std::filesystem::path& source,
                        std::int64_t updated_ms) const
{
    // A time no text can name is refused before anything is written.
    TRY_ASSIGN(updated_text, format_rfc3339_ms(updated_ms));
    TRY_ASSIGN(file, object_file(object_path));
    TRY_ASSIGN(in, open_regular(source, "source file"));
    TRY_ASSIGN(object, PartialFile::create(file));
    TRY(object.reserve(in.size));
    TRY(copy_descriptors(in.fd.get(), object, in.size, source, {}));

    nlohmann::json sidecar_doc = {{"updated", updated_text}, {"size", in.size}};
    std::string sidecar_text = sidecar_doc.dump() + "\n";
    TRY_ASSIGN(sidecar, PartialFile::create(sidecar_file(object_path)));
    TRY(sidecar.write(sidecar_text.data(), sidecar_text.size()));

    // The object goes first, and is on the disk, name and all, before the sidecar is renamed in:
    // a reader between the two renames, or a machine that lost power there, sees the new bytes
    // with the old time, which at worst costs one extra download later, never a sidecar vouching
    // for bytes that are not there. A commit of the object that fails writes no sidecar.
    TRY(object.commit());
    return sidecar.commit();
}

} // namespace orv::platform
