/*
 * Asks the kernel for this process's number and, with signal 0, whether another exists.
 */
#include "platform/files/Process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zam {

int CurrentProcessId() {
    return static_cast<int>(::getpid());
}

bool ProcessExists(int pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

} // namespace zam
