#include "vat/ConsoleOptions.h"

#include <algorithm>
#include <charconv>

namespace zam {

const char* const ConsoleUsage =
    "Aufruf: mwst-konsole [--program-dir VERZEICHNIS] --tenants 1,3|all [--back] [--settings-only] [--yes]\n"
    "                    [--report DATEI]\n"
    "       mwst-konsole [--program-dir VERZEICHNIS] --dry-run --tenants 1,3|all [--back] [--settings-only]\n"
    "                    [--report DATEI]\n"
    "       mwst-konsole [--program-dir VERZEICHNIS] --check [--tenants 1,3|all] [--settings-only]\n"
    "       mwst-konsole [--program-dir VERZEICHNIS] --undo PROTOKOLL [--dry-run] [--report DATEI]\n"
    "  --program-dir   Verzeichnis mit VARNEX.INI (Vorgabe: Verzeichnis des Programms)\n"
    "  --tenants       Mandanten-Nummern, durch Komma getrennt, oder all\n"
    "  --back          Rückumstellung auf 19% bzw. 7%\n"
    "  --settings-only nur die Einstellungen dieser Workstation ändern\n"
    "  --yes           alle Fragen mit Ja beantworten\n"
    "  --check         nur prüfen, ob die Umstellung möglich ist (ändert nichts;\n"
    "                  ohne --tenants alle Mandanten)\n"
    "  --undo          setzt zurück, was die Umstellung dieses Protokolls geändert hat,\n"
    "                  soweit die Werte seitdem nicht geändert wurden\n"
    "  --dry-run       Probelauf: die ganze Umstellung auf einer privaten Kopie, mit --undo\n"
    "                  nur anzeigen, was zurückgesetzt würde; die Installation bleibt unverändert\n"
    "  --report DATEI  das Änderungsprotokoll des Laufs (auch) in diese Datei schreiben\n";

namespace {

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
    ConsoleOptions options;
    bool tenantsGiven = false;
    bool programDirGiven = false;
    bool reportGiven = false;
    bool undoGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto flag = [&](bool& target) {
            if (target)
                return false;
            target = true;
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return {options, {}};
        }
        if (arg == "--back" || arg == "--settings-only" || arg == "--yes" || arg == "--check" ||
            arg == "--dry-run") {
            bool& target = arg == "--back"      ? options.back
                           : arg == "--yes"     ? options.yes
                           : arg == "--check"   ? options.check
                           : arg == "--dry-run" ? options.dryRun
                                                : options.settingsOnly;
            if (!flag(target))
                return Failed("Option " + arg + " ist doppelt angegeben.");
            continue;
        }
        if (arg == "--program-dir" || arg == "--tenants" || arg == "--report" || arg == "--undo") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return Failed("Option " + arg + " ohne Wert.");
            const std::string& value = args[++i];
            if (!flag(arg == "--tenants"  ? tenantsGiven
                      : arg == "--report" ? reportGiven
                      : arg == "--undo"   ? undoGiven
                                          : programDirGiven))
                return Failed("Option " + arg + " ist doppelt angegeben.");
            if (arg == "--program-dir") {
                options.programDir = value;
            } else if (arg == "--undo") {
                options.undoJournal = value;
            } else if (arg == "--report") {
                options.report = value;
            } else if (value == "all") {
                options.allTenants = true;
            } else if (auto list = ParseTenantList(value)) {
                options.tenants = *list;
            } else {
                return Failed("Ungültige Mandantenliste: " + value);
            }
            continue;
        }
        return Failed("Unbekannte Angabe: " + arg);
    }
    if (undoGiven && (tenantsGiven || options.back || options.settingsOnly || options.check))
        return Failed("Mit --undo gelten nur --program-dir, --dry-run, --report und --yes.");
    if (undoGiven)
        return {options, {}};
    if (options.check && (options.dryRun || reportGiven))
        return Failed(std::string("Option ") + (options.dryRun ? "--dry-run" : "--report") +
                      " passt nicht zu --check.");
    if (!tenantsGiven && options.check)
        options.allTenants = true;
    else if (!tenantsGiven)
        return Failed("Die Angabe --tenants fehlt.");
    return {options, {}};
}

} // namespace zam
