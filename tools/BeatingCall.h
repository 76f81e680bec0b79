#pragma once

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

namespace zam {

// Runs `call` on a thread of its own and, until it returns, `beat` on this
// thread once per `interval` (at least a millisecond): for a single blocking
// call (a sync, a commit, a table's open or close) during which this thread
// must go on reporting progress. Returns what `call` returns and rethrows
// what it throws. What `beat` throws comes out once `call` has ended. `call`
// must share nothing with `beat` that either of them changes.
template <typename Call, typename Beat>
auto CallBeating(Call&& call, Beat&& beat, std::chrono::milliseconds interval) {
    auto done = std::async(std::launch::async, std::forward<Call>(call));
    const auto wait = std::max(interval, std::chrono::milliseconds(1));
    while (done.wait_for(wait) != std::future_status::ready)
        beat();
    return done.get();
}

} // namespace zam
