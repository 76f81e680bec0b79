#pragma once

#include "platform/datanorm/SqliteReadWindow.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zam::sqlite {

// Reads the rows of a table whole, ahead of a scan that starts at row `from`:
// windows of consecutive rows, each read by one statement that is reset at
// once, on threads and read-only connections of their own. The scan's thread
// then spends its time on its own work, not on decoding rows; two readers
// keep ahead of a scan that changes few of the rows it looks at.
//
// The windows come from the file's last commit. The writes of the store's
// own connection to rows not yet handed over are mirrored into them at the
// hand-over; what other connections commit is the store's to notice (see
// SqliteStore). A read that fails ends the read-ahead: the store then reads
// the rows itself, and reports what fails there.
//
// `keys` (the primary keys by row) and `schema` must stay unchanged while the
// read-ahead lives: the store ends it before its keys change.
class ReadAhead {
public:
    ReadAhead(const std::filesystem::path& file, const std::string& label, const std::string& table,
              const TableSchema& schema, const std::vector<std::int64_t>& keys, std::size_t from);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Makes `into` (a window of all fields) hold the window with `row`,
    // waiting for it; false when a read failed, when `row` lies before the
    // windows not yet handed over or too far ahead of them, or when its
    // window came short of it.
    bool handOver(std::size_t row, ReadWindow& into);
    // Whether a read failed; valid once handOver said false.
    bool failed() const { return m_failed; }
    // Notes a write of the store's own connection (values by field number).
    void written(std::size_t row, const std::vector<int>& fields, const Record& values);

private:
    struct Write {
        std::size_t row;
        std::vector<int> fields;
        Record values;
    };

    std::size_t firstRowOf(std::size_t window) const;
    void stop();
    void read(const std::filesystem::path& file, std::size_t first);

    const std::string m_label;
    const std::string m_table;
    const TableSchema& m_schema;
    const std::vector<std::int64_t>& m_keys;
    const std::size_t m_from;

    // The scan's thread alone.
    std::vector<Write> m_writes; // to rows of windows not handed over

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_next = 0;                    // the window to hand over next
    std::map<std::size_t, WindowRows> m_ready; // windows read, by number
    bool m_failed = false;
    bool m_stopping = false;
    std::vector<std::thread> m_readers;
};

} // namespace zam::sqlite
