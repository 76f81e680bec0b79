/*
 * Tests the console program on two levels: option parsing, rate selection, help text and progress
 * output are called directly, while the built mwst-konsole runs through the shell on a demo
 * installation in a temporary directory. The process tests share one pattern: make the
 * installation, record its files or a snapshot, run the program, then compare exit status, German
 * output and files with the record. CheckConversion judges what a conversion changed, and
 * ChangedFiles shows that a refused run left the installation alone.
 */
#include "support/RunLockChild.h"
#include "support/TempDir.h"
#include "tests/vat/ConversionOracle.h"

#include "console/ConsoleOptions.h"
#include "console/ConsoleProgress.h"
#include "demo/DemoInstallation.h"
#include "platform/installation/InstallationBackup.h"
#include "vat/journal/ChangeJournal.h"

#include <gtest/gtest.h>

#include <map>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace zam {
namespace {

namespace fs = std::filesystem;
using namespace zam::test;

// What one run left behind: the exit status, or -1 when the shell did not exit normally, and the
// full bytes of both output streams.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Puts each entry on its own line, for the message of a failed expectation.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    return text;
}

// A command line and what it parses to: the options, or the German error.
struct OptionsCase {
    // Becomes part of the test's name, so it must be unique in the table and hold nothing but
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    ConsoleOptions options = {};
    // Empty means that the arguments must parse and give `options`; otherwise `options` is not
    // looked at.
    std::string error = {};
};

ConsoleOptions Tenants(std::vector<std::int32_t> tenants) {
    ConsoleOptions options;
    options.tenants = std::move(tenants);
    return options;
}

// Works on a copy and returns it, so calls can be nested: With(With(Tenants({1, 3}), back), yes)
// sets both flags on one value.
ConsoleOptions With(ConsoleOptions options, bool ConsoleOptions::*flag) {
    options.*flag = true;
    return options;
}

// Must stand before OptionsCases: objects at namespace scope in one file are initialised in the
// order of their definitions, and the table copies this one.
const ConsoleOptions AllTenants = With({}, &ConsoleOptions::allTenants);

// GoogleTest finds this overload by the argument's namespace and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << c.name;
}

// A row without a fourth member expects success, one with it expects exactly that message. Help
// discards the rest: `--tenants 1 -h` yields the help flag without the tenant, and a doubled or
// unknown option ahead of --help raises no error. --check without a list stands for all tenants,
// whereas a conversion without one is refused.
const OptionsCase OptionsCases[] = {
    {"allTenants", {"--tenants", "all"}, AllTenants},
    {"listBackYes",
     {"--tenants", "1,3", "--back", "--yes"},
     With(With(Tenants({1, 3}), &ConsoleOptions::back), &ConsoleOptions::yes)},
    {"programDirSettingsOnly",
     {"--program-dir", "/x/Programm", "--tenants", "7", "--settings-only"},
     [] {
         // With takes pointers to bool members only, so a lambda called on the spot sets the
         // members of other types.
         ConsoleOptions o = With(Tenants({7}), &ConsoleOptions::settingsOnly);
         o.programDir = "/x/Programm";
         return o;
     }()},
    {"valuesAfterEquals",
     {"--tenants=2,12", "--program-dir=/a b"},
     [] {
         // The value is everything after the equals sign, so the blank in "/a b" belongs to the
         // path.
         ConsoleOptions o = Tenants({2, 12});
         o.programDir = "/a b";
         return o;
     }()},
    {"checkWithoutTenantsMeansAll", {"--check"}, With(AllTenants, &ConsoleOptions::check)},
    {"checkOfSomeTenants", {"--check", "--tenants", "3,5"}, With(Tenants({3, 5}), &ConsoleOptions::check)},
    {"helpShort", {"--tenants", "1", "-h"}, With({}, &ConsoleOptions::help)},
    {"helpWinsOverWrongUsage", {"--yes", "--yes", "--frage", "--help"}, With({}, &ConsoleOptions::help)},
    {"nothing", {}, {}, "Die Angabe --tenants fehlt."},
    {"onlyFlags", {"--yes", "--back"}, {}, "Die Angabe --tenants fehlt."},
    {"tenantsAtTheEnd", {"--tenants"}, {}, "Die Angabe --tenants braucht einen Wert."},
    {"tenantsEmpty", {"--tenants", ""}, {}, "Die Angabe --tenants braucht einen Wert."},
    {"tenantsEmptyAfterEquals", {"--tenants="}, {}, "Die Angabe --tenants braucht einen Wert."},
    {"programDirBeforeAnOption",
     {"--program-dir", "--tenants", "1"},
     {},
     "Die Angabe --program-dir braucht einen Wert."},
    {"emptyListEntry", {"--tenants", "1,,3"}, {}, "Ungültige Mandantenliste: 1,,3"},
    {"trailingComma", {"--tenants", "1,"}, {}, "Ungültige Mandantenliste: 1,"},
    {"letter", {"--tenants", "1,x"}, {}, "Ungültige Mandantenliste: 1,x"},
    {"tenantZero", {"--tenants", "0"}, {}, "Ungültige Mandantenliste: 0"},
    {"negativeTenant", {"--tenants", "-2"}, {}, "Ungültige Mandantenliste: -2"},
    {"tenantBeyondInt32", {"--tenants", "99999999999"}, {}, "Ungültige Mandantenliste: 99999999999"},
    {"tenantsTwice", {"--tenants", "1", "--tenants", "2"}, {}, "Die Angabe --tenants ist doppelt angegeben."},
    {"flagTwice", {"--tenants", "1", "--yes", "--yes"}, {}, "Die Angabe --yes ist doppelt angegeben."},
    {"flagWithValue", {"--tenants", "1", "--back=nein"}, {}, "Die Angabe --back hat keinen Wert."},
    {"unknownOption", {"--tenants", "1", "--verbose"}, {}, "Unbekannte Angabe: --verbose"},
    {"abbreviatedOption", {"--ten", "1"}, {}, "Unbekannte Angabe: --ten"},
    {"secondValue", {"--tenants", "1", "2"}, {}, "Unbekannte Angabe: 2"},
    {"dryRunWithReport",
     {"--dry-run", "--tenants", "1", "--report", "p.csv"},
     [] {
         // --dry-run and --report go together with a tenant list; the rows checkWithDryRun and
         // checkWithReport show that --check accepts neither.
         ConsoleOptions o = With(Tenants({1}), &ConsoleOptions::dryRun);
         o.report = "p.csv";
         return o;
     }()},
    {"undoDryRun",
     {"--undo", "j.csv", "--dry-run"},
     [] {
         // An undo needs no tenants: allTenants stays false and the list empty, and the row
         // undoWithTenants refuses a list given all the same.
         ConsoleOptions o = With({}, &ConsoleOptions::dryRun);
         o.undoJournal = "j.csv";
         return o;
     }()},
    {"reportWithoutValue", {"--tenants", "1", "--report"}, {}, "Die Angabe --report braucht einen Wert."},
    {"checkWithDryRun", {"--check", "--dry-run"}, {}, "Die Angabe --dry-run passt nicht zu --check."},
    {"checkWithReport", {"--check", "--report", "x.csv"}, {}, "Die Angabe --report passt nicht zu --check."},
    {"dryRunTwice",
     {"--dry-run", "--dry-run", "--tenants", "1"},
     {},
     "Die Angabe --dry-run ist doppelt angegeben."},
    {"backupWithCheck",
     {"--check", "--backup", "/s"},
     {},
     "--backup gilt nur für eine Umstellung, nicht mit --check, --dry-run oder --undo."},
    {"restoreWithTenants",
     {"--restore", "/s/b", "--tenants", "1"},
     {},
     "Zu --restore passen nur --program-dir und --yes."},
    {"undoWithTenants",
     {"--undo", "j.csv", "--tenants", "1"},
     {},
     "Mit --undo gelten nur --program-dir, --dry-run, --report und --yes."},
    {"singleDash", {"-yes", "--tenants", "1"}, {}, "Unbekannte Angabe: -yes"},
    {"reportOfAJournal",
     {"--report", "b.csv", "--journal", "j.mwst"},
     [] {
         // A report on an existing journal is a task of its own and works without tenants. The
         // rows journalWithoutReport and journalWithTenants hold the other side of this rule.
         ConsoleOptions o;
         o.report = "b.csv";
         o.reportJournal = "j.mwst";
         return o;
     }()},
    {"ratesInTheirOrderWithCommaOrPoint",
     {"--tenants", "1", "--satz", "19:20", "--satz=7:7,5", "--satz", "10.7:0", "--preise", "brutto"},
     [] {
         ConsoleOptions o = Tenants({1});
         // The pairs keep the order of the command line. 7.5 is exact in binary and matches in any
         // precision; 10.7 is not, so the cast pins the expected value to the nearest double.
         o.rates = {{19, 20}, {7, 7.5L}, {static_cast<double>(10.7), 0}};
         // Gross has to be asked for: the row pricesNet expects the same options after `--preise
         // netto` as with no price option.
         o.prices = PriceMode::KeepGross;
         return o;
     }()},
    {"pricesNet", {"--tenants", "1", "--preise", "netto"}, Tenants({1})},
    {"pricesUnknown",
     {"--tenants", "1", "--preise", "mittel"},
     {},
     "Ungültige Angabe --preise mittel (erwartet netto oder brutto)"},
    {"pricesTwice",
     {"--tenants", "1", "--preise", "netto", "--preise", "brutto"},
     {},
     "Die Angabe --preise ist doppelt angegeben."},
    {"rateWithoutValue", {"--tenants", "1", "--satz"}, {}, "Die Angabe --satz braucht einen Wert."},
    {"rateEmpty",
     {"--tenants", "1", "--satz", "19:16", "--satz="},
     {},
     "Die Angabe --satz braucht einen Wert."},
    {"rateTwiceOld",
     {"--tenants", "1", "--satz", "19:16", "--satz", "19:15"},
     {},
     "Bei --satz ist der Satz 19% zweimal als alter Satz angegeben."},
    {"rateTwiceNew",
     {"--tenants", "1", "--satz", "19:7,5", "--satz", "7:7.50"},
     {},
     "Bei --satz ist der Satz 7,5% zweimal als neuer Satz angegeben."},
    {"rateOldAndNew",
     {"--tenants", "1", "--satz", "19:16", "--satz", "16:10"},
     {},
     "Bei --satz ist der Satz 16% zugleich alter und neuer Satz."},
    {"rateUnchanged",
     {"--tenants", "1", "--satz", "7:7"},
     {},
     "Bei --satz ist der Satz 7% zugleich alter und neuer Satz."},
    {"ratesWithUndo",
     {"--undo", "j.mwst", "--satz", "19:16"},
     {},
     "Mit --undo gelten nur --program-dir, --dry-run, --report und --yes."},
    {"journalWithoutReport",
     {"--journal", "j.mwst"},
     {},
     "--journal gilt nur zusammen mit --report, ohne weitere Angaben."},
    {"journalWithTenants",
     {"--report", "b.csv", "--journal", "j.mwst", "--tenants", "1"},
     {},
     "--journal gilt nur zusammen mit --report, ohne weitere Angaben."},
};

class ConsoleOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ConsoleOptionsTest, parsesToTheOptionsOrOneGermanError) {
    const OptionsCase& c = GetParam();
    const ConsoleParse parse = ParseConsoleOptions(c.args);
    if (c.error.empty()) {
        // An assertion rather than an expectation, because the next line dereferences the options,
        // which are empty after an error.
        ASSERT_TRUE(parse.options) << parse.error;
        EXPECT_EQ(*parse.options, c.options);
    } else {
        EXPECT_FALSE(parse.options);
        EXPECT_EQ(parse.error, c.error);
    }
}

// Names each test after its case, as in
// Cases/ConsoleOptionsTest.parsesToTheOptionsOrOneGermanError/tenantZero, so that a filter can
// pick a single row.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleOptionsTest, ::testing::ValuesIn(OptionsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The refused texts lack a side, reach 100 percent, carry a sign, a blank, a percent sign or a
// second colon, or have a decimal part that is empty, too long or doubled. The accepted ones mark
// the border: 99,99 with two decimals passes where 100 and 1,234 fail, 0 is a valid rate, and a
// leading zero as in 07 does no harm.
TEST(ConsoleRates, aWrongRateIsRefusedNamingItsText) {
    for (const char* rate : {"19", "19:", ":16", "19-16", "100:16", "19:100", "-1:5", "19:1,234", "19:16,",
                             "19:,5", "19:16:5", "1 9:16", "19:16%", "19,5,1:2", "x:y", "123:4"}) {
        // A value may begin with a single dash: -1:5 is refused as a rate, not as a missing value,
        // unlike --program-dir followed by --tenants in the table above.
        const ConsoleParse parse = ParseConsoleOptions({"--tenants", "1", "--satz", rate});
        EXPECT_FALSE(parse.options) << rate;
        EXPECT_EQ(parse.error, "Ungültige Angabe --satz " + std::string(rate) +
                                   " (erwartet ALT:NEU in Prozent unter 100, z. B. 19:16 oder 7:7,5)");
    }
    for (const char* rate : {"0:19", "99,99:0", "07:5,1", "19.5:16.25"})
        EXPECT_TRUE(ParseConsoleOptions({"--tenants", "1", "--satz", rate}).options) << rate;
}

// With no rates given, the way back is 16 to 19 and 5 to 7. Given pairs are swapped one by one and
// keep their order: 19:20 and 7:7,5 become 20 to 19 and 7,5 to 7. Without `back` they pass through
// unchanged, and the price mode is carried along.
TEST(ConsoleRates, theBackReversesThePairsGivenOrThoseOf2020) {
    ConsoleOptions options;
    options.back = true;
    EXPECT_EQ(RunRatesOf(options).changes, (std::vector<RateChange>{{16, 19}, {5, 7}}));
    options.rates = {{19, 20}, {7, 7.5L}};
    const RunRates back = RunRatesOf(options);
    EXPECT_EQ(back.changes, (std::vector<RateChange>{{20, 19}, {7.5L, 7}}));
    EXPECT_EQ(back.direction, RunDirection::SwitchBack);
    options.back = false;
    options.prices = PriceMode::KeepGross;
    EXPECT_EQ(RunRatesOf(options).changes, options.rates);
    EXPECT_EQ(RunRatesOf(options).prices, PriceMode::KeepGross);
}

// Pins the help from both sides: each option named here needs a line with a description, and the
// count of fifteen fails as soon as the help lists an option that is absent here. The English
// words at the end catch text left untranslated.
TEST(ConsoleHelp, describesEveryOptionInGerman) {
    const std::string help = ConsoleHelp();
    EXPECT_EQ(help.rfind("Aufruf: mwst-konsole --tenants 1,3|all [ANGABEN]\n", 0), 0u) << help;
    std::istringstream lines(help);
    std::vector<std::string> optionLines;
    // An option line starts with exactly two blanks and a dash. Lines indented further, such as a
    // continued description, are not counted.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  -", 0) == 0)
            optionLines.push_back(line);
    for (const char* option :
         {"-h,--help", "--program-dir VERZEICHNIS", "--tenants 1,3|all", "--back", "--satz ALT:NEU",
          "--preise netto|brutto", "--settings-only", "--yes", "--check", "--dry-run", "--report DATEI",
          "--journal PROTOKOLL", "--undo PROTOKOLL", "--backup VERZEICHNIS", "--restore ORDNER"}) {
        // The blank after the option makes the match cover its whole text: "--back " is not found
        // in the line of "--backup VERZEICHNIS".
        const auto line = std::find_if(optionLines.begin(), optionLines.end(), [&](const std::string& l) {
            return l.rfind("  " + std::string(option) + " ", 0) == 0;
        });
        // Must stop the test here, since the next check dereferences the iterator.
        ASSERT_NE(line, optionLines.end()) << option << "\n" << help;
        // Its description follows on the same line.
        EXPECT_NE(line->find_first_not_of(' ', 2 + std::string(option).size()), std::string::npos) << *line;
    }
    EXPECT_EQ(optionLines.size(), 15u) << "an option without its line here:\n" << help;
    for (const char* english : {"Usage", "OPTIONS", "Options", "TEXT", "REQUIRED", "Print this help"})
        EXPECT_EQ(help.find(english), std::string::npos) << english;
    EXPECT_NE(help.find("Rückgabewerte:"), std::string::npos);
}

// 25000 records give the start line and the lines at 10000 and 20000; the remaining 5000 add
// nothing, and no closing line follows. The second table has three records and so gets its start
// line alone. File names are shown as German terms and rates with a decimal comma, so 7.5 appears
// as 7,5%.
TEST(ConsoleProgress, withoutATerminalWritesAStartLineAndOneEveryTenThousandRecords) {
    std::ostringstream out;
    ConsoleProgress progress(out, false);
    for (int i = 1; i <= 25000; ++i)
        progress.Report(25000, i, 1, "ARTIKEL.DB", 19, 16);
    for (int i = 1; i <= 3; ++i)
        progress.Report(3, i, 12, "STLOHN.DB", 7.5L, 5);
    // Adds nothing to the text here, because each plain line already ended with its own newline.
    progress.EndLine();
    const std::string artikel = "Mandant 1: Stamm-Artikel mit 19% Mehrwertsteuer werden auf 16% umgestellt";
    EXPECT_EQ(out.str(),
              artikel + " …\n" + artikel + " … 10000 von 25000\n" + artikel +
                  " … 20000 von 25000\n"
                  "Mandant 12: Stammdaten-Löhne mit 7,5% Mehrwertsteuer werden auf 5% umgestellt …\n");
}

using namespace std::chrono_literals;

TEST(ConsoleProgress, onATerminalRedrawsOneBarPerTableInPlaceAtMostEveryTenthSecond) {
    std::ostringstream out;
    std::chrono::steady_clock::time_point now{};
    // The progress reads the time through this lambda, so the elapsed time it shows depends on
    // nothing but the test. A width of 200 leaves room for the whole line.
    ConsoleProgress progress(out, true, 200, [&] { return now; });
    const std::string artikel = "Mandant 1: Stamm-Artikel mit 19% Mehrwertsteuer werden auf 16% umgestellt";
    // A thousand records in no time: drawn at the start and at the end only.
    for (int i = 1; i <= 1000; ++i)
        progress.Report(1000, i, 1, "ARTIKEL.DB", 19, 16);
    // The clock stands still, so nothing is redrawn between the first and the last record. Record
    // 1 of 1000 is 0.1 percent and shows as 0%; the last record draws the full bar and ends the
    // line.
    EXPECT_EQ(out.str(), "\r[--------------------]   0%  0:00  " + artikel +
                             "\r[####################] 100%  0:00  " + artikel + "\n");

    // Records every 10 ms for 71 s: at most ten redraws a second, the time counted from the table's start.
    out.str("");
    // Record i is reported at (i - 1) times 10 ms, so record 7101 comes at 71.0 s, which is shown
    // as 1:11, and 7101 of 14200 is just over half: 50% and ten of the twenty cells. Ten redraws a
    // second over 71.1 s make about 711, hence the upper bound of 712. The lower bound is half of
    // that, so a bar that hardly moves fails as well.
    for (int i = 1; i <= 7110; ++i) {
        progress.Report(14200, i, 3, "Artikel.tdbt", 7, 5);
        now += 10ms;
    }
    std::string text = out.str();
    const auto redraws = std::count(text.begin(), text.end(), '\r');
    EXPECT_LE(redraws, 712);
    EXPECT_GE(redraws, 356);
    EXPECT_NE(text.find("\r[##########----------]  50%  1:11  Mandant 3: Datanorm-Artikel mit 7% "
                        "Mehrwertsteuer werden auf 5% umgestellt"),
              std::string::npos)
        << text.substr(text.size() - 300);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "the table is not done";

    // Another table ends the open line before its own bar; EndLine ends it once.
    progress.Report(2, 1, 3, "STLOHN.DB", 7, 5);
    progress.EndLine();
    progress.EndLine();
    text = out.str();
    // The new table starts with record 1 of 2, hence 50%, and with its own time of 0:00, although
    // `now` was not set back. The newline in front closes the unfinished line of the previous
    // table.
    EXPECT_NE(text.find("umgestellt\n\r[##########----------]  50%  0:00  Mandant 3: Stammdaten-Löhne"),
              std::string::npos);
    // "umgestellt" and the newline are eleven bytes. Of the two newlines counted next, one came
    // with the change of table and one from the first EndLine; the second EndLine added none.
    EXPECT_EQ(text.substr(text.size() - 11), "umgestellt\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

// While a table opens the engine reports 0 of 0: shown as not yet begun, never as done.
TEST(ConsoleProgress, aTableStillOpeningIsAtNoneAndNotDone) {
    const std::string lohn = "Mandant 3: Stammdaten-Löhne mit 7% Mehrwertsteuer werden auf 5% umgestellt";
    std::ostringstream bar;
    std::chrono::steady_clock::time_point now{};
    ConsoleProgress terminal(bar, true, 200, [&] { return now; });
    std::ostringstream plain;
    ConsoleProgress lines(plain, false);
    // Both kinds of output get the same four reports. A total of 0 allows no percentage, so the
    // opening table has to be shown as 0% and must not be taken for a finished one, although 0 of
    // 0 records are left.
    for (ConsoleProgress* progress : {&terminal, &lines}) {
        progress->Report(0, 0, 3, "STLOHN.DB", 7, 5);
        now += 1s;
        progress->Report(0, 0, 3, "STLOHN.DB", 7, 5);
        progress->Report(2, 1, 3, "STLOHN.DB", 7, 5);
        progress->Report(2, 2, 3, "STLOHN.DB", 7, 5);
    }
    // Four reports give three bars. The second 0 of 0 is drawn because a second has passed; record
    // 1 of 2 arrives at the same moment and is skipped; record 2 of 2 is drawn regardless of the
    // time, because it completes the table.
    EXPECT_EQ(bar.str(), "\r[--------------------]   0%  0:00  " + lohn +
                             "\r[--------------------]   0%  0:01  " + lohn +
                             "\r[####################] 100%  0:01  " + lohn + "\n");
    // The start line is written at the first 0 of 0 and is not repeated when the counting begins.
    EXPECT_EQ(plain.str(), lohn + " …\n");
}

TEST(ConsoleProgress, aBarLineStaysNarrowerThanTheTerminal) {
    std::ostringstream out;
    ConsoleProgress progress(out, true, 60, [] { return std::chrono::steady_clock::time_point{}; });
    progress.Report(10, 10, 123, "ARTSTLST.DB", 19, 16);
    // The line takes 59 columns on a terminal of 60: 35 for bar, percentage and time, 23 for the
    // text and one for the ellipsis. The ü counts as one column although it has two bytes in
    // UTF-8, so the cut goes by characters.
    EXPECT_EQ(out.str(), "\r[####################] 100%  0:00  Mandant 123: Artikelstü…\n");
}

// Runs the built console program with its standard input not a terminal.
class ConsoleTest : public ::testing::Test {
protected:
    // Thirty articles and forty Datanorm articles, as in the case "demo" of DryRunTest. Tenants 1
    // to 6 exist afterwards; tenant 9 is the unknown one in the tests below.
    void MakeInstallation() { makeDemoInstallation({m_root / "inst", 6, 30, 40, 3}); }
    fs::path Installation() const { return m_root / "inst"; }

    // `env`: assignments for the program's environment ("TMPDIR='/x' ").
    Outcome Run(const std::string& args, const std::string& env = "") const {
        // Each run overwrites these two files, so their bytes are read into the result at once.
        // They lie beside the installation, not in it, and so do not show up when its files are
        // compared.
        const fs::path out = m_root / "out.txt", err = m_root / "err.txt";
        // The text goes through the shell: paths in `args` need their own quotes, and `env` must
        // end with a blank. With /dev/null as input no question can be answered, so the
        // conversions in these tests pass --yes.
        const std::string command = env + "'" + ZAM_BIN_DIR + "/mwst-konsole' " + args + " </dev/null >'" +
                                    out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readBytes(out), readBytes(err)};
    }

    // Ends with a blank so that further options can be appended directly.
    std::string ProgramDir() const {
        return "--program-dir '" + (Installation() / "Programm").string() + "' ";
    }

    // Must be declared before m_root, which takes its path from it: members are initialised in the
    // order of their declaration.
    TempDir m_dir;
    const fs::path m_root = m_dir.path();
};

// Together the tests pin the exit statuses: 0 for success, 1 for a refusal or for problems found
// by a check, 2 for wrong arguments including an unknown tenant, 3 for an error during the
// conversion. No installation exists here, so these errors come from the arguments alone.
TEST_F(ConsoleTest, wrongUsageEndsWithStatusTwoAndOneLineHelpWithStatusZero) {
    for (const char* args :
         {"", "--tenants", "--tenants 1,x", "--tenants 1 --frage", "--yes --yes --tenants 1",
          "--restore x --tenants 1", "--tenants 1 --satz 19:100", "--tenants 1 --satz 19:16 --satz 19:5",
          "--tenants 1 --satz 7,555:5", "--tenants 1 --preise mittel"}) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 2) << args;
        EXPECT_EQ(o.out, "") << args;
        EXPECT_EQ(o.err.rfind("mwst-konsole: ", 0), 0u) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    // The parser's message is the bare "Unbekannte Angabe: --frage"; the program puts its name in
    // front and the hint at --help behind.
    EXPECT_EQ(Run("--tenants 1 --frage").err,
              "mwst-konsole: Unbekannte Angabe: --frage (--help zeigt alle Angaben)\n");

    const Outcome help = Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, ConsoleHelp());
    EXPECT_EQ(help.err, "");
}

TEST_F(ConsoleTest, undoesTheJournalOfARunWithoutQuestions) {
    MakeInstallation();
    const Files original = ReadFiles(Installation());
    ASSERT_EQ(Run("--yes " + ProgramDir() + "--tenants all").status, 0);
    // One run leaves one journal in this folder, so the path assigned last is that of the run to
    // undo.
    fs::path journal;
    for (const auto& entry : fs::directory_iterator(Installation() / "System" / "MwSt-Protokolle"))
        journal = entry.path();
    // Refused as wrong usage, so the undo below still finds the changes of the run in place.
    EXPECT_EQ(Run(ProgramDir() + "--undo '" + journal.string() + "' --tenants 1").status, 2);

    const Outcome undo = Run(ProgramDir() + "--undo '" + journal.string() + "'");
    // Nothing touched the installation between run and undo, so the count of conflicts checked
    // next has to be 0.
    ASSERT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_NE(undo.out.find("\nKonflikte (bleiben, wie sie sind): 0\n"), std::string::npos) << undo.out;
    EXPECT_NE(undo.out.find("Protokoll der Rücknahme:\n"), std::string::npos) << undo.out;
    // Every file as before the run but the tax key tables, which keep the created keys.
    Files now = ReadFiles(Installation());
    std::erase_if(now, [](const auto& f) { return f.first.starts_with("System/MwSt-Protokolle"); });
    // Walks the files from before the run, so files added since do not count, while a file that
    // vanished makes at() throw and fails the test. "STSTEUER." covers the companion files of the
    // tax key table as well, and files in a Datanorm folder are left out of the comparison too.
    for (const auto& [path, bytes] : original)
        if (path.find("STSTEUER.") == std::string::npos && path.find("/Datanorm/") == std::string::npos) {
            // Compared inside EXPECT_TRUE, so a difference prints the path and not the bytes of
            // two tables.
            EXPECT_TRUE(now.at(path) == bytes) << path;
        }
}

// Neither call finds an installation in m_root. Without --yes the error stream names that option;
// with it the program gets as far as the missing ini file and reports this on standard output.
TEST_F(ConsoleTest, refusesWithoutTerminalOrWithoutInstallation) {
    const Outcome noTerminal = Run("--program-dir '" + m_root.string() + "' --tenants all");
    EXPECT_EQ(noTerminal.status, 1);
    EXPECT_NE(noTerminal.err.find("--yes"), std::string::npos) << noTerminal.err;

    const Outcome noIni = Run("--yes --program-dir '" + m_root.string() + "' --tenants all");
    EXPECT_EQ(noIni.status, 1);
    EXPECT_NE(noIni.out.find("Die Datei \"varnex.ini\" wurde nicht gefunden."), std::string::npos)
        << noIni.out;
}

TEST_F(ConsoleTest, switchesTheDemoInstallationOverAndBack) {
    MakeInstallation();
    const Snapshot original = TakeSnapshot(Installation());
    const Outcome over = Run("--yes " + ProgramDir() + "--tenants all");
    ASSERT_EQ(over.status, 0) << over.out << over.err;
    // Progress goes to the error stream, questions and summary to standard output, so each stream
    // is searched for its own texts.
    EXPECT_NE(over.err.find("Mandant 1: Stamm-Artikel mit 19% Mehrwertsteuer werden auf 16% umgestellt"),
              std::string::npos)
        << over.err;
    // --yes answers the questions but does not hide them: their texts still appear in the output.
    for (const char* question : {"Haben Sie eine Datensicherung", "Mehrwertsteuer-Umstellung starten?",
                                 "HINWEIS:", "Bitte überprüfen Sie unter Stammdaten - Steuerschlüssel"})
        EXPECT_NE(over.out.find(question), std::string::npos) << question;
    const Snapshot switchedOver = TakeSnapshot(Installation());
    auto differences =
        CheckConversion(Installation(), original, switchedOver, {0, false, {1, 2, 3, 4, 5, 6}});
    // The options of CheckConversion above start with 0 for the switch over, where the way back
    // below passes 1, and the list names the tenants that have to be converted.
    EXPECT_TRUE(differences.empty()) << Lines(differences);

    // After the run, what it changed per tenant and table, and where its journal lies.
    for (const char* summary :
         {"\nMandant 1, ARTIKEL.DB: ", ", STSTEUER.DB: ", "Protokoll der Änderungen:\n"})
        EXPECT_NE(over.out.find(summary), std::string::npos) << summary << "\n" << over.out;
    EXPECT_NE(over.out.find((Installation() / "System" / "MwSt-Protokolle").string()), std::string::npos);

    const Outcome back = Run("--yes --back " + ProgramDir() + "--tenants all");
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_NE(back.out.find("Umstellung beendet."), std::string::npos);
    EXPECT_NE(back.out.find("\nMandant 1, ARTIKEL.DB: "), std::string::npos) << back.out;
    // The base is the state after the first run, not the original, because the way back is judged
    // by what it does to the converted records.
    differences = CheckConversion(Installation(), switchedOver, TakeSnapshot(Installation()),
                                  {1, false, {1, 2, 3, 4, 5, 6}});
    EXPECT_TRUE(differences.empty()) << Lines(differences);
}

// Other rates, keeping the gross prices: the dry run counts the net prices it
// would recompute, the run converts as the oracle says and names the mode.
TEST_F(ConsoleTest, convertsToTheRatesGivenKeepingTheGrossPrices) {
    MakeInstallation();
    const Snapshot original = TakeSnapshot(Installation());
    const std::string rates = "--satz 19:20 --satz 7:7,5 --preise brutto ";
    const Files files = ReadFiles(Installation());
    // The dry run goes first, on the state that `original` describes. Since it leaves the files
    // alone, the same snapshot still serves as the base for the real run.
    const Outcome dry = Run(ProgramDir() + "--dry-run " + rates + "--tenants all");
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("Nettopreise neu berechnet"), std::string::npos) << dry.out;
    EXPECT_TRUE(ReadFiles(Installation()) == files) << "the dry run writes nothing";

    const Outcome run = Run("--yes " + ProgramDir() + rates + "--tenants all");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("Mandant 1: Stamm-Artikel mit 7% Mehrwertsteuer werden auf 7,5% umgestellt"),
              std::string::npos)
        << run.err;
    for (const char* text : {"wird durch", "(7,5%) ersetzt", "Steuerschlüssel für 20% bzw. 7,5%.",
                             "Preise: Bruttopreise beibehalten (Nettopreise werden neu berechnet"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    // The oracle takes rates in hundredths of a percent: 19:20 is {1900, 2000} and 7:7,5 is {700,
    // 750}. The last value, true, goes with `--preise brutto`.
    const auto differences =
        CheckConversion(Installation(), original, TakeSnapshot(Installation()),
                        {0, false, {1, 2, 3, 4, 5, 6}, {}, {}, {{1900, 2000}, {700, 750}}, true});
    EXPECT_TRUE(differences.empty()) << Lines(differences);
}

// The backup before a real run puts every file back byte for byte; a backup
// whose copy was damaged is refused, naming the file, before anything is written.
TEST_F(ConsoleTest, aBackupBeforeTheRunRestoresEveryFileAndADamagedOneIsRefused) {
    MakeInstallation();
    const fs::path backups = m_root / "Sicherungen";
    fs::create_directories(backups);
    const Files before = ReadFiles(Installation());
    const Outcome run = Run("--yes " + ProgramDir() + "--tenants 1,3 --backup '" + backups.string() + "'");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Compares positions: the backup has to be finished and verified before the question about a
    // backup appears. Were the first text missing, find would return npos, the largest value, and
    // the check would fail.
    EXPECT_LT(run.out.find("Die Datensicherung ist angelegt und geprüft"),
              run.out.find("Haben Sie eine Datensicherung"))
        << run.out;
    // --backup names a parent directory and the run creates a folder of its own in it; --restore
    // wants that inner folder.
    const fs::directory_iterator entry(backups);
    ASSERT_NE(entry, fs::directory_iterator());
    const fs::path folder = entry->path();
    const Files afterRun = ReadFiles(Installation());
    // Without a change made by the run, the restore below would prove nothing.
    ASSERT_FALSE(ChangedFiles(before, afterRun).empty());

    const fs::path copy = folder / "Installation" / "MAND001" / "ARTIKEL.DB";
    const std::string copied = readBytes(copy);
    std::string damaged = copied;
    // Flips a single bit in the middle. The size stays the same, so the damage can be found by the
    // content but not by the length.
    damaged[damaged.size() / 2] ^= 1;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the program starts.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << damaged;
    const std::string restore = "--yes " + ProgramDir() + "--restore '" + folder.string() + "'";
    const Outcome refused = Run(restore);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("Installation/MAND001/ARTIKEL.DB\" der Datensicherung"), std::string::npos)
        << refused.out;
    // Measured against the state after the run: a refused restore must leave the converted files
    // as they are and not put back a part of them.
    EXPECT_EQ(ChangedFiles(afterRun, ReadFiles(Installation())), std::vector<std::string>{});

    // With the old byte back in place the same folder is accepted, so the refusal left no lasting
    // mark on the backup.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << copied;
    const Outcome restored = Run(restore);
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
    // Every file is as before the run; only the run's journal is left.
    const std::vector<std::string> changed = ChangedFiles(before, ReadFiles(Installation()));
    ASSERT_EQ(changed.size(), 1u) << Lines(changed);
    EXPECT_EQ(changed[0].rfind("System/MwSt-Protokolle/", 0), 0u) << changed[0];
}

// A restore that did not finish leaves the installation partly at the
// backup's state: every other task refuses, naming the backup, until the
// restore is run again.
TEST_F(ConsoleTest, anUnfinishedRestoreRefusesEveryOtherTaskUntilItIsRepeated) {
    MakeInstallation();
    const fs::path backups = m_root / "Sicherungen";
    fs::create_directories(backups);
    const Files before = ReadFiles(Installation());
    const std::string backup = " --backup '" + backups.string() + "'";
    ASSERT_EQ(Run("--yes " + ProgramDir() + "--tenants 1" + backup).status, 0);
    // One run has made one backup folder and one journal, so the first entry of each directory is
    // the right one.
    const fs::path folder = fs::directory_iterator(backups)->path();
    const fs::path journal = fs::directory_iterator(Installation() / "System" / "MwSt-Protokolle")->path();
    // Produces the state of an interrupted restore without interrupting one: a marker in System
    // that names the backup folder.
    MarkRestoreStarted(Installation() / "System", folder);
    // Recorded after the marker was set, so the marker does not count as a change, but a task that
    // removed it would.
    const Files unfinished = ReadFiles(Installation());

    // --check and --dry-run are refused along with the writing tasks, since what they found would
    // describe a mixture of two states.
    const std::vector<std::string> tasks = {"--yes --tenants 1",
                                            "--yes --tenants 1 --back",
                                            "--check",
                                            "--dry-run --tenants 1",
                                            "--yes --undo '" + journal.string() + "'",
                                            "--yes --tenants 1" + backup};
    for (const std::string& task : tasks) {
        const Outcome refused = Run(ProgramDir() + task);
        EXPECT_EQ(refused.status, 1) << task;
        EXPECT_NE(refused.out.find("Eine Rücksicherung aus der Datensicherung \"" + folder.string() +
                                   "\" wurde nicht beendet"),
                  std::string::npos)
            << task << ":\n"
            << refused.out;
        EXPECT_EQ(ChangedFiles(unfinished, ReadFiles(Installation())), std::vector<std::string>{}) << task;
    }

    // Repeating the restore also removes the marker: the comparison finds no more than the journal
    // of the first run, and the conversion at the end starts again.
    const Outcome restored = Run("--yes " + ProgramDir() + "--restore '" + folder.string() + "'");
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
    const std::vector<std::string> changed = ChangedFiles(before, ReadFiles(Installation()));
    ASSERT_EQ(changed.size(), 1u) << Lines(changed);
    EXPECT_EQ(changed[0].rfind("System/MwSt-Protokolle/", 0), 0u) << changed[0];
    EXPECT_EQ(Run("--yes " + ProgramDir() + "--tenants 1").status, 0);
}

TEST_F(ConsoleTest, stopsBeforeConvertingWhenKeysWouldBeRefusedOrATenantIsUnknown) {
    MakeInstallation();
    const Snapshot before = TakeSnapshot(Installation());
    // Switching back an installation never switched over: tenant 1 has no 16% key.
    const Outcome back = Run("--yes --back " + ProgramDir() + "--tenants 1,5");
    // Refused during the preparation, hence 1. An error in the middle of a conversion would give
    // 3.
    EXPECT_EQ(back.status, 1) << back.out << back.err;
    EXPECT_NE(back.out.find("Kein Mehrwertsteuerschlüssel für 16% gefunden."), std::string::npos) << back.out;
    EXPECT_NE(back.out.find("Umstellung abgebrochen."), std::string::npos) << back.out;
    // Tenant 1 exists, yet the list is refused as a whole and tenant 1 is not converted. An
    // unknown tenant counts as a wrong argument, hence 2 and not 1.
    const Outcome unknown = Run("--yes " + ProgramDir() + "--tenants 1,9");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("Mandant 9 ist nicht vorhanden."), std::string::npos) << unknown.err;
    // Tenant 1 has its 19% and 7% keys already: the refused run created nothing.
    const auto differences =
        CheckConversion(Installation(), before, TakeSnapshot(Installation()), {1, false, {}, {1}});
    EXPECT_TRUE(differences.empty()) << Lines(differences);
}

TEST_F(ConsoleTest, aConversionErrorEndsWithStatusThree) {
    MakeInstallation();
    // The missing field does not stop the run at its start but makes the conversion of tenant 1
    // fail, hence status 3. The message is looked for in both streams joined, so the test does not
    // fix which of them carries it.
    DropField(Installation() / "MAND001" / "LEISTUNG.DB", "Pos VK Netto");
    const Outcome o = Run("--yes " + ProgramDir() + "--tenants 1");
    EXPECT_EQ(o.status, 3) << o.out << o.err;
    EXPECT_NE((o.out + o.err).find("Fehler bei Umwandlung von Mandant 1"), std::string::npos)
        << o.out << o.err;
}

// Replaces the permissions as a whole, so no write or execute bit remains for anyone.
void ReadOnly(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(ConsoleTest, aReadOnlySettingsFileRefusesTheRunBeforeAnyWrite) {
    MakeInstallation();
    // A settings file of tenant 1, not a table: write permission is checked for both kinds before
    // the first write, so the tables stay untouched as well.
    ReadOnly(Installation() / "Programm" / "Privat" / "Ben1.ini");
    const Files before = ReadFiles(Installation());
    const Outcome o = Run("--yes " + ProgramDir() + "--tenants 1");
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find("Mandant 1, Ben1.ini: Datei ist schreibgeschützt (keine Schreibrechte)"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("Umstellung abgebrochen."), std::string::npos) << o.out;
    // ChangedFiles also lists files that were added, so an empty result rules out a journal or a
    // lock file left in the installation.
    EXPECT_EQ(ChangedFiles(before, ReadFiles(Installation())), std::vector<std::string>{});
}

TEST_F(ConsoleTest, checkOnlyReportsTheProblemsOfTheChosenTenantsAndWritesNothing) {
    MakeInstallation();
    // Without a list --check covers all tenants, and it needs no --yes.
    const Outcome fine = Run(ProgramDir() + "--check");
    EXPECT_EQ(fine.status, 0) << fine.out << fine.err;
    EXPECT_NE(fine.out.find("Prüfung ohne Befund: die Umstellung ist möglich."), std::string::npos)
        << fine.out;

    // For tenant 3 the table itself is read-only, for tenant 5 a companion file of the tax key
    // table. The report names the table in both cases and adds the companion file in the second.
    ReadOnly(Installation() / "MAND003" / "ARTIKEL.DB");
    ReadOnly(Installation() / "MAND005" / "STSTEUER.YG0");
    const Files damaged = ReadFiles(Installation());
    const Outcome found = Run(ProgramDir() + "--check --tenants 3,5");
    EXPECT_EQ(found.status, 1) << found.out << found.err;
    // Compared as a whole, so one finding too many fails the test just as a missing one does.
    EXPECT_EQ(found.out,
              "Die Prüfung hat Probleme gefunden:\n"
              "Mandant 3, ARTIKEL.DB: Datei ist schreibgeschützt (keine Schreibrechte)\n"
              "Mandant 5, STSTEUER.DB: STSTEUER.YG0: Datei ist schreibgeschützt (keine Schreibrechte)\n");
    EXPECT_EQ(Run(ProgramDir() + "--check --tenants 1,2").status, 0) << "the damage lies elsewhere";
    EXPECT_EQ(ChangedFiles(damaged, ReadFiles(Installation())), std::vector<std::string>{})
        << "no byte written, no lock file left";

    // A live run elsewhere: the check keeps out of its way and names it.
    test::LockingChild live(Installation() / "System", false);
    // Unless the child really holds the lock, the refusal expected below would say nothing.
    ASSERT_TRUE(live.Acquired());
    // Recorded while the lock is held, so whatever the lock adds to the folder belongs to the
    // state before the check.
    const Files duringRun = ReadFiles(Installation());
    const Outcome refused = Run(ProgramDir() + "--check --tenants 1,2");
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("Die Mehrwertsteuer-Umstellung läuft bereits auf der Workstation"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(ChangedFiles(duringRun, ReadFiles(Installation())), std::vector<std::string>{});
}

// A run that cannot start says so before its first question.
TEST_F(ConsoleTest, aBlockedRunRefusesBeforeAskingAnything) {
    MakeInstallation();
    const fs::path system = Installation() / "System";
    // Records the files at each call, so the marker or lock set just before counts as present. The
    // run must add nothing to it.
    const auto refusedWithoutQuestion = [&](const std::string& refusal) {
        const Files before = ReadFiles(Installation());
        const Outcome o = Run("--yes " + ProgramDir() + "--tenants 1");
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.out.find(refusal), std::string::npos) << o.out;
        // Since --yes prints the questions to the output, the absence of this word shows that the
        // refusal came before them.
        EXPECT_EQ(o.out.find("Bestätigung"), std::string::npos) << "no question asked:\n" << o.out;
        EXPECT_EQ(ChangedFiles(before, ReadFiles(Installation())), std::vector<std::string>{});
    };
    MarkRestoreStarted(system, m_root / "Sicherung");
    refusedWithoutQuestion("Eine Rücksicherung aus der Datensicherung");
    // The marker has to go before the second case, or the run could be refused because of it and
    // not because of the live run.
    fs::remove(system / UnfinishedRestoreFileName);

    test::LockingChild live(system, false);
    ASSERT_TRUE(live.Acquired());
    refusedWithoutQuestion("Die Mehrwertsteuer-Umstellung läuft bereits auf der Workstation");
}

// The array starts as zeros and gethostname gets one byte less than its size, so the name ends
// with a null even when it had to be cut.
std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Two workstations starting at the same moment: one run converts, the other
// refuses naming the first; never a second key or a record converted twice.
TEST_F(ConsoleTest, twoRunsStartedTogetherConvertOnceAndTheSecondNamesTheFirst) {
    const std::string refusal = "läuft bereits auf der Workstation \"" + HostName() + "\"";
    int refusals = 0;
    // Whether two runs overlap is up to the scheduler. When the first ends before the second
    // starts, both return 0, and the oracle then shows that the second converted nothing again.
    // Hence ten trials, each on a fresh installation, with the refusals summed up and a single one
    // sufficient at the end.
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        fs::remove_all(Installation());
        MakeInstallation();
        const Snapshot before = TakeSnapshot(Installation());
        const std::string run = "'" + std::string(ZAM_BIN_DIR) + "/mwst-konsole' --yes " + ProgramDir() +
                                "--tenants all </dev/null";
        std::string command;
        for (const char* n : {"1", "2"})
            command += "(" + run + " >'" + (m_root / ("out" + std::string(n))).string() +
                       "' 2>&1; echo $? >'" + (m_root / ("status" + std::string(n))).string() + "') & ";
        // Each subshell in the background writes its run's exit status to a file, because `wait`
        // without arguments returns 0 whatever its jobs did. This assertion therefore concerns the
        // shell alone; the results of the runs are read from the files.
        ASSERT_EQ(std::system((command + "wait").c_str()), 0);
        int converted = 0;
        for (const char* n : {"1", "2"}) {
            const int status = std::stoi(readBytes(m_root / ("status" + std::string(n))));
            const std::string out = readBytes(m_root / ("out" + std::string(n)));
            // Status 1 counts as a refusal only together with the text naming this host. Any other
            // reason for status 1 falls through to the failure below.
            if (status == 1 && out.find(refusal) != std::string::npos)
                ++refusals;
            else if (status == 0)
                ++converted;
            else
                ADD_FAILURE() << "status " << status << "\n" << out;
        }
        EXPECT_GE(converted, 1);
        const auto differences = CheckConversion(Installation(), before, TakeSnapshot(Installation()),
                                                 {0, false, {1, 2, 3, 4, 5, 6}});
        EXPECT_TRUE(differences.empty()) << Lines(differences);
        // The run that held the lock has to remove its file, whether or not the other one was
        // refused meanwhile.
        EXPECT_FALSE(fs::exists(Installation() / "System" / "MWST-TOOL.LCK"));
    }
    EXPECT_GT(refusals, 0) << "the runs overlapped at least once";
}

// Every entry below `root` with its type, permission bits, size and
// modification time: a file written with the same bytes, or a file created
// and removed again in a folder, shows here.
std::string Listing(const fs::path& root) {
    // A directory is read in no fixed order; the set sorts the entries, so the texts of two calls
    // can be compared directly.
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        // lstat describes a symbolic link itself and not its target.
        if (::lstat(entry.path().c_str(), &st) != 0)
            ADD_FAILURE() << entry.path();
        // The time goes down to nanoseconds, so a rewrite within the same second shows too. Access
        // times are left out, so reading the files does not alter the text.
        entries.insert(fs::relative(entry.path(), root).string() + " " + std::to_string(st.st_mode) + " " +
                       std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec));
    }
    std::string text;
    for (const std::string& entry : entries)
        text += entry + "\n";
    return text;
}

// The summary's lines: "Mandant 3, ARTIKEL.DB: ...".
std::vector<std::string> TableLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    // The first comma has to come before the first colon: "Mandant 3, ARTIKEL.DB: ..." is taken,
    // while "Mandant 1: Stamm-Artikel mit ..." has no comma ahead of its colon and is left out.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Mandant ", 0) == 0 && line.find(", ") < line.find(": "))
            lines.push_back(line);
    return lines;
}

// Gives an empty list when no run has made the folder yet. The order is that of the directory, so
// the caller checks that there is just one journal before taking the first.
std::vector<fs::path> Journals(const fs::path& installation) {
    std::vector<fs::path> files;
    if (fs::is_directory(installation / "System" / "MwSt-Protokolle"))
        for (const auto& entry : fs::directory_iterator(installation / "System" / "MwSt-Protokolle"))
            if (entry.path().extension() == ChangeJournal::Extension)
                files.push_back(entry.path());
    return files;
}

// The report files "<stem>_..." in `folder` by the rest of their names, with their bytes.
std::map<std::string, std::string> Reports(const fs::path& folder, const std::string& stem) {
    // With the stem "umstellung" the file "umstellung_Mandant1_ARTIKEL.DB.csv" gets the key
    // "_Mandant1_ARTIKEL.DB.csv". Reports written under different stems thus have equal keys, and
    // two maps can be compared as they are.
    std::map<std::string, std::string> reports;
    for (const auto& entry : fs::directory_iterator(folder))
        if (const std::string name = entry.path().filename().string(); name.starts_with(stem + "_"))
            reports[name.substr(stem.size())] = readBytes(entry.path());
    return reports;
}

struct DemoSize {
    const char* name;
    int articles;
    int datanormArticles;
};

void PrintTo(const DemoSize& size, std::ostream* os) {
    *os << size.name;
}

// The TEST_P below runs once for each entry of DemoSizes. The TEST_F tests on the same fixture
// have no parameter, so they choose their own size and must not call GetParam.
class DryRunTest : public ConsoleTest, public ::testing::WithParamInterface<DemoSize> {
protected:
    // Serves as TMPDIR, so a test sees exactly the copies and journals of its own dry runs. Each
    // test has to create the directory before the first run.
    fs::path Temp() const { return m_root / "tmp"; }
    std::string InTemp() const { return "TMPDIR='" + Temp().string() + "' "; }
};

TEST_P(DryRunTest, leavesTheInstallationAsItWasAndWritesTheJournalOfTheRealRunThatFollows) {
    makeDemoInstallation({Installation(), 6, GetParam().articles, GetParam().datanormArticles, 3});
    fs::create_directories(Temp());
    const Files files = ReadFiles(Installation());
    const std::string listing = Listing(Installation());
    // The program adds tenant and table before the extension: probelauf.csv becomes
    // probelauf_Mandant1_ARTIKEL.DB.csv and so on, one file for each table reported.
    const fs::path dryReport = m_root / "probelauf.csv";
    const Outcome dry =
        Run(ProgramDir() + "--dry-run --tenants all --report '" + dryReport.string() + "'", InTemp());
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_EQ(ChangedFiles(files, ReadFiles(Installation())), std::vector<std::string>{});
    EXPECT_EQ(Listing(Installation()), listing)
        << "nothing written, created or removed, not even for a moment";
    const std::vector<fs::path> dryJournals(fs::directory_iterator(Temp()), {});
    ASSERT_EQ(dryJournals.size(), 1u) << "the dry run's journal, and no private copy";
    // Fragments instead of whole lines, because the counts between them depend on the demo data. A
    // leading newline ties a fragment to the start of its line.
    for (const std::string& line : std::vector<std::string>{
             "Die Umstellung würde ändern:\n", "\nMandant 1, ARTIKEL.DB: ",
             " Datensätze mit altem Schlüssel, ", "\nMandant 1, ARTPREIS.DB: ", " Datensätze neu berechnet, ",
             " Bruttopreise geändert\n", "\nMandant 1, STSTEUER.DB: ", " Steuerschlüssel angelegt\n",
             "\nMandant 1, " + (Installation() / "Programm" / "Privat" / "Ben1.ini").string() + ": ",
             " Einstellungen geändert\n",
             "\nProtokoll des Probelaufs:\n" + dryJournals.front().string() + "\n",
             "\nBericht:\n" + (m_root / "probelauf_Mandant1_ARTIKEL.DB.csv").string() + "\n"})
        EXPECT_NE(dry.out.find(line), std::string::npos) << line << "\n" << dry.out;

    const fs::path realReport = m_root / "umstellung.csv";
    // Runs on the installation the dry run left untouched, so both start from the same state and
    // their records can be compared one to one.
    const Outcome real =
        Run("--yes " + ProgramDir() + "--tenants all --report '" + realReport.string() + "'");
    ASSERT_EQ(real.status, 0) << real.out << real.err;
    const auto journals = Journals(Installation());
    ASSERT_EQ(journals.size(), 1u);
    const JournalContents journal = ReadChangeJournal(journals.front());
    // Rules out that the comparison below holds merely because both journals are empty; the count
    // of reports guards the next comparison in the same way.
    EXPECT_GT(journal.records.size(), 100u);
    EXPECT_TRUE(ReadChangeJournal(dryJournals.front()).records == journal.records)
        << "the dry run's journal is the real run's";
    const auto reports = Reports(m_root, "umstellung");
    EXPECT_GT(reports.size(), 6u);
    EXPECT_TRUE(Reports(m_root, "probelauf") == reports) << "--report writes the same report after both";
    EXPECT_EQ(TableLines(dry.out), TableLines(real.out));
}

const DemoSize DemoSizes[] = {{"demo", 30, 40}, {"larger", 400, 4000}};

INSTANTIATE_TEST_SUITE_P(Sizes, DryRunTest, ::testing::ValuesIn(DemoSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DryRunTest, withoutReportSaysWhereItPutTheJournalAndKeepsOutOfALiveRun) {
    MakeInstallation();
    fs::create_directories(Temp());
    const Outcome dry = Run(ProgramDir() + "--dry-run --tenants 2", InTemp());
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    const std::string heading = "Protokoll des Probelaufs:\n";
    const auto at = dry.out.find(heading);
    ASSERT_NE(at, std::string::npos) << dry.out;
    // The path is the line after the heading. With the heading of 26 bytes at position 100, the
    // path starts at 126; a newline at 180 gives a length of 180 - 100 - 26 = 54.
    const fs::path report =
        dry.out.substr(at + heading.size(), dry.out.find('\n', at + heading.size()) - at - heading.size());
    EXPECT_EQ(report.parent_path(), Temp());
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(Temp()), {}), std::vector<fs::path>{report})
        << "the journal, and no private copy";
    EXPECT_EQ(report.extension(), ChangeJournal::Extension);
    const JournalContents journal = ReadChangeJournal(report);
    // The header names the real installation, not the private copy on which the dry run worked.
    EXPECT_EQ(journal.header.installation, (Installation() / "Programm").string() + "/");
    EXPECT_EQ(journal.header.mandanten, std::vector<std::int32_t>{2});
    EXPECT_FALSE(journal.records.empty());
    // Removed so that the last check can demand an empty directory after the refused run.
    fs::remove(report);

    test::LockingChild live(Installation() / "System", false);
    ASSERT_TRUE(live.Acquired());
    const Files files = ReadFiles(Installation());
    const Outcome refused = Run(ProgramDir() + "--dry-run --tenants 2", InTemp());
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("Die Mehrwertsteuer-Umstellung läuft bereits auf der Workstation"),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("Probelauf abgebrochen; an der Installation wurde nichts geändert."),
              std::string::npos);
    EXPECT_EQ(ChangedFiles(files, ReadFiles(Installation())), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(Temp()));
}

// The private copies of dry runs in the temporary directory.
std::vector<fs::path> Copies(const fs::path& temp) {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(temp))
        if (entry.path().filename().string().starts_with("zam-probelauf-"))
            copies.push_back(entry.path());
    // The directory gives its entries in no fixed order; sorted, the list can be compared with a
    // literal one.
    std::sort(copies.begin(), copies.end());
    return copies;
}

// A dry run ended from outside removes its copy first, then ends by the signal.
TEST_F(DryRunTest, endedFromOutsideItRemovesItsCopy) {
    // The larger size gives the dry run more to do once its copy exists, which leaves time for the
    // signal to arrive.
    makeDemoInstallation({Installation(), 6, 400, 4000, 3});
    fs::create_directories(Temp());
    const Files files = ReadFiles(Installation());
    const std::string dryRun = "'" + std::string(ZAM_BIN_DIR) + "/mwst-konsole' " + ProgramDir() +
                               "--dry-run --tenants all --report '" + (m_root / "probelauf.csv").string() +
                               "'";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // `exec` replaces the shell with the program, so `pid` is the program's own process:
            // the signal goes straight to it, and waitpid reports how it ended.
            const std::string command = InTemp() + "exec " + dryRun + " </dev/null >/dev/null 2>&1";
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit ends the child without running the exit
            // handlers it shares with the test program.
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Waits up to 30 seconds for the copy to appear, so that the signal comes when there is
        // something to remove.
        while (Copies(Temp()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(Copies(Temp()).empty()) << "the dry run made its copy";
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Ending by the signal itself, instead of exiting with some status, lets a calling shell
        // see the interruption.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_EQ(Copies(Temp()), std::vector<fs::path>{});
    }

    // Its output piped into a reader that goes away after the first line.
    ASSERT_EQ(std::system((InTemp() + dryRun + " </dev/null 2>&1 | head -n 1 >/dev/null").c_str()), 0);
    // The status of the pipeline above is that of `head`, so the proof that the dry run cleaned up
    // is the missing copy.
    EXPECT_EQ(Copies(Temp()), std::vector<fs::path>{});
    EXPECT_EQ(ChangedFiles(files, ReadFiles(Installation())), std::vector<std::string>{});
}

TEST_F(DryRunTest, removesTheCopiesOfEarlierDryRunsWhoseProcessIsGone) {
    MakeInstallation();
    fs::create_directories(Temp());
    // Yields a process id that has certainly ended: the child exits at once and waitpid collects
    // it. Until then the id would still belong to a zombie.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    // The number in the name is the id of the process that made the copy. `gone` has ended,
    // getpid() is this test and still running, and the third name has no number to tie it to a
    // process.
    const fs::path abandoned = Temp() / ("zam-probelauf-" + std::to_string(gone) + "-a1b2c3");
    const fs::path live = Temp() / ("zam-probelauf-" + std::to_string(getpid()) + "-d4e5f6");
    const fs::path foreign = Temp() / "zam-probelauf-x7y8z9";
    for (const fs::path& copy : {abandoned, live, foreign})
        fs::create_directories(copy / "System");
    std::ofstream(abandoned / "System" / "STMAND.DB") << "x";
    // A folder without write permission does not let its entries be deleted, so the removal has to
    // restore the permission first.
    fs::permissions(abandoned / "System", fs::perms::owner_read | fs::perms::owner_exec); // as copied

    const Outcome dry =
        Run(ProgramDir() + "--dry-run --tenants 2 --report '" + (m_root / "probelauf.csv").string() + "'",
            InTemp());
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    // In sorted order `live` comes first: after the common prefix its digit sorts before the x of
    // `foreign`.
    EXPECT_EQ(Copies(Temp()), (std::vector<fs::path>{live, foreign}))
        << "only the copy of a process that ended goes";
}

} // namespace
} // namespace zam
