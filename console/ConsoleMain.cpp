// mwst-konsole: the switch-over without a window, for administrators on a
// terminal and for scripted checks. A thin shell over the engine.
#include "console/ConsoleOptions.h"
#include "console/ConsoleProgress.h"
#include "console/WriteKillSeam.h"
#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "platform/files/Os.h"
#include "platform/files/Workstation.h"
#include "tools/TerminalPresenter.h"
#include "tools/Tools.h"
#include "vat/engine/AutoKeyDialog.h"
#include "vat/engine/TDMMwSt.h"
#include "vat/journal/ChangeReport.h"
#include "vat/tasks/DryRun.h"
#include "vat/tasks/InstallationRestore.h"
#include "vat/tasks/JournalUndo.h"
#include "vat/tasks/RunFlow.h"
#include "vat/tasks/RunTexts.h"

#include <algorithm>
#include <iostream>
#include <memory>

using namespace zam;

namespace {

// The help text in ConsoleOptions.cpp lists these numbers and their meanings for callers, so a
// change here needs the same change there.
enum ExitCode { ExitOk = 0, ExitRefused = 1, ExitUsage = 2, ExitError = 3 };

// Thrown by the installation checks' exit seam so that the stack unwinds.
struct StartUpStopped {};

struct Selection {
    std::vector<std::int32_t> mandanten; // in the tenant table's order, as the window lists them
    std::vector<std::int32_t> unknown;   // requested numbers the tenant table lacks
};

// Starts with every requested number as unknown and strikes off each one the table has. With
// --tenants 3,1,9 and a table of 1, 2 and 3, mandanten becomes 1, 3 and unknown keeps 9. For all
// tenants the requested list is empty, so unknown stays empty too.
Selection SelectMandanten(TTable& stMand, const ConsoleOptions& options) {
    Selection selection;
    selection.unknown = options.tenants;
    stMand.Open();
    for (stMand.First(); !stMand.Eof(); stMand.Next()) {
        const std::int32_t mandant = stMand.FieldByName("Mandant-Nr").AsInteger();
        auto& unknown = selection.unknown;
        const bool requested = std::find(unknown.begin(), unknown.end(), mandant) != unknown.end();
        if (!options.allTenants && !requested)
            continue;
        // Removes every copy of the number, so a tenant given twice, as in 3,3, is selected once
        // and not left over as unknown.
        unknown.erase(std::remove(unknown.begin(), unknown.end(), mandant), unknown.end());
        selection.mandanten.push_back(mandant);
    }
    return selection;
}

// Ends an open progress bar before each message, so that the message starts
// on a line of its own.
class ProgressAwarePresenter : public MessagePresenter {
public:
    // Takes over the wrapped presenter but only refers to the progress. It has to be the same
    // ConsoleProgress that draws the bar, since that object alone knows whether a line is open.
    ProgressAwarePresenter(std::unique_ptr<MessagePresenter> presenter, ConsoleProgress& progress)
        : m_presenter(std::move(presenter))
        , m_progress(progress) {}

    void showError(const std::string& text) override {
        m_progress.EndLine();
        m_presenter->showError(text);
    }
    void showInfo(const std::string& text) override {
        m_progress.EndLine();
        m_presenter->showInfo(text);
    }
    bool askYesNo(const std::string& text) override {
        m_progress.EndLine();
        return m_presenter->askYesNo(text);
    }
    void showPlain(const std::string& caption, const std::string& text) override {
        m_progress.EndLine();
        m_presenter->showPlain(caption, text);
    }

private:
    std::unique_ptr<MessagePresenter> m_presenter;
    ConsoleProgress& m_progress;
};

// Falls back to 80 columns when the stream has no known width.
std::size_t TerminalColumns(os::Stream stream) {
    return os::terminalColumns(stream).value_or(80);
}

// Only the check a run makes before its first write: no lock, no question.
int Check(const RunFlow& flow, const Selection& selection) {
    // An empty list means that nothing stands in the way. Findings give exit code 1, so a script
    // can tell the outcome without reading the text.
    const auto problems = flow.Check(selection.mandanten);
    if (!problems.empty()) {
        std::cout << "Die Prüfung hat Probleme gefunden:\n";
        for (const std::string& problem : problems)
            std::cout << problem << "\n";
        return ExitRefused;
    }
    std::cout << "Prüfung ohne Befund: die Umstellung ist möglich." << std::endl;
    return ExitOk;
}

// Writes the report files and lists their paths; no files means that the journal holds no changes.
// Does not flush, which each caller does once its own output is complete.
void PrintReport(const std::string& file, const JournalContents& journal) {
    const std::vector<std::filesystem::path> files = WriteChangeReport(file, journal);
    std::cout << (files.empty() ? "Der Bericht ist leer: es wurde nichts geändert.\n" : "Bericht:\n");
    for (const std::filesystem::path& written : files)
        std::cout << os::displayPath(written) << "\n";
}

// The report of a journal, without an installation.
int ReportOfJournal(const ConsoleOptions& options) {
    PrintReport(options.report, ReadChangeJournal(options.reportJournal));
    std::cout << std::flush;
    return ExitOk;
}

// Relies on Run having created the data module and checked the version. The summary is read only
// after Execute has succeeded.
int Undo(const ConsoleOptions& options) {
    JournalUndo undo(DMMain(), DMTurboDB());
    if (!undo.Execute({options.undoJournal, options.dryRun, options.report,
                       SystemTools().GetFileVersionString(programFile())}))
        return ExitRefused;
    for (const std::string& line : undo.Summary().Lines(options.dryRun))
        std::cout << line << "\n";
    std::cout << std::flush;
    return ExitOk;
}

// The returned callback refers to progress, so it must not be used after that object is gone.
TDMMwSt::ProgressEvent ShowProgress(ConsoleProgress& progress) {
    return [&progress](int total, int current, std::int32_t mandant, const std::string& table,
                       long double oldPercent, long double newPercent) {
        progress.Report(total, current, mandant, table, oldPercent, newPercent);
    };
}

// The whole run on a private copy; what it would change, and where its journal is.
int PrintDryRun(TDMMain& main, TDMTurboDB& turboDB, const Selection& selection, const RunRates& rates,
                RunScope scope, const ConsoleOptions& options, ConsoleProgress& progress) {
    const DryRunOutcome outcome =
        DryRun(main, turboDB, selection.mandanten, rates, scope, {}, ShowProgress(progress));
    // A run that stops before a table reaches its total leaves the bar's line open.
    progress.EndLine();
    if (outcome.completed) {
        std::cout
            << "Probelauf beendet; an der Installation wurde nichts geändert. Die Umstellung würde ändern:\n";
        for (const std::string& line : outcome.summary)
            std::cout << line << "\n";
    } else {
        std::cout << "Probelauf abgebrochen; an der Installation wurde nichts geändert.\n";
    }
    // The outcome's report is the path of a journal: it is shown even after an aborted dry run,
    // and --report turns it into the CSV files.
    if (!outcome.report.empty()) {
        std::cout << "Protokoll des Probelaufs:\n" << os::displayPath(outcome.report) << "\n";
        if (!options.report.empty())
            PrintReport(options.report, ReadChangeJournal(outcome.report));
    }
    std::cout << std::flush;
    // An aborted run counts as refused even if errors were reported; code 3 is left for a run that
    // completed with errors.
    if (!outcome.completed)
        return ExitRefused;
    return outcome.reportedErrors > 0 ? ExitError : ExitOk;
}

// Each step may end the run with its own exit code, and the steps that write come after the
// checks, the backup and the question.
int Run(const ConsoleOptions& options, ConsoleProgress& progress) {
    TDMMain& main = DMMain();
    main.DataModuleCreate(options.programDir);
    TDMTurboDB& turboDB = DMTurboDB();
    if (!main.CheckVersion())
        return ExitRefused;
    // Has to come before the selection: an undo is given no --tenants, so the selection would be
    // empty and the call refused.
    if (!options.undoJournal.empty())
        return Undo(options);
    const Selection selection = SelectMandanten(main.TableStMand, options);
    // One unknown number stops the whole call before any tenant is converted. The message names
    // the first one only.
    if (!selection.unknown.empty()) {
        std::cerr << "mwst-konsole: Mandant " << selection.unknown.front() << " ist nicht vorhanden."
                  << std::endl;
        return ExitUsage;
    }
    // Reached only when all tenants are meant and the table has none, because a list without
    // unknown numbers selects at least one.
    if (selection.mandanten.empty()) {
        MsgTools().ShowInfo(RunTexts::NoMandantSelected);
        return ExitRefused;
    }
    const RunRates rates = RunRatesOf(options);
    const RunScope scope = options.settingsOnly ? RunScope::SettingsOnly : RunScope::Full;
    // Branches off before MayStart, the backup and the question, none of which a dry run goes
    // through here.
    if (options.dryRun)
        return PrintDryRun(main, turboDB, selection, rates, scope, options, progress);
    TDMMwSt engine(main, turboDB);
    const RunFlow flow(engine, rates, scope);
    if (options.check)
        return Check(flow, selection);
    // Comes before the backup, so that a run that may not start does not first copy the data.
    if (!flow.MayStart())
        return ExitRefused;
    // The backup comes first, so the backup question can be answered "Ja".
    if (!options.backupDir.empty() && !flow.Backup(main, options.backupDir, selection.mandanten))
        return ExitRefused;
    if (!flow.Ask(main.IsWorkstation()))
        return ExitRefused;
    flow.HintPasswordQuery(main.TableStMand, selection.mandanten);
    // The dialog factory and both callbacks are used during the run, so they are set before
    // Execute.
    engine.DialogFactory = [] { return std::make_unique<AutoKeyDialog>(); };
    engine.OnProgress = ShowProgress(progress);
    // Closes the bar of a table that ended short of its total before the next one begins.
    engine.OnTableStart = [&progress] { progress.EndLine(); };
    const bool result = flow.Execute(selection.mandanten);
    // The bar goes to stderr and the messages and summary to stdout; on a terminal both share one
    // line unless it is ended here.
    progress.EndLine();
    flow.ShowClosingMessages(result);
    // Printed before the result is looked at, so an aborted run also shows its table lines.
    for (const std::string& line : engine.Summary().TableLines())
        std::cout << line << "\n";
    // Without a journal of this run there is nothing to report, and the exit code stays the same.
    if (!options.report.empty())
        if (const auto journal = LastRunJournal(engine, selection.mandanten, rates, result))
            PrintReport(options.report, *journal);
    std::cout << std::flush;
    if (!result)
        return ExitRefused;
    return engine.ReportedErrors() > 0 ? ExitError : ExitOk;
}

// Needs the data module for the program directory, but goes through neither CheckVersion nor the
// tenant selection.
int Restore(const ConsoleOptions& options) {
    TDMMain& main = DMMain();
    main.DataModuleCreate(options.programDir);
    return RestoreInstallation(main, options.restoreFolder) ? ExitOk : ExitRefused;
}

} // namespace

int main(int argc, char** argv) {
    os::prepareConsole();
    InstallWriteKillSeam();
    const std::vector<std::string> arguments = os::commandLine(argc, argv);
    // Drops the program name. An empty list is passed on as it is, since stepping past its end
    // would be undefined.
    const ConsoleParse parse = ParseConsoleOptions(
        std::vector<std::string>(std::next(arguments.begin(), arguments.empty() ? 0 : 1), arguments.end()));
    if (!parse.options) {
        std::cerr << "mwst-konsole: " << parse.error << " (--help zeigt alle Angaben)" << std::endl;
        return ExitUsage;
    }
    const ConsoleOptions& options = *parse.options;
    // Answered before the terminal test, so that --help also works in a script.
    if (options.help) {
        std::cout << ConsoleHelp() << std::flush;
        return ExitOk;
    }
    // The check, the dry run and the undo ask nothing.
    const bool asks =
        !options.check && !options.dryRun && options.undoJournal.empty() && options.reportJournal.empty();
    // A restore counts as asking too, so with redirected input it needs --yes just as a run does.
    if (!options.yes && asks && !os::isTerminal(os::Stream::Input)) {
        std::cerr << "mwst-konsole: Ohne Terminal werden die Fragen nicht gestellt; "
                     "die Umstellung startet dann nur mit --yes."
                  << std::endl;
        return ExitRefused;
    }
    // The terminal test and the width belong to stderr, where the bar is drawn. Redirecting stdout
    // to a file therefore keeps the bar on the screen and out of the file.
    ConsoleProgress progress(std::cerr, os::isTerminal(os::Stream::Error),
                             TerminalColumns(os::Stream::Error));
    MsgTools().SetPresenter(std::make_shared<ProgressAwarePresenter>(
        std::make_unique<TerminalPresenter>(std::cin, std::cout, options.yes), progress));
    // Must be set before Run or Restore creates the data module. The exception destroys their
    // local objects on its way out, which ending the process on the spot would not do.
    TDMMain::SetProcessExit([](int) { throw StartUpStopped{}; });
    try {
        if (!options.reportJournal.empty())
            return ReportOfJournal(options);
        return options.restoreFolder.empty() ? Run(options, progress) : Restore(options);
    } catch (const StartUpStopped&) {
        // StartUpStopped does not derive from std::exception, so it needs this handler of its own.
        return ExitRefused;
    } catch (const std::exception& e) {
        // Goes through the presenter set above, which first ends a bar that the exception left
        // open.
        MsgTools().ShowError(e.what());
        return ExitError;
    }
}
