#include "console/ConsoleOptions.h"

#include "console/CommandLine.h"

#include <algorithm>
#include <charconv>

namespace zam {

namespace {

// The command line of mwst-konsole. Each option is one declaration here and
// one field of ConsoleOptions; what needs more than a flag or a text (the
// tenant list) is read from its text in ParseConsoleOptions.
struct ConsoleCommandLine {
    ConsoleOptions options;
    std::string tenants; // "1,3" or "all"; empty when not given
    CommandLine line{
        "mwst-konsole",
        {"mwst-konsole --tenants 1,3|all [ANGABEN]", "mwst-konsole --check [--tenants 1,3|all] [ANGABEN]",
         "mwst-konsole --undo PROTOKOLL [--dry-run] [--report DATEI]",
         "mwst-konsole --restore ORDNER [--yes]", "mwst-konsole --report DATEI --journal PROTOKOLL"},
        "Stellt die Mehrwertsteuer in den Daten der gewählten Mandanten von 19% und 7% auf\n"
        "16% und 5% um (mit --back zurück) und rechnet jeden Bruttopreis aus seinem\n"
        "Nettopreis neu.",
        "Rückgabewerte:\n"
        "  0  Umstellung beendet bzw. Prüfung ohne Befund\n"
        "  1  abgelehnt oder abgebrochen (Frage mit Nein beantwortet, Prüfung mit Befund,\n"
        "     eine andere Umstellung läuft, ohne Terminal kein --yes)\n"
        "  2  falscher Aufruf oder unbekannter Mandant\n"
        "  3  Fehler bei der Umstellung eines Mandanten"};

    ConsoleCommandLine() {
        line.Value("--program-dir", options.programDir, "VERZEICHNIS",
                   "Verzeichnis mit VARNEX.INI (Vorgabe: Verzeichnis des Programms)");
        line.Value("--tenants", tenants, "1,3|all",
                   "Mandanten-Nummern (ab 1), durch Komma getrennt, oder all für alle");
        line.Flag("--back", options.back, "Rückumstellung von 16% und 5% auf 19% und 7%");
        line.Flag("--settings-only", options.settingsOnly, "nur die Einstellungen dieser Workstation ändern");
        line.Flag("--yes", options.yes, "alle Fragen mit Ja beantworten (ohne Terminal nötig)");
        line.Flag("--check", options.check,
                  "nur prüfen, ob die Umstellung möglich ist; ändert nichts\n"
                  "(ohne --tenants alle Mandanten)");
        line.Flag("--dry-run", options.dryRun,
                  "Probelauf: die ganze Umstellung auf einer privaten Kopie, mit --undo nur\n"
                  "anzeigen, was zurückgesetzt würde; die Installation bleibt unverändert");
        line.Value("--report", options.report, "DATEI",
                   "die Änderungen des Laufs als Bericht für eine Tabellenkalkulation: je\n"
                   "Mandant und Tabelle eine CSV-Datei, benannt nach DATEI");
        line.Value("--journal", options.reportJournal, "PROTOKOLL",
                   "mit --report: statt eines Laufs den Bericht dieses Protokolls schreiben");
        line.Value("--undo", options.undoJournal, "PROTOKOLL",
                   "setzt zurück, was die Umstellung dieses Protokolls geändert hat,\n"
                   "soweit die Werte seitdem nicht geändert wurden");
        line.Value("--backup", options.backupDir, "VERZEICHNIS",
                   "vor der Umstellung alles, was sie ändern kann, in einen neuen\n"
                   "Ordner in VERZEICHNIS sichern und die Kopie prüfen");
        line.Value("--restore", options.restoreFolder, "ORDNER",
                   "eine solche Datensicherung prüfen und zurückspielen");
    }
};

std::optional<std::vector<std::int32_t>> ParseTenantList(const std::string& text) {
    std::vector<std::int32_t> tenants;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        std::int32_t number = 0;
        const char* first = text.data() + start;
        const char* last = text.data() + end;
        const auto [ptr, ec] = std::from_chars(first, last, number);
        if (first == last || ec != std::errc() || ptr != last || number < 1)
            return std::nullopt;
        tenants.push_back(number);
        start = end + 1;
    }
    return tenants;
}

ConsoleParse Failed(std::string error) {
    return {std::nullopt, std::move(error)};
}

} // namespace

ConsoleParse ParseConsoleOptions(const std::vector<std::string>& args) {
    ConsoleCommandLine command;
    const CommandLine::Result result = command.line.Parse(args);
    ConsoleOptions& options = command.options;
    if (result.help) {
        options.help = true;
        return {options, {}};
    }
    if (!result.error.empty())
        return Failed(result.error);
    if (!options.reportJournal.empty()) {
        if (options.report.empty() || !command.tenants.empty() || !options.backupDir.empty() ||
            !options.undoJournal.empty() || !options.restoreFolder.empty() || options.check || options.back ||
            options.settingsOnly || options.dryRun)
            return Failed("--journal gilt nur zusammen mit --report, ohne weitere Angaben.");
        return {options, {}};
    }
    if (!options.restoreFolder.empty()) {
        if (!command.tenants.empty() || !options.backupDir.empty() || !options.undoJournal.empty() ||
            options.check || options.back || options.settingsOnly || options.dryRun ||
            !options.report.empty())
            return Failed("Zu --restore passen nur --program-dir und --yes.");
        return {options, {}};
    }
    if (!options.backupDir.empty() && (options.check || options.dryRun || !options.undoJournal.empty()))
        return Failed("--backup gilt nur für eine Umstellung, nicht mit --check, --dry-run oder --undo.");
    if (!options.undoJournal.empty()) {
        if (!command.tenants.empty() || options.back || options.settingsOnly || options.check)
            return Failed("Mit --undo gelten nur --program-dir, --dry-run, --report und --yes.");
        return {options, {}};
    }
    if (options.check && (options.dryRun || !options.report.empty()))
        return Failed(std::string("Die Angabe ") + (options.dryRun ? "--dry-run" : "--report") +
                      " passt nicht zu --check.");
    if (command.tenants == "all") {
        options.allTenants = true;
    } else if (!command.tenants.empty()) {
        auto list = ParseTenantList(command.tenants);
        if (!list)
            return Failed("Ungültige Mandantenliste: " + command.tenants);
        options.tenants = *list;
    } else if (options.check) {
        options.allTenants = true;
    } else {
        return Failed("Die Angabe --tenants fehlt.");
    }
    return {options, {}};
}

std::string ConsoleHelp() {
    return ConsoleCommandLine().line.Help();
}

} // namespace zam
