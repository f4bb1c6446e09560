#pragma once

// When the kill tests kill their writers: how many rounds (ORVESSA_KILL_ROUNDS, 50 by default)
// and at which random moments, from a seed that is printed so that ORVESSA_KILL_SEED can replay a
// run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace orv::test::kill {

inline int rounds()
{
    const char* text = std::getenv("ORVESSA_KILL_ROUNDS");
    return text ? std::atoi(text) : 50;
}

inline std::mt19937_64& random_moments()
{
    static std::mt19937_64 generator = [] {
        const char* text = std::getenv("ORVESSA_KILL_SEED");
        const std::uint64_t seed = text ? std::strtoull(text, nullptr, 10) : std::random_device{}();
        std::printf("kill moments from ORVESSA_KILL_SEED=%llu\n", static_cast<unsigned long long>(seed));
        return std::mt19937_64(seed);
    }();
    return generator;
}

inline std::uint64_t random_below(std::uint64_t bound)
{
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random_moments());
}

} // namespace orv::test::kill
