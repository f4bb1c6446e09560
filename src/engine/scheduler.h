#pragma once

#include "engine/routine.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orv::engine {

class Behaviour;

// Owns every suspended routine of the engine and resumes each one when its wait is over. The
// engine calls run_due() in step 5 and run_end_of_frame() in step 7 of every frame; async waits
// are resumed from the main-thread queue when their result is resolved (step 2).
class Scheduler {
public:
    // `frame` and `time` point at the engine's frame counter and engine time.
    Scheduler(const std::uint64_t& frame, const double& time) : m_frame(frame), m_time(time) {}
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Takes over a routine that has run up to its first wait. A routine that already finished is
    // dropped, its exception (if it threw) logged under its owner.
    void adopt(Routine routine, const Behaviour* owner);

    // Destroys every routine of `owner` wherever it is suspended.
    void kill_owned_by(const Behaviour* owner);

    void run_due();
    void run_end_of_frame();

    std::size_t live_count() const;
    std::size_t live_count(const Behaviour* owner) const;

private:
    struct Slot {
        Routine::Handle handle;
        const Behaviour* owner = nullptr;
        std::uint64_t frame = 0; // frame in which the current wait began
        double due = 0;          // engine time at which a timed wait ends
        bool dead = false;
    };

    void arm(Slot& slot);
    void resume(Slot& slot);
    void compact();

    const std::uint64_t& m_frame;
    const double& m_time;
    std::vector<std::unique_ptr<Slot>> m_slots;
    int m_depth = 0; // nesting of resumes; slots are removed only when nothing is iterating
};

} // namespace orv::engine
