#pragma once

#include "vat/engine/TDMMwSt.h"
#include "vat/journal/ChangeJournal.h"
#include "vat/tasks/RunFlow.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zam {

class TDMMain;
class TDMTurboDB;

// What a dry run did on its copy.
struct DryRunOutcome {
    bool completed = false; // false: refused or cancelled, after saying why
    int reportedErrors = 0;
    std::vector<std::string> summary; // RunSummary::TableLines, naming the installation's files
    std::filesystem::path report;     // the journal written; empty when there is none
};

// Performs the whole run over `mandanten` (the key proposal, the creation of
// missing keys, the settings conversion, every table) on a PrivateInstallation
// of the installation `main` is bound to, confirming keys as the console does
// (AutoKeyDialog). The database names are the process's own, so `main` and
// `turboDB` are bound to the copy for the run and to the installation again
// afterwards. It
// writes its journal, naming the installation's own paths, to `report` (when
// empty, to a new file in the temporary directory). That journal equals the one
// the same run on the installation writes. Nothing of the installation is
// written: while a run holds its lock, or when a file changed while it was
// copied, the dry run refuses, after saying why. Copies that earlier dry runs
// left behind when they were killed are removed first. Ctrl+C, a closed pipe
// or a request to terminate ends the dry run at its next step: the copy is
// removed, then the process ends by that signal.
DryRunOutcome DryRun(TDMMain& main, TDMTurboDB& turboDB, const std::vector<std::int32_t>& mandanten,
                     const RunRates& rates, RunScope scope, const std::filesystem::path& report,
                     const TDMMwSt::ProgressEvent& progress);

// The journal of the engine's last run over `mandanten`, read back; when that
// run completed without changing anything, one without lines; nothing when
// it was refused before its first change.
std::optional<JournalContents> LastRunJournal(const TDMMwSt& engine,
                                              const std::vector<std::int32_t>& mandanten,
                                              const RunRates& rates, bool completed);

} // namespace zam
