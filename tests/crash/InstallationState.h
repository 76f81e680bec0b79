#pragma once

// What the crash test compares of two installations after their runs.

#include "platform/RecordStore.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zam::test {

// A copy of an installation whose VARNEX.INI names the copy in "DIR".
void CopyInstallation(const std::filesystem::path& from, const std::filesystem::path& to);

struct TableContent {
    std::vector<std::string> fields;
    std::vector<Record> rows;
    std::string error; // the layer's message when the table cannot be read to its end
};

// Paths are relative to the installation; the change journals in
// "System/MwSt-Protokolle" are left out, since every run writes its own. Tables (Paradox ".DB" and the
// Datanorm store ".tdbt") are read through the table layer; every other file
// is kept as bytes, with the installation's own path replaced by "<DIR>" so
// that copies at different places compare equal.
struct InstallationState {
    std::set<std::string> entries; // every file and directory
    std::map<std::string, TableContent> tables;
    std::map<std::string, std::string> files;
};

InstallationState ReadInstallation(const std::filesystem::path& installation);

// Readable differences, at most `limit` of them; empty when both are equal.
std::vector<std::string> Differences(const InstallationState& expected, const InstallationState& actual,
                                     std::size_t limit = 10);

} // namespace zam::test
