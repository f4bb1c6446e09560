#include "platform/images/jpeg.h"

#include <turbojpeg.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace orv::platform {

namespace {

// Owns one TurboJPEG handle; every call on a handle goes through its owner.
class TjHandle {
public:
    enum class Role { Decompress, Compress };

    explicit TjHandle(Role role) : m_handle(role == Role::Decompress ? tjInitDecompress() : tjInitCompress()) {}
    ~TjHandle()
    {
        if (m_handle != nullptr)
            tjDestroy(m_handle);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;

    tjhandle get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // The handle's last error, or the library's when the handle could not be made.
    std::string error_text() const { return tjGetErrorStr2(m_handle); }

private:
    tjhandle m_handle;
};

// Decoding runs on several threads (covers load side by side); a handle per thread avoids both
// locking and a fresh handle per picture. A handle that failed on a corrupt picture is dropped:
// it can carry the failed stream's state into the next header read (which then reports 0x0).
std::unique_ptr<TjHandle>& thread_decoder()
{
    thread_local std::unique_ptr<TjHandle> handle;
    return handle;
}

TjHandle& decoder()
{
    auto& handle = thread_decoder();
    if (!handle)
        handle = std::make_unique<TjHandle>(TjHandle::Role::Decompress);
    return *handle;
}

Result<engine::Texture> decode_with(TjHandle& handle, std::span<const std::uint8_t> bytes);

struct TjBufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

} // namespace

Result<engine::Texture> decode_jpeg(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return make_error("no picture data (empty)");
    TjHandle& handle = decoder();
    if (!handle) {
        std::string text = "the JPEG decoder could not be started: " + handle.error_text();
        thread_decoder().reset();
        return make_error(std::move(text));
    }
    auto decoded = decode_with(handle, bytes);
    if (!decoded)
        thread_decoder().reset();
    return decoded;
}

namespace {

Result<engine::Texture> decode_with(TjHandle& handle, std::span<const std::uint8_t> bytes)
{
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colourspace) != 0)
        return make_error("not a JPEG picture: " + handle.error_text());
    if (width <= 0 || height <= 0 || width > max_picture_side || height > max_picture_side)
        return make_error("JPEG picture of " + std::to_string(width) + "x" + std::to_string(height) +
                          " pixels is larger than allowed");

    engine::Texture texture;
    texture.width = width;
    texture.height = height;
    texture.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // Warnings (such as a premature end of data) stop the decode too: a picture patched with
    // grey must not pass for a complete one.
    if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), texture.rgba.data(), width,
                      width * 4, height, TJPF_RGBA, TJFLAG_STOPONWARNING) != 0)
        return make_error("corrupt or truncated JPEG picture: " + handle.error_text());
    return texture;
}

} // namespace

Result<engine::TexturePtr> load_jpeg_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return make_error("cannot read picture file " + path.string() + ": " + std::strerror(errno));
    const auto size = in.tellg();
    if (size < 0)
        return make_error("cannot read picture file " + path.string());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return make_error("cannot read picture file " + path.string());
    if (bytes.empty())
        return make_error("picture file " + path.string() + " is empty");

    auto texture = decode_jpeg(bytes);
    if (!texture)
        return std::move(texture).take_error().within("picture file " + path.string() + ": ");
    return engine::TexturePtr(std::make_shared<const engine::Texture>(std::move(texture).value()));
}

Result<std::vector<std::uint8_t>> encode_jpeg(const engine::Texture& texture, int quality)
{
    if (quality < 1 || quality > 100)
        return make_error("JPEG quality " + std::to_string(quality) + " is outside 1 to 100");
    if (texture.width <= 0 || texture.height <= 0 ||
        texture.rgba.size() != static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height) * 4)
        return make_error("texture of " + std::to_string(texture.width) + "x" + std::to_string(texture.height) +
                          " pixels has " + std::to_string(texture.rgba.size()) + " bytes of RGBA data");

    TjHandle handle(TjHandle::Role::Compress);
    if (!handle)
        return make_error("the JPEG encoder could not be started: " + handle.error_text());
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle.get(), texture.rgba.data(), texture.width, texture.width * 4, texture.height,
                               TJPF_RGBA, &raw, &size, TJSAMP_420, quality, 0);
    const std::unique_ptr<unsigned char, TjBufferDeleter> buffer(raw);
    if (rc != 0)
        return make_error("JPEG encoding failed: " + handle.error_text());
    return std::vector<std::uint8_t>(buffer.get(), buffer.get() + size);
}

} // namespace orv::platform
