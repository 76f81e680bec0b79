// mwst-konsole: the switch-over without a window, for administrators on a
// terminal and for scripted checks. A thin shell over the engine.
#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "tools/TerminalPresenter.h"
#include "tools/Tools.h"
#include "vat/AutoKeyDialog.h"
#include "vat/ConsoleOptions.h"
#include "vat/InstallationRestore.h"
#include "vat/ProgressCaption.h"
#include "vat/RunFlow.h"
#include "vat/RunTexts.h"
#include "vat/TDMMwSt.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>

using namespace zam;

namespace {

enum ExitCode { ExitOk = 0, ExitRefused = 1, ExitUsage = 2, ExitError = 3 };

// Thrown by the installation checks' exit seam so that the stack unwinds.
struct StartUpStopped {};

struct Selection {
    std::vector<std::int32_t> mandanten; // in the tenant table's order, as the window lists them
    std::vector<std::int32_t> unknown;   // requested numbers the tenant table lacks
};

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
        unknown.erase(std::remove(unknown.begin(), unknown.end(), mandant), unknown.end());
        selection.mandanten.push_back(mandant);
    }
    return selection;
}

void ReportProgress(int total, int current, std::int32_t mandant, const std::string& tableName,
                    long double oldPercent, long double newPercent) {
    constexpr int Step = 10000;
    if (current == 1)
        std::cerr << ProgressText(mandant, tableName, oldPercent, newPercent) << " …" << std::endl;
    else if (current % Step == 0)
        std::cerr << ProgressText(mandant, tableName, oldPercent, newPercent) << " … " << current << " von "
                  << total << std::endl;
}

// Only the check a run makes before its first write: no lock, no question.
int Check(const RunFlow& flow, const Selection& selection) {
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

int Run(const ConsoleOptions& options) {
    TDMMain& main = DMMain();
    main.DataModuleCreate(options.programDir);
    TDMTurboDB& turboDB = DMTurboDB();
    if (!main.CheckVersion())
        return ExitRefused;
    const Selection selection = SelectMandanten(main.TableStMand, options);
    if (!selection.unknown.empty()) {
        std::cerr << "mwst-konsole: Mandant " << selection.unknown.front() << " ist nicht vorhanden."
                  << std::endl;
        return ExitUsage;
    }
    if (selection.mandanten.empty()) {
        MsgTools().ShowInfo(RunTexts::NoMandantSelected);
        return ExitRefused;
    }
    TDMMwSt engine(main, turboDB);
    const RunFlow flow(engine, options.back ? RunDirection::SwitchBack : RunDirection::SwitchOver,
                       options.settingsOnly);
    if (options.check)
        return Check(flow, selection);
    // The backup comes first, so the backup question can be answered "Ja".
    if (!options.backupDir.empty() && !flow.Backup(main, options.backupDir, selection.mandanten))
        return ExitRefused;
    if (!flow.Ask(main.IsWorkstation()))
        return ExitRefused;
    flow.HintPasswordQuery(main.TableStMand, selection.mandanten);
    engine.DialogFactory = [] { return std::make_unique<AutoKeyDialog>(); };
    engine.OnProgress = ReportProgress;
    const bool result = flow.Execute(selection.mandanten);
    flow.ShowClosingMessages(result);
    for (const std::string& line : engine.Summary().TableLines())
        std::cout << line << "\n";
    std::cout << std::flush;
    if (!result)
        return ExitRefused;
    return engine.ReportedErrors() > 0 ? ExitError : ExitOk;
}

int Restore(const ConsoleOptions& options) {
    TDMMain& main = DMMain();
    main.DataModuleCreate(options.programDir);
    return RestoreInstallation(main, options.restoreFolder) ? ExitOk : ExitRefused;
}

} // namespace

int main(int argc, char** argv) {
    const ConsoleParse parse = ParseConsoleOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parse.options) {
        std::cerr << "mwst-konsole: " << parse.error << "\n" << ConsoleUsage;
        return ExitUsage;
    }
    const ConsoleOptions& options = *parse.options;
    if (options.help) {
        std::cout << ConsoleUsage;
        return ExitOk;
    }
    if (!options.yes && !options.check && !isatty(STDIN_FILENO)) {
        std::cerr << "mwst-konsole: Ohne Terminal werden die Fragen nicht gestellt; "
                     "die Umstellung startet dann nur mit --yes."
                  << std::endl;
        return ExitRefused;
    }
    MsgTools().SetPresenter(std::make_shared<TerminalPresenter>(std::cin, std::cout, options.yes));
    TDMMain::SetProcessExit([](int) { throw StartUpStopped{}; });
    try {
        return options.restoreFolder.empty() ? Run(options) : Restore(options);
    } catch (const StartUpStopped&) {
        return ExitRefused;
    } catch (const std::exception& e) {
        MsgTools().ShowError(e.what());
        return ExitError;
    }
}
