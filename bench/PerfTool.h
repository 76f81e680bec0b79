#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zam::perf {

// One table pass of the engine: from its OnTableStart to the next event that
// starts another pass or ends the run, closing of the table included.
struct ToolPass {
    std::string name; // "ARTIKEL.DB 19→16"
    double seconds = 0;
    double cpu = 0; // processor seconds
};

// A stretch between two progress events and the events that began and ended it.
struct Stretch {
    double seconds = 0;
    std::string at; // "Tabellenbeginn bis Datanorm"
};

// Stretches longer than this are listed one by one.
constexpr double LongStretchSeconds = 0.1;

struct ToolRun {
    double wall = 0; // Execute only
    double user = 0;
    double system = 0;
    std::vector<ToolPass> passes;
    double longestGap = 0;              // between two progress events, start and end of the run included
    std::string longestGapAt;           // the events that began and ended it
    double datanormCloseGap = 0;        // last Datanorm progress event to the next event
    double datanormGap = 0;             // longest stretch between two events of a Datanorm pass
    std::vector<Stretch> longStretches; // every one over LongStretchSeconds, in the order of the run
    std::int64_t largestWal = 0;        // bytes, sampled during the Datanorm passes
    std::int64_t peakRssBytes = 0;      // of the process that ran the engine
    int reportedErrors = 0;
};

// How the progress events are handled: as the console does (nothing between
// its lines), or as the window does (the caption text at every event, a wait
// of 1 ms with event processing at every 50th record; no window is shown).
enum class Front { Console, Window };

// Whether the engine keeps its change journal: left out only to measure what it costs.
enum class Journal { Kept, Left };
// The last argument of the engine's process when it runs without the journal.
constexpr const char* WithoutJournalArgument = "--without-journal";

// Runs the engine over tenant 1 of the installation (switch-over: mode 0,
// switch-back: mode 1) in a new process of this program; `walFile` is
// sampled during the Datanorm passes.
ToolRun runTool(const std::filesystem::path& installation, int mode, const std::filesystem::path& walFile,
                Front front = Front::Console, Journal journal = Journal::Kept);

// The new process's side: runs the engine and prints the figures for runTool.
int toolRunMain(const std::filesystem::path& installation, int mode, const std::filesystem::path& walFile,
                Front front, Journal journal);

} // namespace zam::perf
