#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace zam {

// The progress of a run as the console shows it (engine.OnProgress). On a
// terminal one bar per table, redrawn in place at most every 100 ms, with the
// table's progress text, percent and the time since its first record; the
// line ends when the table is done or EndLine is called. Otherwise plain
// lines: one at a table's first record and one every 10,000 records. 0 of 0
// is a table still opening: a bar at 0 %, no plain line.
class ConsoleProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // columns: the terminal's width; a bar line stays narrower.
    ConsoleProgress(std::ostream& out, bool terminal, std::size_t columns = 80,
                    Clock clock = std::chrono::steady_clock::now);

    void Report(int total, int current, std::int32_t mandant, const std::string& tableName,
                long double oldPercent, long double newPercent);
    // Ends an open bar line, so that other output starts on a line of its own.
    void EndLine();

private:
    struct Table {
        std::int32_t mandant = 0;
        std::string name;
        long double oldPercent = 0;
        long double newPercent = 0;
        bool operator==(const Table&) const = default;
    };

    void ReportPlain(int total, int current, const std::string& text);
    void ReportBar(int total, int current, const Table& table);
    void Draw(int total, int current, std::chrono::steady_clock::time_point now);

    std::ostream& m_out;
    bool m_terminal;
    std::size_t m_columns;
    Clock m_clock;

    // The table of the bar drawn last.
    Table m_table;
    std::string m_text;
    int m_current = 0;
    bool m_open = false; // a bar line without its line end
    bool m_done = false; // the table's bar reached its end
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_drawn;
};

} // namespace zam
