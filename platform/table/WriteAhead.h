#pragma once

#include <functional>

namespace zam {

// The write-ahead rule of a run that keeps a change journal: the description
// of a change is durable before the change can reach the disk. A store calls
// writeAheadBarrier() before it issues the writes (or the commit) of what was
// posted to it since its last call; the log set here makes everything it was
// given so far durable first. An empty log (the default) does nothing.
void setWriteAheadLog(std::function<void()> makeDurable);
void writeAheadBarrier();

} // namespace zam
