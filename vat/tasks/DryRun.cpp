/*
 * Performs a conversion on a private copy of the installation and hands back its summary and
 * journal with the copy's paths turned into the installation's. DryRun holds signals back and
 * calls DryRunOnCopy, which checks for a live run, copies, checks again, binds the data modules to
 * the copy, lets RunFlow drive the engine and writes the report. The engine's callbacks poll for
 * an interrupt; the exception they throw unwinds through the objects that restore the binding and
 * remove the copy.
 */
#include "vat/tasks/DryRun.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/Interrupt.h"
#include "platform/files/Os.h"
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

// "MwSt-Probelauf_<date>_<time>_XXXXXX.mwst" in the temporary directory,
// created exclusively (never a file someone else placed there).
fs::path NewReportFile() {
    const std::string prefix = "MwSt-Probelauf_" + fileNameTimeNow() + "_";
    try {
        return createUniqueFile(fs::temp_directory_path(), prefix, ChangeJournal::Extension)->path();
    } catch (const FileError&) {
        throw JournalError("Das Protokoll des Probelaufs kann in " +
                           os::displayPath(fs::temp_directory_path()) + " nicht angelegt werden");
    }
}

// The journal as the run on the installation writes it: its paths are the installation's.
JournalContents AsOnTheInstallation(JournalContents journal, const PrivateInstallation& copy) {
    journal.header.installation = copy.Original(journal.header.installation);
    // For a settings entry, table holds the path of a file, which in the copy's journal lies in
    // the copy.
    for (RecordChange& change : journal.records)
        change.table = copy.Original(change.table);
    return journal;
}

// Ends a dry run that a signal asked to end. No std::exception, so that the
// engine's handlers of conversion errors let it pass on to DryRun.
struct Interrupted {};

void StopIfInterrupted(const InterruptHold& interrupt) {
    if (interrupt.Requested())
        throw Interrupted{};
}

std::string ChangedText(const std::vector<fs::path>& changed) {
    return "Während der Probelauf die Daten kopierte, wurde " + os::displayPath(changed.front()) +
           " geändert.\n\nDer Probelauf wird abgebrochen; an der Installation wurde nichts geändert.";
}

DryRunOutcome DryRunOnCopy(TDMMain& main, TDMTurboDB& turboDB, const std::vector<std::int32_t>& mandanten,
                           const RunRates& rates, RunScope scope, const fs::path& report,
                           const TDMMwSt::ProgressEvent& progress, const InterruptHold& interrupt) {
    // Both paths are read before DataModuleCreate binds main to the copy: the scope exit needs the
    // first to bind main back, and the checks for a live run need the second.
    const std::string programDir = main.GetProgramDir();
    const std::string systemDir = main.GetSystemDir();
    if (const auto refusal = StartRefusal(systemDir)) {
        MsgTools().ShowError(*refusal);
        return {};
    }
    PrivateInstallation::RemoveAbandoned();
    const PrivateInstallation copy(main, mandanten);
    StopIfInterrupted(interrupt);
    // A file changed during the copying could leave the copy with a mix of old and new data, and
    // the result would match no state of the installation.
    const std::vector<fs::path> changed = copy.ChangedSinceCopied();
    if (!changed.empty()) {
        MsgTools().ShowError(ChangedText(changed));
        return {};
    }
    // Asked a second time because a run may have started while the files were copied.
    if (const auto refusal = StartRefusal(systemDir)) {
        MsgTools().ShowError(*refusal);
        return {};
    }

    // Declared after the copy: the engine's tables close, and the data modules
    // return to the installation, before the copy is removed.
    main.DataModuleCreate(copy.ProgramDir());
    // Locals are destroyed in reverse order: first the engine, then this binding, then the copy.
    // This holds for each way out, an Interrupted exception included, so declarations must keep
    // this order.
    ScopeExit rebind([&] {
        turboDB.OpenDatanormDatabase({});
        main.DataModuleCreate(programDir);
    });
    TDMMwSt engine(main, turboDB);
    engine.DialogFactory = [] { return std::make_unique<AutoKeyDialog>(); };
    // Polled when a table starts and at each progress report, so a signal takes effect at the next
    // of these points and not in between.
    engine.OnTableStart = [&] { StopIfInterrupted(interrupt); };
    engine.OnProgress = [&](int total, int current, std::int32_t mandant, const std::string& table,
                            long double oldPercent, long double newPercent) {
        StopIfInterrupted(interrupt);
        if (progress)
            progress(total, current, mandant, table, oldPercent, newPercent);
    };

    DryRunOutcome outcome;
    outcome.completed = RunFlow(engine, rates, scope).Execute(mandanten);
    outcome.reportedErrors = engine.ReportedErrors();
    for (const std::string& line : engine.Summary().TableLines())
        outcome.summary.push_back(copy.Original(line));
    // Has to happen while the copy object lives, as its Original maps the paths. An empty result
    // leaves outcome.report empty.
    if (const auto journal = LastRunJournal(engine, mandanten, rates, outcome.completed)) {
        outcome.report = report.empty() ? NewReportFile() : report;
        WriteChangeJournal(outcome.report, AsOnTheInstallation(*journal, copy));
    }
    return outcome;
}

} // namespace

std::optional<JournalContents> LastRunJournal(const TDMMwSt& engine,
                                              const std::vector<std::int32_t>& mandanten,
                                              const RunRates& rates, bool completed) {
    // A journal file exists when the run changed something. Without one, a completed run gets a
    // header with no records, and any other run gets nothing.
    if (!engine.JournalFile().empty())
        return ReadChangeJournal(engine.JournalFile());
    if (completed)
        return JournalContents{engine.RunJournalHeader(mandanten, rates), {}};
    return std::nullopt;
}

DryRunOutcome DryRun(TDMMain& main, TDMTurboDB& turboDB, const std::vector<std::int32_t>& mandanten,
                     const RunRates& rates, RunScope scope, const fs::path& report,
                     const TDMMwSt::ProgressEvent& progress) {
    // A signal that ends the process waits until the copy is removed again.
    const InterruptHold interrupt;
    try {
        // By the time the handler below runs, unwinding has destroyed the copy; the hold on
        // signals lies outside the try block and ends after that. The default outcome returned
        // there has completed set to false.
        return DryRunOnCopy(main, turboDB, mandanten, rates, scope, report, progress, interrupt);
    } catch (const Interrupted&) {
        return {};
    }
}

} // namespace zam
