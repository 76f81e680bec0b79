#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace zam::perf {

// One key pair of a switch-over, as the floors rewrite it.
struct KeyPair {
    std::int32_t oldKey;
    std::int32_t newKey;
    double newPercent;
    std::string name; // "19→16"
};

// Wall-clock and processor seconds of one measured step.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

// Timings of each floor pass, by "TABLE rate→rate" (the names of the tool's passes).
using PassSeconds = std::map<std::string, Timing>;

// Copies a directory tree.
Timing copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies an installation and points the copy's VARNEX.INI at the copy, so
// that a run on it leaves the original alone; the copy is synced to disk.
void copyInstallation(const std::filesystem::path& from, const std::filesystem::path& to);

// The bare loop over the tenant's Paradox tables with the project's codec:
// every record of each table read, each changed record patched with one
// pwrite. A main table's pass includes its detail tables.
PassSeconds paradoxFloor(const std::filesystem::path& tenantDir, const KeyPair& pair);

// The Datanorm store's rows of the pair changed by single-row UPDATEs in one
// transaction, and by one set-based UPDATE.
Timing sqliteRowFloor(const std::filesystem::path& store, const KeyPair& pair);
Timing sqliteSetFloor(const std::filesystem::path& store, const KeyPair& pair);

// The pair's pass over the store through the table layer as the engine makes
// it (key read, Edit, prices, Post): the seconds of its Open and of its Close.
struct StoreOpenClose {
    double open = 0;
    double close = 0;
};
StoreOpenClose storeOpenAndClose(const std::filesystem::path& datanormDir, const KeyPair& pair);

// Processor seconds of this process so far.
double cpuSeconds();

} // namespace zam::perf
