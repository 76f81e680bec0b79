#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zam {

// mwst-konsole [--program-dir DIR] --tenants 1,3|all [--back] [--settings-only] [--backup DIR] [--yes]
// mwst-konsole [--program-dir DIR] --check [--tenants 1,3|all] [--settings-only]
// mwst-konsole [--program-dir DIR] --restore FOLDER [--yes]
struct ConsoleOptions {
    std::string programDir; // empty: the executable's directory
    bool allTenants = false;
    std::vector<std::int32_t> tenants; // as given, when not all
    bool back = false;
    bool settingsOnly = false;
    bool yes = false;
    bool check = false;        // only the check before a run; writes nothing
    std::string backupDir;     // a backup into a new folder here before the run
    std::string restoreFolder; // instead of a run: put this backup back
    bool help = false;
};

struct ConsoleParse {
    std::optional<ConsoleOptions> options;
    std::string error; // German, when options is empty
};

ConsoleParse ParseConsoleOptions(const std::vector<std::string>& args);

extern const char* const ConsoleUsage;

} // namespace zam
