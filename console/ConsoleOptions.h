#pragma once

#include "vat/engine/RunChoices.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zam {

// The options of mwst-konsole; ConsoleHelp() describes them.
struct ConsoleOptions {
    std::string programDir; // empty: the executable's directory
    bool allTenants = false;
    std::vector<std::int32_t> tenants; // as given, when not all
    bool back = false;
    std::vector<RateChange> rates;         // the switch-over's changes of rate; empty: those of 2020
    PriceMode prices = PriceMode::KeepNet; // --preise netto|brutto
    bool settingsOnly = false;
    bool yes = false;
    bool check = false;        // only the check before a run; writes nothing
    std::string undoJournal;   // puts back what the run of this journal changed
    bool dryRun = false;       // the whole run (or undo) without writing the installation
    std::string report;        // the report of the run's changes (ChangeReport.h); empty: none
    std::string reportJournal; // instead of a run: the report of this journal
    std::string backupDir;     // a backup into a new folder here before the run
    std::string restoreFolder; // instead of a run: put this backup back
    bool help = false;

    bool operator==(const ConsoleOptions&) const = default;
};

struct ConsoleParse {
    std::optional<ConsoleOptions> options;
    std::string error; // German, one line, when options is empty
};

// args: the command line without the program name.
ConsoleParse ParseConsoleOptions(const std::vector<std::string>& args);

// The rates of a run with these options: the changes given (those of 2020
// when none are), reversed by --back, and the price mode.
RunRates RunRatesOf(const ConsoleOptions& options);

// The German help of --help: the forms of a call, every option, the exit codes.
std::string ConsoleHelp();

} // namespace zam
