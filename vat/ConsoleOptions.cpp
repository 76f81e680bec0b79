#include "vat/ConsoleOptions.h"

#include <algorithm>
#include <charconv>

namespace zam {

const char* const ConsoleUsage =
    "Aufruf: mwst-konsole [--program-dir VERZEICHNIS] --tenants 1,3|all [--back] [--settings-only]\n"
    "                    [--backup VERZEICHNIS] [--yes]\n"
    "       mwst-konsole [--program-dir VERZEICHNIS] --check [--tenants 1,3|all] [--settings-only]\n"
    "       mwst-konsole [--program-dir VERZEICHNIS] --restore ORDNER [--yes]\n"
    "  --program-dir   Verzeichnis mit VARNEX.INI (Vorgabe: Verzeichnis des Programms)\n"
    "  --tenants       Mandanten-Nummern, durch Komma getrennt, oder all\n"
    "  --back          Rückumstellung auf 19% bzw. 7%\n"
    "  --settings-only nur die Einstellungen dieser Workstation ändern\n"
    "  --yes           alle Fragen mit Ja beantworten\n"
    "  --check         nur prüfen, ob die Umstellung möglich ist (ändert nichts;\n"
    "                  ohne --tenants alle Mandanten)\n"
    "  --backup        vor der Umstellung alles, was sie ändern kann, in einen neuen\n"
    "                  Ordner in VERZEICHNIS sichern und die Kopie prüfen\n"
    "  --restore       eine solche Datensicherung prüfen und zurückspielen\n";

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
    bool backupGiven = false;
    bool restoreGiven = false;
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
        if (arg == "--back" || arg == "--settings-only" || arg == "--yes" || arg == "--check") {
            bool& target = arg == "--back"    ? options.back
                           : arg == "--yes"   ? options.yes
                           : arg == "--check" ? options.check
                                              : options.settingsOnly;
            if (!flag(target))
                return Failed("Option " + arg + " ist doppelt angegeben.");
            continue;
        }
        if (arg == "--program-dir" || arg == "--tenants" || arg == "--backup" || arg == "--restore") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return Failed("Option " + arg + " ohne Wert.");
            const std::string& value = args[++i];
            bool& given = arg == "--tenants"   ? tenantsGiven
                          : arg == "--backup"  ? backupGiven
                          : arg == "--restore" ? restoreGiven
                                               : programDirGiven;
            if (!flag(given))
                return Failed("Option " + arg + " ist doppelt angegeben.");
            if (arg == "--program-dir") {
                options.programDir = value;
            } else if (arg == "--backup") {
                options.backupDir = value;
            } else if (arg == "--restore") {
                options.restoreFolder = value;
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
    if (restoreGiven &&
        (tenantsGiven || backupGiven || options.check || options.back || options.settingsOnly))
        return Failed("Zu --restore passen nur --program-dir und --yes.");
    if (backupGiven && options.check)
        return Failed("--check ändert nichts und braucht keine Datensicherung (--backup).");
    if (restoreGiven)
        return {options, {}};
    if (!tenantsGiven && options.check)
        options.allTenants = true;
    else if (!tenantsGiven)
        return Failed("Die Angabe --tenants fehlt.");
    return {options, {}};
}

} // namespace zam
