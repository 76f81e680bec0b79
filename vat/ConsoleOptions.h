#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zam {

// mwst-konsole [--program-dir DIR] --tenants 1,3|all [--back] [--settings-only] [--yes] [--report FILE]
// mwst-konsole [--program-dir DIR] --dry-run --tenants 1,3|all [--back] [--settings-only] [--report FILE]
// mwst-konsole [--program-dir DIR] --check [--tenants 1,3|all] [--settings-only]
// mwst-konsole [--program-dir DIR] --undo JOURNAL [--dry-run] [--report FILE]
struct ConsoleOptions {
    std::string programDir; // empty: the executable's directory
    bool allTenants = false;
    std::vector<std::int32_t> tenants; // as given, when not all
    bool back = false;
    bool settingsOnly = false;
    bool yes = false;
    bool check = false; // only the check before a run; writes nothing
    std::string undoJournal; // puts back what the run of this journal changed
    bool dryRun = false;     // the whole run (or undo) without writing the installation
    std::string report;      // where a copy of the journal goes; empty: none (a dry run picks one)
    bool help = false;
};

struct ConsoleParse {
    std::optional<ConsoleOptions> options;
    std::string error; // German, when options is empty
};

ConsoleParse ParseConsoleOptions(const std::vector<std::string>& args);

extern const char* const ConsoleUsage;

} // namespace zam
