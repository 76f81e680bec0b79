/*
 * Links a thread's heartbeats into a stack through a thread-local pointer, so that Step and
 * RethrowFailure find the innermost one without being handed it. Step parks what a beat throws in
 * that heartbeat, and no further beat runs until RethrowFailure has taken it out.
 */
#include "platform/datanorm/StoreHeartbeat.h"

#include "tools/BeatingCall.h"

#include <utility>

namespace zam {

namespace {

thread_local StoreHeartbeat* t_current = nullptr;

} // namespace

StoreHeartbeat::StoreHeartbeat(std::function<void()> beat, std::chrono::milliseconds interval)
    : m_beat(std::move(beat))
    , m_interval(interval)
    , m_outer(t_current) {
    t_current = this;
}

StoreHeartbeat::~StoreHeartbeat() {
    // Heartbeats must end in reverse order on the thread that made them, or this restores the
    // wrong one.
    t_current = m_outer;
}

bool StoreHeartbeat::Step() {
    StoreHeartbeat* heartbeat = t_current;
    if (!heartbeat || heartbeat->m_beating || heartbeat->m_failure)
        return false;
    if (heartbeat->m_lastBeat &&
        std::chrono::steady_clock::now() - *heartbeat->m_lastBeat < heartbeat->m_interval)
        return false;
    heartbeat->m_beating = true;
    try {
        heartbeat->m_beat();
    } catch (...) {
        // Nothing may unwind through SQLite's frames.
        heartbeat->m_failure = std::current_exception();
    }
    heartbeat->m_beating = false;
    // Counted from the beat's end: with a 50 ms interval, a beat taking 80 ms is still followed by
    // 50 ms of work.
    heartbeat->m_lastBeat = std::chrono::steady_clock::now();
    return heartbeat->m_failure != nullptr;
}

void StoreHeartbeat::RethrowFailure() {
    if (StoreHeartbeat* heartbeat = t_current; heartbeat && heartbeat->m_failure)
        std::rethrow_exception(std::exchange(heartbeat->m_failure, nullptr));
}

void StoreHeartbeat::Beating(const std::function<void()>& call) {
    const StoreHeartbeat* heartbeat = t_current;
    if (!heartbeat) {
        call();
        return;
    }
    // It looks more often than it beats: the last beat may lie well before the call.
    CallBeating(call, &StoreHeartbeat::Step, heartbeat->m_interval / 5);
}

} // namespace zam
