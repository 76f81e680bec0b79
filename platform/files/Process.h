#pragma once

namespace zam {

// The number the operating system knows this process by.
int CurrentProcessId();

// Whether a process with this number runs on this machine (a process of
// another user counts; one that ended and was reaped does not).
bool ProcessExists(int pid);

} // namespace zam
