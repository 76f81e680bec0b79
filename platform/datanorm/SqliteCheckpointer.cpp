#include "platform/datanorm/SqliteCheckpointer.h"

namespace zam::sqlite {

Checkpointer::Checkpointer(const std::filesystem::path& file, const std::string& label)
    : m_db(open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, label)) {
    // Opens the file and its log: a connection that has not yet read does
    // not know it is in WAL mode and checkpoints nothing.
    exec(m_db.get(), "PRAGMA journal_mode=WAL", label);
    m_thread = std::thread([this] { run(); });
}

Checkpointer::~Checkpointer() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void Checkpointer::committed() {
    {
        const std::lock_guard lock(m_mutex);
        ++m_asked;
    }
    m_changed.notify_all();
}

void Checkpointer::wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_done == m_asked; });
}

// One checkpoint covers every commit before it: requests that came in
// meanwhile are answered by the next one together.
void Checkpointer::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_done != m_asked || m_stopping; });
        if (m_stopping)
            return;
        const std::uint64_t asked = m_asked;
        lock.unlock();
        // A failure keeps the frames in the log, where they are as safe.
        sqlite3_wal_checkpoint_v2(m_db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        m_done = asked;
        m_changed.notify_all();
    }
}

} // namespace zam::sqlite
