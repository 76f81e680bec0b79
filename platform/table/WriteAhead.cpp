#include "platform/table/WriteAhead.h"

#include <utility>

namespace zam {

namespace {

WriteAheadLog& writeAheadLog() {
    static WriteAheadLog log;
    return log;
}

} // namespace

void setWriteAheadLog(WriteAheadLog log) {
    writeAheadLog() = std::move(log);
}

void writeAheadBarrier() {
    if (const auto& makeDurable = writeAheadLog().makeDurable)
        makeDurable();
}

std::uint64_t writeAheadAsk() {
    const WriteAheadLog& log = writeAheadLog();
    if (log.ask)
        return log.ask();
    writeAheadBarrier();
    return 0;
}

bool writeAheadDone(std::uint64_t asked) {
    const WriteAheadLog& log = writeAheadLog();
    return !log.done || log.done(asked);
}

} // namespace zam
