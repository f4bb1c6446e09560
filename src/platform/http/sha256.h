#pragma once

#include "engine/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::platform {

// SHA-256, for the payload hashes of signed requests (x-amz-content-sha256) and for telling
// whether a stored object already holds a file's bytes.
class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // The digest of everything given so far, as 64 lowercase hexadecimal digits. The hash is
    // spent afterwards.
    std::string hex_digest();

private:
    void block(const unsigned char* data);

    std::array<std::uint32_t, 8> m_state;
    std::array<unsigned char, 64> m_buffer{};
    std::size_t m_buffered = 0;
    std::uint64_t m_length = 0;
};

std::string sha256_hex(std::string_view bytes);

// Any thread, blocking: the hash of a file's bytes; the error names the file and the reason.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

} // namespace orv::platform
