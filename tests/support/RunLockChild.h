#pragma once

#include "platform/installation/RunLock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace zam::test {

// A child process that takes the lock and then either holds it until told
// to go, or dies without releasing it (as a killed run does).
class LockingChild {
public:
    LockingChild(const std::filesystem::path& dir, bool dieHolding) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(go[1]);
            RunLock lock(dir);
            const char outcome = lock.Acquire() == RunLock::Outcome::Acquired ? 'A' : 'X';
            if (write(ready[1], &outcome, 1) != 1 || dieHolding)
                _exit(0); // the kernel drops the lock; the file stays
            char c;
            (void)!read(go[0], &c, 1);
            lock.Release();
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        m_go = go[1];
        char outcome = 0;
        m_acquired = read(ready[0], &outcome, 1) == 1 && outcome == 'A';
        close(ready[0]);
        if (dieHolding)
            Wait();
    }
    ~LockingChild() {
        close(m_go);
        Wait();
    }
    bool Acquired() const { return m_acquired; }
    pid_t Pid() const { return m_pid; }

private:
    void Wait() {
        if (m_pid > 0 && !m_waited)
            waitpid(m_pid, nullptr, 0);
        m_waited = true;
    }
    pid_t m_pid = -1;
    bool m_waited = false;
    int m_go = -1;
    bool m_acquired = false;
};

} // namespace zam::test
