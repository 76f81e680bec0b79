// zam-perf [--runs N] [--window] --work DIR LABEL=INSTALLATION...
// Measures the switch-over and switch-back of tenant 1 of each installation
// through the engine, next to the floors on the same files, and prints the
// medians, the ratios and the targets. bench.sh generates the installations.

#include "bench/PerfFloors.h"
#include "bench/PerfTool.h"
#include "platform/paradox/ParadoxStore.h"
#include "vat/journal/ChangeJournal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zam::perf;

// The names double as the last part of the pass names and have to match those the tool reports, or
// no floor is found for a pass. The first pair moves key 1 to key 5 at 16 percent.
const KeyPair kPairs[] = {{1, 5, 16, "19→16"}, {2, 6, 5, "7→5"}};
// Leads the rates of a switch-back to the switch-over of the same keys, because floors are
// measured in that direction alone.
const std::map<std::string, std::string> kReverse{{"16→19", "19→16"}, {"5→7", "7→5"}};

// Takes a copy because it sorts. With an even count it gives the upper of the two middle values:
// 1, 2, 3 and 4 yield 3.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Figures by name in the order first seen, several runs each.
class Samples {
public:
    void add(const std::string& name, double value) {
        if (!m_values.contains(name))
            m_order.push_back(name);
        m_values[name].push_back(value);
    }
    // An unknown name gives 0 and is not added, unlike with std::map, so has() must be asked where
    // a missing figure matters, above all before dividing.
    double operator[](const std::string& name) const {
        const auto it = m_values.find(name);
        return it == m_values.end() ? 0 : median(it->second);
    }
    bool has(const std::string& name) const { return m_values.contains(name); }
    // The figure of each run, in the order of the runs.
    const std::vector<double>& runs(const std::string& name) const { return m_values.at(name); }
    const std::vector<std::string>& names() const { return m_order; }

private:
    // The map sorts by name, so the order of the passes for the printed table is kept separately.
    std::vector<std::string> m_order;
    std::map<std::string, std::vector<double>> m_values;
};

struct Size {
    std::string label;
    fs::path installation;
    Samples tool;   // "over:PASS", "back:PASS", "over", "back", ...
    Samples floors; // "copy", "PASS", "set:PASS"
    std::map<std::string, std::vector<Stretch>> longStretches; // by direction, of the last run
};

std::string tenantOf(const fs::path& installation) {
    return (installation / "MAND001").string();
}

fs::path storeIn(const fs::path& installation) {
    return installation / "MAND001" / "Datanorm" / "Artikel.tdbt";
}

std::int64_t largestFile(const fs::path& dir) {
    std::int64_t largest = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            largest = std::max<std::int64_t>(largest, static_cast<std::int64_t>(entry.file_size()));
    return largest;
}

std::string stretchList(const std::vector<Stretch>& stretches) {
    std::string list;
    for (const Stretch& stretch : stretches)
        list += (list.empty() ? "" : "; ") + std::to_string(std::lround(stretch.seconds * 1000)) + " ms " +
                stretch.at;
    return list;
}

void recordTool(Size& size, const char* direction, const ToolRun& run) {
    Samples& samples = size.tool;
    const std::string d = direction;
    // Replaced on each run, whereas the samples below gather one value per run.
    size.longStretches[d] = run.longStretches;
    if (run.reportedErrors != 0)
        std::cerr << "  Achtung: " << d << " meldete " << run.reportedErrors << " Fehler\n";
    samples.add(d, run.wall);
    samples.add(d + ":cpu", run.user + run.system);
    samples.add(d + ":sys", run.system);
    samples.add(d + ":gap", run.longestGap);
    samples.add(d + ":close", run.datanormCloseGap);
    samples.add(d + ":dngap", run.datanormGap);
    samples.add(d + ":wal", static_cast<double>(run.largestWal));
    samples.add(d + ":rss", static_cast<double>(run.peakRssBytes));
    // These names contain a space, as in "over:ARTIKEL.DB 19→16", while "over:cpu" and the like do
    // not; printSize tells passes from other figures by it.
    for (const ToolPass& pass : run.passes) {
        samples.add(d + ":" + pass.name, pass.seconds);
        samples.add(d + "-cpu:" + pass.name, pass.cpu);
    }
    std::cerr << "  " << d << ": " << run.wall << " s, längste Strecke " << run.longestGap * 1000
              << " ms bei " << run.longestGapAt << "\n";
    if (!run.longStretches.empty())
        std::cerr << "    über 100 ms: " << stretchList(run.longStretches) << "\n";
}

// The journal of the one run in the installation: its bytes on disk, its
// entries (one per changed record) and the values they change.
void recordJournal(Samples& samples, const fs::path& installation) {
    // Has to be called between switch-over and switch-back, while the folder holds one run's
    // journal.
    double bytes = 0, entries = 0, values = 0;
    for (const auto& file :
         fs::directory_iterator(installation / "System" / zam::ChangeJournal::FolderName)) {
        // The size counts all files in the folder, the entries come from those with the journal's
        // extension alone.
        bytes += static_cast<double>(file.file_size());
        if (file.path().extension() != zam::ChangeJournal::Extension)
            continue;
        for (const zam::RecordChange& record : zam::ReadChangeJournal(file.path()).records) {
            entries += 1;
            values += static_cast<double>(record.fields.size());
        }
    }
    samples.add("journal:bytes", bytes);
    samples.add("journal:entries", entries);
    samples.add("journal:values", values);
}

void addTiming(Samples& samples, const std::string& name, const Timing& timing) {
    samples.add(name, timing.wall);
    samples.add("cpu:" + name, timing.cpu);
}

// The run without the journal, on a copy of its own.
void measureBare(Size& size, const fs::path& work) {
    copyInstallation(size.installation, work / "bare");
    // SQLite keeps the write-ahead log beside the database, under the same name with "-wal"
    // appended.
    const fs::path wal = storeIn(work / "bare").string() + "-wal";
    recordTool(size, "bare", runTool(work / "bare", 0, wal, Front::Console, Journal::Left));
    fs::remove_all(work / "bare");
}

// `bareFirst`: the run without the journal comes before the one with it, so
// that neither always follows the same work (the disk still writing what
// the one before left).
void measureOnce(Size& size, const fs::path& work, bool bareFirst) {
    // The work folder is emptied before and after, so it must hold nothing worth keeping. The
    // large copies are deleted after their step, so that they do not pile up on the disk.
    fs::remove_all(work);
    fs::create_directories(work);
    addTiming(size.floors, "copy", copyTree(size.installation, work / "copy"));
    fs::remove_all(work / "copy");

    if (bareFirst)
        measureBare(size, work);
    copyInstallation(size.installation, work / "tool");
    const fs::path wal = storeIn(work / "tool").string() + "-wal";
    // The argument 0 stands for the switch-over and 1 for the switch-back, which works on the same
    // copy because it needs the converted records as its input.
    recordTool(size, "over", runTool(work / "tool", 0, wal));
    recordJournal(size.tool, work / "tool");
    recordTool(size, "back", runTool(work / "tool", 1, wal));
    fs::remove_all(work / "tool");
    if (!bareFirst)
        measureBare(size, work);

    copyInstallation(size.installation, work / "floor");
    for (const KeyPair& pair : kPairs) {
        for (const auto& [name, timing] : paradoxFloor(tenantOf(work / "floor"), pair))
            addTiming(size.floors, name, timing);
        addTiming(size.floors, "Artikel.tdbt " + pair.name, sqliteRowFloor(storeIn(work / "floor"), pair));
    }
    fs::remove_all(work / "floor");
    // The set-based UPDATE and the store pass each get a copy of the store with the old keys still
    // in it; after the row updates there would be nothing left to change.
    for (const char* copy : {"set", "close"}) {
        fs::create_directories(work / copy);
        fs::copy_file(storeIn(size.installation), work / copy / "Artikel.tdbt");
    }
    for (const KeyPair& pair : kPairs)
        addTiming(size.floors, "set:Artikel.tdbt " + pair.name,
                  sqliteSetFloor(work / "set" / "Artikel.tdbt", pair));
    // Takes the folder, not the file, and does the first pair alone, 19→16.
    const StoreOpenClose store = storeOpenAndClose(work / "close", kPairs[0]);
    size.floors.add("storeOpen", store.open);
    size.floors.add("storeClose", store.close);
    fs::remove_all(work);
}

// One switch-over with the window's progress handling; wall seconds.
double measureWindow(const Size& size, const fs::path& work) {
    fs::remove_all(work);
    copyInstallation(size.installation, work);
    const ToolRun run = runTool(work, 0, storeIn(work).string() + "-wal", Front::Window);
    fs::remove_all(work);
    return run.wall;
}

// The floor a tool pass is measured against: the same table and pair.
std::string floorName(const std::string& pass) {
    // "ARTIKEL.DB 16→19" becomes "ARTIKEL.DB 19→16"; rates without an entry in kReverse stay, so a
    // switch-over pass is its own floor name.
    const auto space = pass.rfind(' ');
    const std::string rates = pass.substr(space + 1);
    const auto reverse = kReverse.find(rates);
    return pass.substr(0, space + 1) + (reverse == kReverse.end() ? rates : reverse->second);
}

// The median over the runs of a ratio whose two sides were measured in the
// same run: on a machine whose speed drifts from minute to minute this
// compares like with like, where a ratio of two medians may pair a fast
// minute with a slow one.
double pairedRatio(const std::vector<double>& tops, const std::vector<double>& bottoms) {
    // Runs of 10, 30 and 12 seconds over 5, 15 and 4 give ratios 2, 2 and 3 and so the median 2,
    // where the medians 12 and 5 would give 2.4. The shorter list sets the number of ratios, and
    // the bottoms must not be 0.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(tops.size(), bottoms.size()); ++i)
        ratios.push_back(tops[i] / bottoms[i]);
    return median(ratios);
}

int g_missed = 0;

std::string verdict(bool met) {
    // Counts a missed target as a side effect, so it is to be called once per printed target; main
    // reads the count at the end.
    if (!met)
        ++g_missed;
    return met ? "erfüllt" : "VERFEHLT";
}

void printSize(const Size& size, int runs) {
    const Samples& t = size.tool;
    const Samples& f = size.floors;
    std::printf("\n== %s: %s (Median aus %d Läufen)\n", size.label.c_str(), size.installation.c_str(), runs);
    std::printf("Kopie der Installation: %.3f s\n", f["copy"]);
    std::printf("%-26s %8s %8s %8s %7s %7s %8s %8s %7s  %s\n", "Durchgang (mit Detailtab.)", "hin s",
                "zurück s", "Boden s", "hin ×", "zur. ×", "CPU hin", "CPU Bod.", "CPU ×", "Ziel (Wanduhr)");
    // The sums start with the time of the copy; one takes the medians, the other keeps each run
    // apart for pairedRatio.
    double floorSum = f["copy"];
    std::vector<double> floorSums = f.runs("copy"); // by run
    for (const std::string& name : t.names()) {
        if (!name.starts_with("over:") || name.find(' ') == std::string::npos)
            continue;
        const std::string pass = name.substr(5);
        const std::string floor = floorName(pass);
        // The prefix ends with the space after the table name, so a table whose name merely begins
        // alike is not taken. "over:" and "back:" are both five characters long, which lets
        // substr(5) serve for either.
        const std::string back = "back:" + pass.substr(0, pass.rfind(' ') + 1);
        std::string backName;
        for (const std::string& candidate : t.names())
            if (candidate.starts_with(back) && floorName(candidate.substr(5)) == floor)
                backName = candidate;
        const double over = t[name];
        const double backSeconds = backName.empty() ? 0 : t[backName];
        const bool datanorm = pass.find(".tdbt") != std::string::npos;
        const double limit = datanorm ? 1.5 : 2.0;
        // Without a floor the pass is shown with its times but enters neither the sums nor the
        // targets.
        if (!f.has(floor)) {
            std::printf("%-26s %8.3f %8.3f %8s\n", pass.c_str(), over, backSeconds, "-");
            continue;
        }
        const double base = f[floor];
        floorSum += base;
        // Relies on one floor figure per run under each name, as measureOnce records them.
        for (std::size_t run = 0; run < floorSums.size(); ++run)
            floorSums[run] += f.runs(floor).at(run);
        // The slower direction decides: 1.8 s over and 2.2 s back against a floor of 1 s is 2.2,
        // above the limit of 2.0.
        const double worse = std::max(over, backSeconds) / base;
        const double cpu = t["over-cpu:" + pass];
        const double cpuBase = f["cpu:" + floor];
        std::printf("%-26s %8.3f %8.3f %8.3f %7.1f %7.1f %8.3f %8.3f %7.1f  ≤ %.1f× %s\n", pass.c_str(), over,
                    backSeconds, base, over / base, backSeconds / base, cpu, cpuBase, cpu / cpuBase, limit,
                    verdict(worse <= limit).c_str());
        if (datanorm)
            std::printf("%-26s %8s %8s %8.3f %7.1f %7.1f %8s %8.3f %7.1f  (mengenbasiertes UPDATE)\n", "", "",
                        "", f["set:" + floor], over / f["set:" + floor], backSeconds / f["set:" + floor], "",
                        f["cpu:set:" + floor], cpu / f["cpu:set:" + floor]);
    }
    const double over = t["over"];
    const double back = t["back"];
    std::printf("Ganzer Lauf hin: %.3f s (CPU %.3f s, davon System %.3f s); zurück: %.3f s (CPU %.3f s)\n",
                over, t["over:cpu"], t["over:sys"], back, t["back:cpu"]);
    // The target for the whole run is judged by the paired ratios; the ratios of medians are
    // printed beside them for information.
    const double overPaired = pairedRatio(t.runs("over"), floorSums);
    const double backPaired = pairedRatio(t.runs("back"), floorSums);
    std::printf("Summe der Böden (Kopie eingeschlossen): %.3f s; hin/Böden %.2f×, zurück/Böden %.2f×; "
                "im selben Lauf gemessen (Median): %.2f×, %.2f×  ≤ 2× %s\n",
                floorSum, over / floorSum, back / floorSum, overPaired, backPaired,
                verdict(std::max(overPaired, backPaired) <= 2).c_str());
    const double bare = t["bare"];
    const double journalPaired = pairedRatio(t.runs("over"), t.runs("bare"));
    std::printf("Lauf hin ohne Protokoll: %.3f s (CPU %.3f s); mit/ohne %.2f× (CPU %.2f×); im selben Lauf "
                "gemessen (Median): %.2f×  ≤ 1,15× %s\n",
                bare, t["bare:cpu"], over / bare, t["over:cpu"] / t["bare:cpu"], journalPaired,
                verdict(journalPaired <= 1.15).c_str());
    std::printf("Protokoll des Laufs hin: %.1f MiB, %.0f Einträge (geänderte Datensätze) mit %.0f Werten\n",
                t["journal:bytes"] / (1024.0 * 1024.0), t["journal:entries"], t["journal:values"]);
    // Gaps are kept in seconds, so 0.1 is the limit of 100 ms.
    const double gap = std::max(t["over:gap"], t["back:gap"]);
    std::printf("Längste Strecke zwischen Fortschrittsereignissen: %.1f ms  ≤ 100 ms %s\n", gap * 1000,
                verdict(gap <= 0.1).c_str());
    for (const auto& [direction, name] : {std::pair{"over", "hin"}, std::pair{"back", "zurück"}})
        if (const auto it = size.longStretches.find(direction);
            it != size.longStretches.end() && !it->second.empty())
            std::printf("  über 100 ms (%s, letzter Lauf): %s\n", name, stretchList(it->second).c_str());
    std::printf("  davon in den Datanorm-Durchgängen: %.1f ms\n",
                std::max(t["over:dngap"], t["back:dngap"]) * 1000);
    // Comes from storeOpenAndClose, where Close is timed alone; the figure from the real run below
    // also contains whatever happens up to the next event.
    const double close = f["storeClose"];
    std::printf("Schließen des Datanorm-Speichers nach einem Durchgang 19→16: %.1f ms  ≤ 100 ms %s\n",
                close * 1000, verdict(close <= 0.1).c_str());
    std::printf("  (im Lauf: letztes Datanorm-Ereignis bis zum nächsten Ereignis %.1f ms)\n",
                std::max(t["over:close"], t["back:close"]) * 1000);
    std::printf("Öffnen des Datanorm-Speichers: %.1f ms\n", f["storeOpen"] * 1000);
    const double wal = std::max(t["over:wal"], t["back:wal"]) / (1024.0 * 1024.0);
    std::printf("Größtes Write-Ahead-Log im Datanorm-Durchgang: %.1f MiB  ≤ 64 MiB %s\n", wal,
                verdict(wal <= 64).c_str());
    const double rss = std::max(t["over:rss"], t["back:rss"]) / (1024.0 * 1024.0);
    // Taken from the installation given on the command line, which the runs leave unchanged. With
    // a largest file of 100 MiB the limit is 264 MiB.
    const double largest = static_cast<double>(largestFile(tenantOf(size.installation))) / (1024.0 * 1024.0);
    std::printf(
        "Spitze des Arbeitsspeichers: %.1f MiB  ≤ 2 × %.1f MiB (größte Tabelle) + 64 MiB = %.1f MiB %s\n",
        rss, largest, 2 * largest + 64, verdict(rss <= 2 * largest + 64).c_str());
}

int usage() {
    std::cerr << "Aufruf: zam-perf [--runs N] [--window] --work VERZEICHNIS NAME=INSTALLATION...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    zam::registerParadoxDriver();
    // With --tool-run or --window-run the program makes one run and ends, without any comparison.
    // A further argument leaves out the journal if it equals WithoutJournalArgument; any other one
    // keeps it.
    if ((argc == 5 || argc == 6) &&
        (std::string(argv[1]) == "--tool-run" || std::string(argv[1]) == "--window-run"))
        return toolRunMain(argv[2], std::stoi(argv[3]), argv[4],
                           std::string(argv[1]) == "--window-run" ? Front::Window : Front::Console,
                           argc == 6 && std::string(argv[5]) == WithoutJournalArgument ? Journal::Left
                                                                                       : Journal::Kept);
    int runs = 3;
    bool window = false;
    double windowRun = 0;
    fs::path work;
    std::vector<Size> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option without its value fails this test, falls through to the last branch and ends
        // in usage(). A count below 1 is raised to 1.
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::stoi(argv[++i]));
        else if (arg == "--window")
            window = true;
        else if (arg == "--work" && i + 1 < argc)
            work = argv[++i];
        else if (const auto eq = arg.find('='); eq != std::string::npos)
            sizes.push_back({arg.substr(0, eq), fs::absolute(arg.substr(eq + 1)), {}, {}, {}});
        else
            return usage();
    }
    if (work.empty() || sizes.empty())
        return usage();
    try {
        for (int run = 1; run <= runs; ++run) {
            // The installations take turns within a round, so a slow spell of the machine does not
            // fall on all runs of one of them.
            for (Size& size : sizes) {
                std::cerr << "Lauf " << run << "/" << runs << ", " << size.label << "\n";
                // Odd runs measure the bare run last, even ones first. The label becomes the name
                // of a folder that measureOnce deletes, and has to suit as one.
                measureOnce(size, fs::absolute(work) / size.label, run % 2 == 0);
            }
        }
        if (window) {
            std::cerr << "Fensterlauf, " << sizes[0].label << "\n";
            windowRun = measureWindow(sizes[0], fs::absolute(work) / "window");
        }
    } catch (const std::exception& e) {
        // A failure in any run ends the program with 1 and no report, even if earlier runs were
        // complete.
        std::cerr << "zam-perf: " << e.what() << "\n";
        return 1;
    }
    for (const Size& size : sizes)
        printSize(size, runs);
    if (window)
        std::printf(
            "\nFensterlauf %s (Umstellung, einmal, Fortschritt wie im Fenster: 1 ms Warten je 50 Sätze): "
            "%.3f s, %+.3f s gegenüber dem Median der Konsole\n",
            sizes[0].label.c_str(), windowRun, windowRun - sizes[0].tool["over"]);
    if (sizes.size() >= 2) {
        // The first installation is divided by the second, so the larger one has to come first on
        // the command line for the target to mean anything.
        const double ratio = sizes[0].tool["over"] / sizes[1].tool["over"];
        std::printf("\n%s/%s (Umstellung, ganzer Lauf): %.2f  ≤ 11 %s\n", sizes[0].label.c_str(),
                    sizes[1].label.c_str(), ratio, verdict(ratio <= 11).c_str());
    }
    std::printf("\n%s\n", g_missed == 0 ? "Alle Ziele erfüllt."
                                        : (std::to_string(g_missed) + " Ziel(e) verfehlt.").c_str());
    // Missed targets show in the output; the exit code is 0 all the same.
    return 0;
}
