/*
 * Keeps suspended coroutines in heap slots and carries each one from wait to wait. adopt takes
 * over the handle and arm records what the wait needs; the two per-frame passes or an async wake
 * then lead to resume, which arms the slot again or destroys the finished coroutine. Resuming can
 * reenter the scheduler, so m_depth counts the nesting, ended or killed slots are merely marked
 * dead, and compact frees them once the depth is back at zero.
 */
#include "engine/scheduler.h"

#include "engine/behaviour.h"
#include "engine/catch_point.h"

#include <algorithm>

namespace orv::engine {

namespace {
// Engine time accumulates frame durations; a wait of 1 s at 60 Hz must not miss its frame by a
// rounding error.
constexpr double time_epsilon = 1e-9;

// A routine whose body threw has ended; its exception goes to the catch point under its owner.
void report_failure(Routine::Handle h, const Behaviour* owner)
{
    // Taking the exception out of the promise means a second call for the same routine reports
    // nothing.
    std::exception_ptr failure = std::exchange(h.promise().failure, nullptr);
    if (!failure)
        return;
    const Culprit culprit = owner ? owner->culprit("routine") : Culprit{{}, {}, "routine"};
    (void)contain(culprit, [&] { std::rethrow_exception(failure); });
}

} // namespace

Routine::~Routine() { reset(); }

void Routine::reset()
{
    if (m_handle) {
        if (m_handle.done())
            report_failure(m_handle, nullptr);
        m_handle.destroy();
    }
    m_handle = {};
}

Scheduler::~Scheduler()
{
    for (auto& slot : m_slots)
        if (!slot->dead && slot->handle)
            slot->handle.destroy();
}

void Scheduler::adopt(Routine routine, const Behaviour* owner)
{
    Routine::Handle h = routine.release();
    if (!h)
        return;
    if (h.done()) {
        report_failure(h, owner);
        h.destroy();
        return;
    }
    auto slot = std::make_unique<Slot>();
    slot->handle = h;
    slot->owner = owner;
    // The reference survives the move because the slot sits on the heap. arm may run the routine
    // to its end and free the slot, so ref is not used after it.
    Slot& ref = *slot;
    m_slots.push_back(std::move(slot));
    arm(ref);
}

void Scheduler::arm(Slot& slot)
{
    auto& p = slot.handle.promise();
    // A next-frame wait begun in frame 10 is skipped by run_due while m_frame is still 10 and
    // resumes in frame 11.
    slot.frame = m_frame;
    slot.due = m_time + p.seconds;
    if (p.until == Until::Async) {
        p.wake = [this, &slot] { resume(slot); };
        // The result came before there was a wake to call, so the routine goes on at once.
        if (std::exchange(p.woken_early, false))
            resume(slot);
    } else {
        p.wake = nullptr;
    }
}

void Scheduler::resume(Slot& slot)
{
    if (slot.dead || !slot.handle || slot.handle.done())
        return;
    auto& p = slot.handle.promise();
    p.suspended = false;
    p.wake = nullptr;
    ++m_depth;
    slot.handle.resume();
    --m_depth;
    if (slot.dead)
        return;
    if (slot.handle.done()) {
        report_failure(slot.handle, slot.owner);
        slot.handle.destroy();
        slot.handle = {};
        slot.dead = true;
    } else {
        arm(slot);
    }
    if (m_depth == 0)
        compact();
}

void Scheduler::run_due()
{
    ++m_depth;
    // Routines adopted during the pass lie beyond n and wait for a later one; indexing stays valid
    // when push_back reallocates.
    const std::size_t n = m_slots.size();
    for (std::size_t i = 0; i < n; ++i) {
        Slot& slot = *m_slots[i];
        if (slot.dead || !slot.handle.promise().suspended || slot.frame >= m_frame)
            continue;
        Until until = slot.handle.promise().until;
        if (until == Until::NextFrame || (until == Until::Seconds && m_time + time_epsilon >= slot.due))
            resume(slot);
    }
    --m_depth;
    compact();
}

void Scheduler::run_end_of_frame()
{
    ++m_depth;
    // One pass over the routines that were waiting when the step began: a routine that waits for
    // the end of the frame again from here resumes at the end of the next frame.
    const std::size_t n = m_slots.size();
    std::vector<Slot*> waiting;
    waiting.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Slot& slot = *m_slots[i];
        if (!slot.dead && slot.handle.promise().suspended && slot.handle.promise().until == Until::EndOfFrame)
            waiting.push_back(&slot);
    }
    // The pointers stay valid because the raised depth holds compact back, and resume skips a slot
    // that an earlier routine killed.
    for (Slot* slot : waiting)
        resume(*slot);
    --m_depth;
    compact();
}

void Scheduler::kill_owned_by(const Behaviour* owner)
{
    for (auto& slot : m_slots) {
        if (slot->owner == owner && !slot->dead) {
            slot->dead = true;
            if (slot->handle) {
                slot->handle.destroy();
                slot->handle = {};
            }
        }
    }
    if (m_depth == 0)
        compact();
}

void Scheduler::compact()
{
    if (m_depth != 0)
        return;
    std::erase_if(m_slots, [](const std::unique_ptr<Slot>& s) { return s->dead; });
}

std::size_t Scheduler::live_count() const
{
    return static_cast<std::size_t>(
        std::count_if(m_slots.begin(), m_slots.end(), [](const auto& s) { return !s->dead; }));
}

std::size_t Scheduler::live_count(const Behaviour* owner) const
{
    return static_cast<std::size_t>(std::count_if(
        m_slots.begin(), m_slots.end(), [owner](const auto& s) { return !s->dead && s->owner == owner; }));
}

} // namespace orv::engine
