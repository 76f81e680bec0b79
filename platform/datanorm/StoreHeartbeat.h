#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace zam {

// Calls `beat` from within long SQLite work of the Datanorm store on this
// thread (a check, the loading of the keys, a long query) while it
// lives: at the first look at its clock, then at most once per `interval`.
// The innermost of nested heartbeats beats; a beat that does SQLite work of
// its own is not beaten into.
//
// What a beat throws interrupts the statement under way and comes out of
// the store's call in place of the store's own error. The file stays as a
// kill at that point leaves it: SQLite may roll back the open group of
// writes with the statement, and the store is only fit to be closed.
class StoreHeartbeat {
public:
    static constexpr std::chrono::milliseconds DefaultInterval{50};

    explicit StoreHeartbeat(std::function<void()> beat, std::chrono::milliseconds interval = DefaultInterval);
    ~StoreHeartbeat();
    StoreHeartbeat(const StoreHeartbeat&) = delete;
    StoreHeartbeat& operator=(const StoreHeartbeat&) = delete;

    // For the connections' progress handler: beats when the interval is over;
    // true when the beat threw and the statement is to stop.
    static bool Step();
    // For the error paths of a statement: rethrows what a beat threw into it.
    static void RethrowFailure();
    // Runs `call`, a single blocking call into SQLite (a commit that may
    // checkpoint the log), on a thread of its own while the innermost
    // heartbeat of this thread beats as in a statement (once the interval
    // since its last beat is over, looking five times per interval); without
    // one, here.
    // What a beat throws meanwhile waits for RethrowFailure, as in a statement.
    static void Beating(const std::function<void()>& call);

private:
    std::function<void()> m_beat;
    std::chrono::milliseconds m_interval;
    std::optional<std::chrono::steady_clock::time_point> m_lastBeat;
    bool m_beating = false;
    std::exception_ptr m_failure;
    StoreHeartbeat* m_outer;
};

} // namespace zam
