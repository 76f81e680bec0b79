#pragma once

#include "platform/files/Os.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>

#include <csignal>
#endif

namespace zam::test {

// A process that os::killThisProcess ended, as GoogleTest's death tests see
// it: they run their statement in a child, forked or (on Windows) the test
// program started anew on that one test.
inline bool KilledAtOnce(int status) {
#ifdef _WIN32
    return static_cast<unsigned>(status) == os::KilledExitCode;
#else
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
#endif
}

} // namespace zam::test
