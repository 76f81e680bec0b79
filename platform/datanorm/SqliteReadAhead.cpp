/*
 * Two reader threads load numbered windows of 1024 rows, and the scan's thread collects them
 * through handOver(). The mutex guards m_next, m_ready and the two flags; m_next tells the readers
 * how far ahead they may go and which windows to skip. Writes made meanwhile wait in m_writes
 * until their window is handed over, then are patched in. A reader's exception becomes m_failed,
 * which wakes a waiting scan.
 */
#include "platform/datanorm/SqliteReadAhead.h"

#include <algorithm>

namespace zam::sqlite {

namespace {

constexpr std::size_t kWindowRows = 1024;
constexpr std::size_t kReaders = 2;
// Windows read ahead of the one handed over last, at most.
constexpr std::size_t kWindowsAhead = 4;

} // namespace

ReadAhead::ReadAhead(const std::filesystem::path& file, const std::string& label, const std::string& table,
                     const TableSchema& schema, const std::vector<std::int64_t>& keys, std::size_t from)
    : m_label(label)
    , m_table(table)
    , m_schema(schema)
    , m_keys(keys)
    , m_from(from) {
    // If the second thread cannot start, the first is already running and no destructor will
    // follow; it has to be joined here, since destroying a joinable thread ends the program.
    try {
        for (std::size_t reader = 0; reader < kReaders; ++reader)
            m_readers.emplace_back([this, file, reader] { read(file, reader); });
    } catch (...) {
        stop();
        throw;
    }
}

ReadAhead::~ReadAhead() {
    stop();
}

// The flag is set under the mutex so that a reader about to sleep cannot miss the wake-up. Joining
// happens after unlocking, because the readers need the mutex to leave.
void ReadAhead::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& reader : m_readers)
        reader.join();
    m_readers.clear();
}

std::size_t ReadAhead::firstRowOf(std::size_t window) const {
    return m_from + window * kWindowRows;
}

bool ReadAhead::handOver(std::size_t row, ReadWindow& into) {
    if (row < m_from)
        return false;
    // With m_from 100, row 2200 gives 2100 / 1024 = window 2, which covers rows 2148 to 3171.
    const std::size_t window = (row - m_from) / kWindowRows;
    WindowRows rows;
    {
        std::unique_lock lock(m_mutex);
        // A jump this far is no scan: reading up to it would cost more than it saves.
        if (window < m_next || window >= m_next + kWindowsAhead)
            return false;
        m_next = window;
        m_ready.erase(m_ready.begin(), m_ready.lower_bound(window));
        // `row` must be below the key count: no reader loads a window starting past it, and the
        // wait would not end. The window is already within the readers' limit, so they need no
        // signal first.
        m_changed.wait(lock, [&] { return m_ready.contains(window) || m_failed; });
        if (m_failed)
            return false;
        rows = std::move(m_ready.at(window));
        m_ready.erase(window);
        m_next = window + 1;
    }
    // The raised m_next gives a reader room for one more window.
    m_changed.notify_all();
    const std::size_t end = firstRowOf(window + 1);
    // Stable, so that of two writes to the same row the later one is patched last and wins.
    const auto handed = std::stable_partition(m_writes.begin(), m_writes.end(),
                                              [&](const Write& write) { return write.row < end; });
    const bool holdsRow = !rows.rows.empty() && rows.rows.back() >= row;
    into.adopt(std::move(rows));
    for (auto write = m_writes.begin(); write != handed; ++write)
        into.patch(write->row, write->fields, write->values);
    m_writes.erase(m_writes.begin(), handed);
    return holdsRow;
}

void ReadAhead::written(std::size_t row, const std::vector<int>& fields, const Record& values) {
    // Rows before this point were handed over or passed by. m_next is read without the lock
    // because the scan's own thread is the one that changes it.
    if (row >= firstRowOf(m_next))
        m_writes.push_back({row, fields, values});
}

// Reader `first` reads the windows first, first + kReaders, ...
void ReadAhead::read(const std::filesystem::path& file, std::size_t first) {
    try {
        // The connection stays on this thread, which is what NOMUTEX requires.
        const Connection db = open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, m_label);
        sqlite3_busy_timeout(db.get(), 5000);
        ReadWindow reader(db.get(), m_label, m_table, m_schema, allFields(m_schema), kWindowRows);
        for (std::size_t window = first; firstRowOf(window) < m_keys.size(); window += kReaders) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return window < m_next + kWindowsAhead || m_stopping; });
                if (m_stopping)
                    return;
                if (window < m_next)
                    continue; // the scan went past it
            }
            // Runs without the lock, so the scan and the other reader go on meanwhile.
            WindowRows rows = reader.read(firstRowOf(window), kWindowRows, m_keys);
            {
                const std::lock_guard lock(m_mutex);
                m_ready.emplace(window, std::move(rows));
            }
            m_changed.notify_all();
        }
    } catch (...) {
        // The store reads what the read-ahead could not.
        {
            const std::lock_guard lock(m_mutex);
            m_failed = true;
        }
        m_changed.notify_all();
    }
}

} // namespace zam::sqlite
