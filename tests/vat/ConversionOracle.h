#pragma once

// Computes, independently of the engine, what a run must have made of a demo
// installation's tables and files, given their state before.

#include "support/InstallationSnapshot.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zam::test {

// One change of rate in hundredths of a percent: {1900, 1600} for 19 % to 16 %.
struct OracleRate {
    std::int64_t from;
    std::int64_t to;
};
// Those of 2020 for `mode`: 0 the switch-over, 1 the switch-back.
std::vector<OracleRate> RatesOfMode(int mode);

// One key pair as the run must apply it.
struct KeyPair {
    std::int64_t from = -1;
    std::int64_t to = -1;
    std::int64_t toHundredths = 0; // the new rate
};

// The pairs a tenant's tax keys give for `rates` (lowest key per percentage,
// missing new keys after the highest) and the keys that must be created.
struct ExpectedKeys {
    std::vector<KeyPair> pairs; // in the order of the rates, those whose old key the tenant has
    std::map<std::int64_t, double> created;
};
ExpectedKeys ExpectKeys(const TableData& taxKeys, const std::vector<OracleRate>& rates);
ExpectedKeys ExpectKeys(const TableData& taxKeys, int mode);

// What a run must leave in the installation's tables and files, given its
// state before. Differences are returned as readable lines (empty: as expected).
struct RunExpectation {
    int mode = 0;
    bool settingsOnly = false;
    std::set<std::int32_t> converted = {}; // tenants the run converted
    std::set<std::int32_t> keysOnly = {};  // tenants whose missing keys were created, and nothing else
    // A tenant's pass of a pair fails at this table when it holds a record of the pair's old key.
    std::map<std::int32_t, std::string> failsAt = {};
    std::vector<OracleRate> rates = {}; // when given, instead of those of `mode`
    bool keepGross = false;             // the gross prices stay, the net prices are recomputed
};
std::vector<std::string> CheckConversion(const std::filesystem::path& installation, const Snapshot& before,
                                         const Snapshot& after, const RunExpectation& run);

// Rewrites a table without one of its fields (a table that lacks a field the
// run needs passes the check before a run and fails in the run).
void DropField(const std::filesystem::path& dbFile, const std::string& field);

// The settings file text after the key entries holding `from` were set to `to`.
std::string RewriteSettings(const std::string& bytes, std::int64_t from, std::int64_t to);

} // namespace zam::test
