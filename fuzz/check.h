#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// What the fuzz targets share: the input as text, and a property check that stops the run the
// way a crash does, so libFuzzer keeps the input that broke it.
namespace orv::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void property_broken(const char* what, std::string_view detail)
{
    std::fprintf(stderr, "property broken: %s\n  %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool holds, const char* what, std::string_view detail = {})
{
    if (!holds)
        property_broken(what, detail);
}

} // namespace orv::fuzz
