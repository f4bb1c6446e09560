#pragma once

namespace orv::platform {

// The system calls by which a commit makes a file durable, gathered in one table so that a test
// can watch their order or make one of them fail. The real calls serve unless a test replaces
// them; nothing else does.
struct DurableCalls {
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};

// Any thread: the table in force.
const DurableCalls& durable_calls();

// For tests: replaces the table while it lives, and puts the real calls back when it goes. Not
// to be nested; commits of other threads in the meantime go through the replacement too.
class ScopedDurableCalls {
public:
    explicit ScopedDurableCalls(const DurableCalls& calls);
    ~ScopedDurableCalls();
    ScopedDurableCalls(const ScopedDurableCalls&) = delete;
    ScopedDurableCalls& operator=(const ScopedDurableCalls&) = delete;

private:
    DurableCalls m_calls;
};

} // namespace orv::platform
