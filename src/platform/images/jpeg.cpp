#include "platform/images/jpeg.h"

#include <turbojpeg.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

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

// What the caller asked the picture to cover; no area means the picture's own size.
struct Wanted {
    int width = 0;
    int height = 0;
};

Result<engine::Texture> decode_with(TjHandle& handle, std::span<const std::uint8_t> bytes, Wanted wanted);

struct TjBufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

} // namespace

Result<engine::Texture> decode_jpeg(std::span<const std::uint8_t> bytes) { return decode_jpeg(bytes, 0, 0); }

Result<engine::Texture> decode_jpeg(std::span<const std::uint8_t> bytes, int width, int height)
{
    if (bytes.empty())
        return make_error("no picture data (empty)");
    TjHandle& handle = decoder();
    if (!handle) {
        std::string text = "the JPEG decoder could not be started: " + handle.error_text();
        thread_decoder().reset();
        return make_error(std::move(text));
    }
    auto decoded = decode_with(handle, bytes, Wanted{width, height});
    if (!decoded)
        thread_decoder().reset();
    return decoded;
}

namespace {

// The size to decode a `width` x `height` picture at so that it still covers `wanted`. Only the
// halving reductions are considered: the decoder does those with small inverse transforms of their
// own, while its in-between scales (3/8, 5/8, 3/4, 7/8) go through generic ones and cost about as
// much as the next halving above them, or more than the whole picture.
std::pair<int, int> covering_size(int width, int height, Wanted wanted)
{
    std::pair<int, int> best{width, height};
    if (wanted.width <= 0 || wanted.height <= 0)
        return best;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    if (factors == nullptr)
        return best;
    int best_denominator = 1;
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor factor = factors[i];
        if (factor.num != 1 || factor.denom <= best_denominator)
            continue;
        const int scaled_width = TJSCALED(width, factor);
        const int scaled_height = TJSCALED(height, factor);
        if (scaled_width >= wanted.width && scaled_height >= wanted.height) {
            best = {scaled_width, scaled_height};
            best_denominator = factor.denom;
        }
    }
    return best;
}

Result<engine::Texture> decode_with(TjHandle& handle, std::span<const std::uint8_t> bytes, Wanted wanted)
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
    std::tie(texture.width, texture.height) = covering_size(width, height, wanted);
    texture.rgba.resize(static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height) * 4);
    // Warnings (such as a premature end of data) stop the decode too: a picture patched with
    // grey must not pass for a complete one. Asked for exactly a scaled size, the decoder uses
    // that scale.
    if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), texture.rgba.data(),
                      texture.width, texture.width * 4, texture.height, TJPF_RGBA, TJFLAG_STOPONWARNING) != 0)
        return make_error("corrupt or truncated JPEG picture: " + handle.error_text());
    return texture;
}

} // namespace

Result<engine::TexturePtr> load_jpeg_file(const std::filesystem::path& path) { return load_jpeg_file(path, 0, 0); }

Result<engine::TexturePtr> load_jpeg_file(const std::filesystem::path& path, int width, int height)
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

    auto texture = decode_jpeg(bytes, width, height);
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
