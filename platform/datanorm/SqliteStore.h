#pragma once

#include "platform/table/RecordStore.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace zam {

// How posts are grouped into transactions: a group commits when a post makes
// it hold `rows` rows or when a post finds it `time` old, and at the latest
// when the store closes. Each commit is followed by a checkpoint that runs
// beside the next group; a group that finds the log longer than
// `logPages` pages (at most 16 MiB) first waits for it, so that the log
// starts over.
struct SqliteWriteGroups {
    std::size_t rows = 10000;
    std::chrono::milliseconds time{200};
    int logPages = 1 << 20;
};

// A table of an SQLite database file as a RecordStore. The table's first
// column must be its integer primary key; INTEGER columns read as Long, REAL
// as Number, TEXT as Alpha. TableError naming the file when the file is not a
// database or the table is unusable.
std::unique_ptr<RecordStore> openSqliteStore(const std::filesystem::path& file, const std::string& table,
                                             SqliteWriteGroups groups = {});

} // namespace zam
