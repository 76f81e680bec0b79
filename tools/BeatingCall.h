#pragma once

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

namespace zam {

// Waits for a call started with std::async, running `beat` once per
// `interval` (at least a millisecond) until it is done; what CallBeating
// does once it has started its call.
template <typename Result, typename Beat>
Result WaitBeating(std::future<Result>& done, Beat&& beat, std::chrono::milliseconds interval) {
    const auto wait = std::max(interval, std::chrono::milliseconds(1));
    while (done.wait_for(wait) != std::future_status::ready)
        beat();
    return done.get();
}

// Runs `call` on a thread of its own and, until it returns, `beat` on this
// thread once per `interval` (at least a millisecond): for a single blocking
// call (a sync, a commit, a table's open or close) during which this thread
// must go on reporting progress. Returns what `call` returns and rethrows
// what it throws. What `beat` throws comes out once `call` has ended. `call`
// must share nothing with `beat` that either of them changes.
template <typename Call, typename Beat>
auto CallBeating(Call&& call, Beat&& beat, std::chrono::milliseconds interval) {
    auto done = std::async(std::launch::async, std::forward<Call>(call));
    return WaitBeating(done, std::forward<Beat>(beat), interval);
}

} // namespace zam
