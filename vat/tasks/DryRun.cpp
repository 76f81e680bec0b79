#include "vat/tasks/DryRun.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/Workstation.h"
#include "tools/ScopeExit.h"
#include "tools/Tools.h"
#include "vat/engine/AutoKeyDialog.h"
#include "vat/tasks/PrivateInstallation.h"

#include <memory>
#include <stdexcept>

namespace zam {

namespace fs = std::filesystem;

namespace {

// "MwSt-Probelauf_<date>_<time>_XXXXXX.csv" in the temporary directory,
// created exclusively (never a file someone else placed there).
fs::path NewReportFile() {
    try {
        return createUniqueFile(fs::temp_directory_path(), "MwSt-Probelauf_" + fileNameTimeNow() + "_", ".csv")
            ->path();
    } catch (const FileError&) {
        throw JournalError("Das Protokoll des Probelaufs kann in " + fs::temp_directory_path().string() +
                           " nicht angelegt werden");
    }
}

// The journal as the run on the installation writes it: its paths are the installation's.
JournalContents AsOnTheInstallation(JournalContents journal, const PrivateInstallation& copy) {
    journal.header.installation = copy.Original(journal.header.installation);
    for (ValueChange& change : journal.changes)
        change.table = copy.Original(change.table);
    return journal;
}

std::string ChangedText(const std::vector<fs::path>& changed) {
    return "Während der Probelauf die Daten kopierte, wurde " + changed.front().string() +
           " geändert.\n\nDer Probelauf wird abgebrochen; an der Installation wurde nichts geändert.";
}

} // namespace

std::optional<JournalContents> LastRunJournal(const TDMMwSt& engine,
                                              const std::vector<std::int32_t>& mandanten, bool completed) {
    if (!engine.JournalFile().empty())
        return ReadChangeJournal(engine.JournalFile());
    if (completed)
        return JournalContents{engine.RunJournalHeader(mandanten), {}};
    return std::nullopt;
}

DryRunOutcome DryRun(TDMMain& main, TDMTurboDB& turboDB, const std::vector<std::int32_t>& mandanten,
                     RunDirection direction, bool settingsOnly, const fs::path& report,
                     const TDMMwSt::ProgressEvent& progress) {
    const std::string programDir = main.GetProgramDir();
    const std::string systemDir = main.GetSystemDir();
    if (const auto refusal = StartRefusal(systemDir)) {
        MsgTools().ShowError(*refusal);
        return {};
    }
    const PrivateInstallation copy(main, mandanten);
    const std::vector<fs::path> changed = copy.ChangedSinceCopied();
    if (!changed.empty()) {
        MsgTools().ShowError(ChangedText(changed));
        return {};
    }
    if (const auto refusal = StartRefusal(systemDir)) {
        MsgTools().ShowError(*refusal);
        return {};
    }

    // Declared after the copy: the engine's tables close, and the data modules
    // return to the installation, before the copy is removed.
    main.DataModuleCreate(copy.ProgramDir());
    ScopeExit rebind([&] {
        turboDB.OpenDatanormDatabase({});
        main.DataModuleCreate(programDir);
    });
    TDMMwSt engine(main, turboDB);
    engine.DialogFactory = [] { return std::make_unique<AutoKeyDialog>(); };
    engine.OnProgress = progress;

    DryRunOutcome outcome;
    outcome.completed = RunFlow(engine, direction, settingsOnly).Execute(mandanten);
    outcome.reportedErrors = engine.ReportedErrors();
    for (const std::string& line : engine.Summary().TableLines())
        outcome.summary.push_back(copy.Original(line));
    if (const auto journal = LastRunJournal(engine, mandanten, outcome.completed)) {
        outcome.report = report.empty() ? NewReportFile() : report;
        WriteChangeJournal(outcome.report, AsOnTheInstallation(*journal, copy));
    }
    return outcome;
}

} // namespace zam
