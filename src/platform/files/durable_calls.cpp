/*
 * Keeps one atomic pointer to the table of calls in use, starting at the real ones.
 */
#include "platform/files/durable_calls.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace orv::platform {

namespace {

constexpr DurableCalls real_calls{&::fsync, &std::rename};

std::atomic<const DurableCalls*> in_force{&real_calls};

} // namespace

const DurableCalls& durable_calls() { return *in_force.load(std::memory_order_acquire); }

ScopedDurableCalls::ScopedDurableCalls(const DurableCalls& calls) : m_calls(calls)
{
    // Points at the member copy, so the caller's table need not outlive this object.
    in_force.store(&m_calls, std::memory_order_release);
}

ScopedDurableCalls::~ScopedDurableCalls() { in_force.store(&real_calls, std::memory_order_release); }

} // namespace orv::platform
