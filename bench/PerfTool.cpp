/*
 * Measures a run of the VAT engine in a process of its own, so that its processor time and peak
 * memory are not mixed with the caller's. The parent side forks, executes this same program again
 * with a run flag and reads the child's standard output through a pipe. The child wires the
 * engine's callbacks to an event log, executes the engine and prints the figures as lines that
 * begin with a keyword. The parent turns these lines back into a ToolRun and adds user and system
 * time from the child's resource usage. Printer and parser share the keywords, so a change on one
 * side needs the same change on the other.
 */
#include "bench/PerfTool.h"

#include "bench/PerfFloors.h"
#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "support/ScriptedPresenter.h"
#include "tools/Tools.h"
#include "vat/engine/AutoKeyDialog.h"
#include "vat/engine/ProgressCaption.h"
#include "vat/engine/TDMMwSt.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zam::perf {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Default stream formatting drops trailing zeros, so 19 and 16 give "19→16" and not
// "19.000000→16.000000".
std::string rateName(long double oldPercent, long double newPercent) {
    auto shown = [](long double p) {
        std::ostringstream out;
        out << static_cast<double>(p);
        return out.str();
    };
    return shown(oldPercent) + "→" + shown(newPercent);
}

// Returns 0 when the size can't be read, for instance while the file doesn't exist, so sampling
// never ends a run.
std::int64_t sizeOf(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Follows the engine's events: pass times, gaps, the log's size.
class EventLog {
public:
    explicit EventLog(fs::path walFile)
        : m_walFile(std::move(walFile))
        , m_last(Clock::now()) {}

    // One time stamp both ends the previous pass and starts the new one, so passes follow each
    // other without a hole. For the first table there is no open pass and finishPass does nothing.
    void tableStart() {
        const auto now = event("Tabellenbeginn");
        finishPass(now);
        m_passStart = now;
        m_passCpu = cpuSeconds();
        m_inPass = true;
    }

    void checkProgress(const std::string& table) { event("Prüfung " + table); }
    void checkFinished() { event("Ende der Prüfung"); }

    void progress(int current, const std::string& table, long double oldPercent, long double newPercent) {
        // Equal sizes mean that the open pass has no name yet: names are added at the first
        // progress event, passes only at their end. Later events of the same pass find one name
        // more than passes and leave it alone.
        if (m_run.passes.size() == m_passNames.size())
            m_passNames.push_back(table + " " + rateName(oldPercent, newPercent));
        const bool datanorm = table.ends_with(".tdbt");
        event(datanorm ? "Datanorm" : table);
        // Set only after event() has run, so the stretch that leads up to the first Datanorm event
        // doesn't count as a gap between two of them.
        if (datanorm) {
            m_afterDatanorm = true;
            // Asks the file system only at every 256th record to keep the sampling cheap; a peak
            // between two samples goes unnoticed.
            if (current % 256 == 0)
                m_run.largestWal = std::max(m_run.largestWal, sizeOf(m_walFile));
        }
    }

    // Must be called once the engine has returned: the closing event ends the last gap and the
    // last open pass before the figures are copied out.
    ToolRun finish(double wall, int errors) {
        finishPass(event("Ende des Laufs"));
        m_run.wall = wall;
        m_run.reportedErrors = errors;
        return m_run;
    }

private:
    // Measures the stretch since the previous event, books it under each figure it belongs to and
    // becomes the start of the next stretch. The returned time lets callers use the same instant.
    Clock::time_point event(const std::string& what) {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double>(now - m_last).count();
        if (gap > m_run.longestGap) {
            m_run.longestGap = gap;
            m_run.longestGapAt = m_lastEvent + " bis " + what;
        }
        if (gap > LongStretchSeconds)
            m_run.longStretches.push_back({gap, m_lastEvent + " bis " + what});
        if (m_afterDatanorm && what == "Datanorm")
            m_run.datanormGap = std::max(m_run.datanormGap, gap);
        // The first other event after Datanorm progress ends the closing stretch. Clearing the
        // flag keeps later events out of this figure until Datanorm progress comes again.
        if (m_afterDatanorm && what != "Datanorm") {
            m_run.datanormCloseGap = std::max(m_run.datanormCloseGap, gap);
            m_afterDatanorm = false;
        }
        m_last = now;
        m_lastEvent = what;
        return now;
    }

    void finishPass(Clock::time_point now) {
        if (!m_inPass)
            return;
        // A pass without any progress event still needs a name, or back() would return that of the
        // pass before it.
        if (m_passNames.size() == m_run.passes.size())
            m_passNames.push_back("(leere Tabelle)");
        m_run.passes.push_back({m_passNames.back(), std::chrono::duration<double>(now - m_passStart).count(),
                                cpuSeconds() - m_passCpu});
        m_inPass = false;
    }

    fs::path m_walFile;
    ToolRun m_run;
    std::vector<std::string> m_passNames;
    Clock::time_point m_last;
    std::string m_lastEvent = "Beginn des Laufs";
    Clock::time_point m_passStart;
    double m_passCpu = 0;
    bool m_inPass = false;
    bool m_afterDatanorm = false;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

// The peak resident memory of this process since its exec, in bytes. The
// rusage of the waiting parent would count the parent's own pages that the
// child held between fork and exec.
std::int64_t peakRssBytes() {
    // The VmHWM line gives kilobytes: "VmHWM: 2048 kB" becomes 2097152. stoll skips the blanks
    // before the number and stops at the unit. Without such a line the result is 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

} // namespace

int toolRunMain(const fs::path& installation, int mode, const fs::path& walFile, Front front,
                Journal journal) {
    MsgTools().SetPresenter(std::make_shared<ScriptedPresenter>());
    TDMMain main;
    main.DataModuleCreate((installation / "Programm").string());
    TDMTurboDB turboDB;
    TDMMwSt engine(main, turboDB);
    engine.DialogFactory = [] { return std::make_unique<AutoKeyDialog>(); };
    engine.KeepsJournal = journal == Journal::Kept;
    EventLog log(walFile);
    engine.OnTableStart = [&] { log.tableStart(); };
    engine.OnCheckProgress = [&](int, int, std::int32_t, const std::string& table) {
        log.checkProgress(table);
    };
    engine.OnCheckFinished = [&] { log.checkFinished(); };
    std::string caption;
    engine.OnProgress = [&](int, int current, std::int32_t mandant, const std::string& table,
                            long double oldPercent, long double newPercent) {
        log.progress(current, table, oldPercent, newPercent);
        if (front == Front::Console)
            return;
        // The text is built at every event, even if it equals the last one, because building it is
        // part of the cost being measured.
        if (std::string text = ProgressText(mandant, table, oldPercent, newPercent); text != caption)
            caption = std::move(text);
        if (current % 50 == 0)
            SystemTools().WaitWithMessages(1);
    };
    const auto start = Clock::now();
    const bool ran =
        engine.Execute({1}, mode == 0 ? RunDirection::SwitchOver : RunDirection::SwitchBack, RunScope::Full);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // An Execute that returns false is reported as -1 errors. The process still exits with 0, so
    // the parent gets the figures and doesn't throw.
    const ToolRun run = log.finish(wall, ran ? engine.ReportedErrors() : -1);
    std::cout << "wall " << run.wall << "\nerrors " << run.reportedErrors << "\ngap " << run.longestGap
              << "\ngapAt " << run.longestGapAt << "\nclose " << run.datanormCloseGap << "\ndngap "
              << run.datanormGap << "\nwal " << run.largestWal << "\nrss " << peakRssBytes() << "\n";
    // The name goes last because it contains blanks; the parent reads the numbers first and takes
    // the rest of the line as the name.
    for (const ToolPass& pass : run.passes)
        std::cout << "pass " << pass.seconds << " " << pass.cpu << " " << pass.name << "\n";
    for (const Stretch& stretch : run.longStretches)
        std::cout << "stretch " << stretch.seconds << " " << stretch.at << "\n";
    return 0;
}

ToolRun runTool(const fs::path& installation, int mode, const fs::path& walFile, Front front,
                Journal journal) {
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork");
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const std::string modeText = std::to_string(mode);
        // The argument list ends at the first null pointer. With the journal kept, that is the
        // conditional argument itself, and the child sees no extra argument.
        execl("/proc/self/exe", "zam-perf", front == Front::Window ? "--window-run" : "--tool-run",
              installation.c_str(), modeText.c_str(), walFile.c_str(),
              journal == Journal::Left ? WithoutJournalArgument : static_cast<const char*>(nullptr),
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves the stream buffers copied from the parent
        // unflushed, and 127 makes the parent throw.
        _exit(127);
    }
    // The parent must give up its own write end, or read would never report the end of the data.
    close(out[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting: a child blocked on a full pipe could never exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("Lauf des Werkzeugs fehlgeschlagen");

    ToolRun run;
    run.user = seconds(usage.ru_utime);
    run.system = seconds(usage.ru_stime);
    std::istringstream lines(text);
    // Words that match no keyword are skipped one at a time.
    for (std::string word; lines >> word;) {
        if (word == "wall")
            lines >> run.wall;
        else if (word == "errors")
            lines >> run.reportedErrors;
        else if (word == "gap")
            lines >> run.longestGap;
        else if (word == "close")
            lines >> run.datanormCloseGap;
        else if (word == "dngap")
            lines >> run.datanormGap;
        else if (word == "wal")
            lines >> run.largestWal;
        else if (word == "rss")
            lines >> run.peakRssBytes;
        else if (word == "gapAt") {
            // Skips the blank after the keyword, which getline would otherwise put at the front of
            // the text.
            lines >> std::ws;
            std::getline(lines, run.longestGapAt);
        } else if (word == "pass") {
            ToolPass pass;
            lines >> pass.seconds >> pass.cpu >> std::ws;
            std::getline(lines, pass.name);
            run.passes.push_back(pass);
        } else if (word == "stretch") {
            Stretch stretch;
            lines >> stretch.seconds >> std::ws;
            std::getline(lines, stretch.at);
            run.longStretches.push_back(stretch);
        }
    }
    return run;
}

} // namespace zam::perf
