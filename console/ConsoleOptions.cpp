/*
 * Turns the arguments of mwst-konsole into a ConsoleOptions or a German one-line error, and the
 * finished options into the rates of a run. ParseConsoleOptions builds a ConsoleCommandLine, whose
 * constructor ties each option to a field, lets it parse, and then checks which options go
 * together. The forms that replace a run (--journal, --restore, --undo) are settled first and
 * return early, so the later checks can assume an ordinary run, check or dry run. Only then are
 * the texts of --satz, --preise and --tenants read. The help comes from the same declarations, so
 * it lists what the parser accepts.
 */
#include "console/ConsoleOptions.h"

#include "console/CommandLine.h"

#include "vat/engine/ProgressCaption.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <variant>

namespace zam {

namespace {

// The command line of mwst-konsole. Each option is one declaration here and
// one field of ConsoleOptions; what needs more than a flag or a text (the
// tenant list) is read from its text in ParseConsoleOptions.
struct ConsoleCommandLine {
    // Filled directly by the parser, except for the tenants, rates and prices, which arrive as
    // text in the fields below and are converted later.
    ConsoleOptions options;
    std::string tenants;            // "1,3" or "all"; empty when not given
    std::vector<std::string> rates; // "19:16", once per --satz
    std::string prices;             // "netto" or "brutto"; empty when not given
    CommandLine line{
        "mwst-konsole",
        {"mwst-konsole --tenants 1,3|all [ANGABEN]", "mwst-konsole --check [--tenants 1,3|all] [ANGABEN]",
         "mwst-konsole --undo PROTOKOLL [--dry-run] [--report DATEI]",
         "mwst-konsole --restore ORDNER [--yes]", "mwst-konsole --report DATEI --journal PROTOKOLL"},
        "Stellt die Mehrwertsteuer in den Daten der gewählten Mandanten von 19% und 7% auf\n"
        "16% und 5% um (mit --back zurück; mit --satz auf beliebige Sätze) und rechnet\n"
        "jeden Bruttopreis aus seinem Nettopreis neu (mit --preise brutto umgekehrt).",
        "Rückgabewerte:\n"
        "  0  Umstellung beendet bzw. Prüfung ohne Befund\n"
        "  1  abgelehnt oder abgebrochen (Frage mit Nein beantwortet, Prüfung mit Befund,\n"
        "     eine andere Umstellung läuft, ohne Terminal kein --yes)\n"
        "  2  falscher Aufruf oder unbekannter Mandant\n"
        "  3  Fehler bei der Umstellung eines Mandanten"};

    // Passes references to the fields of this object, which Parse writes to later. The object must
    // therefore stay where it was built; a copy or a move would leave the targets pointing at the
    // old one.
    ConsoleCommandLine() {
        line.Value("--program-dir", options.programDir, "VERZEICHNIS",
                   "Verzeichnis mit VARNEX.INI (Vorgabe: Verzeichnis des Programms)");
        line.Value("--tenants", tenants, "1,3|all",
                   "Mandanten-Nummern (ab 1), durch Komma getrennt, oder all für alle");
        line.Flag("--back", options.back,
                  "Rückumstellung: von 16% und 5% auf 19% und 7%, mit --satz jeder Satz\n"
                  "vom neuen zum alten");
        // The one option that may be repeated; ParseRates relies on getting one text for each time
        // it was given.
        line.Values("--satz", rates, "ALT:NEU",
                    "ein Steuersatz und der Satz, auf den er umgestellt wird, in Prozent\n"
                    "mit bis zu zwei Nachkommastellen (19:16, 7:7,5), einmal je Satz;\n"
                    "Vorgabe: --satz 19:16 --satz 7:5");
        line.Value("--preise", prices, "netto|brutto",
                   "netto (Vorgabe): Nettopreise beibehalten, Bruttopreise neu berechnen;\n"
                   "brutto: Bruttopreise beibehalten, Nettopreise neu berechnen (die\n"
                   "Datanorm-Artikel behalten ihre Nettopreise)");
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

// Reads "1,3" as 1 and 3, or returns nothing if any part is not a number from 1 up. The loop also
// runs when start equals the size, so the empty part after the comma in "1," is seen and refused,
// as is an empty text. Duplicates are kept; SelectMandanten drops them.
std::optional<std::vector<std::int32_t>> ParseTenantList(const std::string& text) {
    std::vector<std::int32_t> tenants;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further comma find returns npos, and min makes the last part end with the
        // text.
        const std::size_t end = std::min(text.find(',', start), text.size());
        std::int32_t number = 0;
        const char* first = text.data() + start;
        const char* last = text.data() + end;
        const auto [ptr, ec] = std::from_chars(first, last, number);
        // from_chars skips no blanks and reports overflow, so "1, 3" and numbers beyond 32 bits
        // are refused. Comparing ptr with last refuses a rest, as in "3x".
        if (first == last || ec != std::errc() || ptr != last || number < 1)
            return std::nullopt;
        tenants.push_back(number);
        start = end + 1;
    }
    return tenants;
}

// The missing options are what marks a failure for the caller; the error is just its text.
ConsoleParse Failed(std::string error) {
    return {std::nullopt, std::move(error)};
}

// A percent of --satz in hundredths: digits, then at most two decimals after
// a comma or a point; below 100.
std::optional<int> ParsePercentHundredths(const std::string& text) {
    // Works on whole hundredths so that rates can be compared exactly: "7,5" gives 7 and "5",
    // padded to "50", hence 750, while "7,05" gives 705 and "7" gives 700.
    const std::size_t separator = text.find_first_of(",.");
    const std::string whole = text.substr(0, separator);
    const std::string decimals = separator == std::string::npos ? "" : text.substr(separator + 1);
    // Takes unsigned char because isdigit is undefined for negative values, which the bytes of an
    // umlaut can be where char is signed.
    auto digits = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    // Two digits at most before the separator keep the value below 100, so the largest is 99,99 or
    // 9999. The limit on the decimals also keeps 2 - decimals.size() below from wrapping around. A
    // bare separator, as in "7,", is refused, and so is ",5".
    if (whole.empty() || whole.size() > 2 || !digits(whole) || decimals.size() > 2 || !digits(decimals) ||
        (separator != std::string::npos && decimals.empty()))
        return std::nullopt;
    const std::string padded = decimals + std::string(2 - decimals.size(), '0');
    return std::stoi(whole) * 100 + std::stoi(padded);
}

// The double nearest the decimal, as the tax key table stores a percentage,
// so that a key of 10,7 % compares equal.
long double PercentOf(int hundredths) {
    // Divides in double and only then widens. A division in long double could keep more digits and
    // no longer equal the stored value.
    return static_cast<long double>(static_cast<double>(hundredths) / 100.0);
}

std::string RateError(const std::string& text) {
    return "Ungültige Angabe --satz " + text +
           " (erwartet ALT:NEU in Prozent unter 100, z. B. 19:16 oder 7:7,5)";
}

std::string RateGivenTwice(int rate, const char* side) {
    return "Bei --satz ist der Satz " + ShortPercentText(PercentOf(rate)) + "% zweimal als " + side +
           " Satz angegeben.";
}

// The pairs of --satz, or why they are refused: a percent given twice on one
// side, or as old and new rate (later pairs would convert what earlier ones converted).
std::variant<std::vector<RateChange>, std::string> ParseRates(const std::vector<std::string>& texts) {
    // The rates seen so far are kept in hundredths, so "7" and "7,0" count as the same rate.
    std::vector<RateChange> changes;
    std::vector<int> from;
    std::vector<int> to;
    for (const std::string& text : texts) {
        // Splits at the first colon. A second one, as in 19:16:5, ends up in the new rate and
        // fails there as not a number.
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos)
            return RateError(text);
        const auto oldRate = ParsePercentHundredths(text.substr(0, colon));
        const auto newRate = ParsePercentHundredths(text.substr(colon + 1));
        if (!oldRate || !newRate)
            return RateError(text);
        auto holds = [](const std::vector<int>& rates, int rate) {
            return std::find(rates.begin(), rates.end(), rate) != rates.end();
        };
        if (holds(from, *oldRate))
            return RateGivenTwice(*oldRate, "alter");
        // Two old rates with one new rate, as in 19:16 and 7:16, would leave --back unable to tell
        // which old rate to return to.
        if (holds(to, *newRate))
            return RateGivenTwice(*newRate, "neuer");
        // Added before the check below, so that a pair such as 7:7 is caught as well.
        from.push_back(*oldRate);
        to.push_back(*newRate);
        // Both rates of the pair need the test, since either may clash with an earlier pair: after
        // 19:16, the pair 16:5 repeats 16 as an old rate and 7:19 repeats 19 as a new one.
        for (const int rate : {*oldRate, *newRate})
            if (holds(from, rate) && holds(to, rate))
                return "Bei --satz ist der Satz " + ShortPercentText(PercentOf(rate)) +
                       "% zugleich alter und neuer Satz.";
        changes.push_back({PercentOf(*oldRate), PercentOf(*newRate)});
    }
    return changes;
}

} // namespace

// Reports the first problem found, in the order of the checks below.
ConsoleParse ParseConsoleOptions(const std::vector<std::string>& args) {
    ConsoleCommandLine command;
    const CommandLine::Result result = command.line.Parse(args);
    ConsoleOptions& options = command.options;
    // Comes before every other check, since the fields are not filled then and --tenants would be
    // reported as missing.
    if (result.help) {
        options.help = true;
        return {options, {}};
    }
    if (!result.error.empty())
        return Failed(result.error);
    // Writes a report from an existing journal, so it needs --report, and the options that shape
    // or replace a run are refused.
    if (!options.reportJournal.empty()) {
        if (options.report.empty() || !command.tenants.empty() || !options.backupDir.empty() ||
            !options.undoJournal.empty() || !options.restoreFolder.empty() || options.check || options.back ||
            options.settingsOnly || options.dryRun || !command.rates.empty() || !command.prices.empty())
            return Failed("--journal gilt nur zusammen mit --report, ohne weitere Angaben.");
        return {options, {}};
    }
    // --journal needs no test here, as the block above has already returned for it.
    if (!options.restoreFolder.empty()) {
        if (!command.tenants.empty() || !options.backupDir.empty() || !options.undoJournal.empty() ||
            options.check || options.back || options.settingsOnly || options.dryRun ||
            !options.report.empty() || !command.rates.empty() || !command.prices.empty())
            return Failed("Zu --restore passen nur --program-dir und --yes.");
        return {options, {}};
    }
    // Stands before the --undo block, which therefore does not test for a backup itself.
    if (!options.backupDir.empty() && (options.check || options.dryRun || !options.undoJournal.empty()))
        return Failed("--backup gilt nur für eine Umstellung, nicht mit --check, --dry-run oder --undo.");
    // Returns before --tenants is asked for; Run likewise turns to the undo before it selects
    // tenants.
    if (!options.undoJournal.empty()) {
        if (!command.tenants.empty() || options.back || options.settingsOnly || options.check ||
            !command.rates.empty() || !command.prices.empty())
            return Failed("Mit --undo gelten nur --program-dir, --dry-run, --report und --yes.");
        return {options, {}};
    }
    // When both are given, the message names --dry-run only.
    if (options.check && (options.dryRun || !options.report.empty()))
        return Failed(std::string("Die Angabe ") + (options.dryRun ? "--dry-run" : "--report") +
                      " passt nicht zu --check.");
    const auto rates = ParseRates(command.rates);
    if (const auto* error = std::get_if<std::string>(&rates))
        return Failed(*error);
    // Stays empty without --satz, which RunRatesOf takes as the sign to use the default rates.
    options.rates = std::get<std::vector<RateChange>>(rates);
    // "netto" needs no branch of its own, because KeepNet is already the default. The comparison
    // is exact, so "Brutto" is refused.
    if (command.prices == "brutto")
        options.prices = PriceMode::KeepGross;
    else if (!command.prices.empty() && command.prices != "netto")
        return Failed("Ungültige Angabe --preise " + command.prices + " (erwartet netto oder brutto)");
    // Only a check may leave out --tenants and then covers all of them; a run or dry run has to
    // name its tenants or say all. Whether a number exists is found out later, in SelectMandanten.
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

// Without given rates the constructor that takes no list supplies its own. The list is passed on
// as old and new even with --back; the direction alone does the reversal, so 19:16 then leads from
// 16 to 19.
RunRates RunRatesOf(const ConsoleOptions& options) {
    const RunDirection direction = options.back ? RunDirection::SwitchBack : RunDirection::SwitchOver;
    if (options.rates.empty())
        return RunRates(direction, options.prices);
    return RunRates(direction, options.rates, options.prices);
}

// Builds the declarations just for their help text and parses nothing.
std::string ConsoleHelp() {
    return ConsoleCommandLine().line.Help();
}

} // namespace zam
