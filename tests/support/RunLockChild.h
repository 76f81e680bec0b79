#pragma once

#include <cstdint>
#include <filesystem>

namespace zam::test {

// A child process that takes the lock and then either holds it until told
// to go, or dies without releasing it (as a killed run does). On POSIX
// systems a fork; on Windows the test program itself, started again, whose
// start-up takes the child's part.
class LockingChild {
public:
    LockingChild(const std::filesystem::path& dir, bool dieHolding);
    ~LockingChild();
    LockingChild(const LockingChild&) = delete;
    LockingChild& operator=(const LockingChild&) = delete;

    bool Acquired() const { return m_acquired; }
    std::uint64_t Pid() const { return m_pid; }

private:
    void Wait();

    std::uint64_t m_pid = 0;
    std::intptr_t m_process = -1; // Windows: the process handle
    std::intptr_t m_go = -1;      // closed: the child releases and ends
    bool m_waited = false;
    bool m_acquired = false;
};

} // namespace zam::test
