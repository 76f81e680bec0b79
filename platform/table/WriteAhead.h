#pragma once

#include <cstdint>
#include <functional>

namespace zam {

// The write-ahead rule of a run that keeps a change journal: the description
// of a change is durable before the change can reach the disk. A store calls
// writeAheadBarrier() before it issues the writes (or the commit) of what was
// posted to it since its last call; the log set here makes everything it was
// given so far durable first. An empty log (the default) does nothing.
//
// A store that can go on meanwhile asks ahead instead: writeAheadAsk() hands
// what the log was given so far to be made durable, without waiting, and
// returns a number that writeAheadDone() then looks up without waiting (it
// throws what the log failed with). A log without `ask` and `done` is made
// durable at the ask.
struct WriteAheadLog {
    std::function<void()> makeDurable;
    std::function<std::uint64_t()> ask;
    std::function<bool(std::uint64_t)> done;
};
void setWriteAheadLog(WriteAheadLog log);
void writeAheadBarrier();
std::uint64_t writeAheadAsk();
bool writeAheadDone(std::uint64_t asked);

} // namespace zam
