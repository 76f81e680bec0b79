#include "platform/table/WriteAhead.h"

#include <utility>

namespace zam {

namespace {

std::function<void()>& writeAheadLog() {
    static std::function<void()> log;
    return log;
}

} // namespace

void setWriteAheadLog(std::function<void()> makeDurable) {
    writeAheadLog() = std::move(makeDurable);
}

void writeAheadBarrier() {
    if (const auto& log = writeAheadLog())
        log();
}

} // namespace zam
