#pragma once

namespace zam {

// The crash test's seam for systems where no preloaded library can count a
// program's system calls (Windows). With ZAM_WRITE_KILL_AT=N in the
// environment the process ends at once, as a kill would, just before the Nth
// call through the file layer that changes a file (a write, truncation,
// rename or removal); with ZAM_WRITE_LOG=FILE each such call is listed there,
// one line each ("write PATH"). Neither set: nothing happens.
void InstallWriteKillSeam();

} // namespace zam
