/*
 * Shows how far a run has come, as a bar redrawn in place on a terminal or as occasional plain
 * lines elsewhere. Report chooses between the two. The bar remembers its table, its last count and
 * whether its line is still open; Draw opens that line and EndLine closes it. Whoever else writes
 * to the terminal has to call EndLine first.
 */
#include "console/ConsoleProgress.h"

#include "vat/engine/ProgressCaption.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace zam {

namespace {

constexpr int PlainStep = 10000;
constexpr auto RedrawInterval = std::chrono::milliseconds(100);
constexpr int BarWidth = 20;

// In UTF-8 the bytes that continue a character have the form 10xxxxxx; all others begin one.
bool StartsCodePoint(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// UTF-8 text cut to at most `columns` code points (one terminal column each
// for the texts shown here), ending in "…" when cut.
std::string FitTo(const std::string& text, std::size_t columns) {
    if (static_cast<std::size_t>(std::count_if(text.begin(), text.end(), StartsCodePoint)) <= columns)
        return text;
    if (columns == 0)
        return {};
    // Keeps columns - 1 characters and leaves one column for the "…": "Artikel" in 3 columns
    // becomes "Ar…".
    std::size_t kept = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end)
        if (StartsCodePoint(text[end]) && kept++ == columns - 1)
            break;
    return text.substr(0, end) + "…";
}

// "[#########-----------]  45%  0:07  "
std::string BarPrefix(int percent, std::chrono::steady_clock::duration elapsed) {
    // Needs a percent from 0 to 100, or a string length below turns negative; 45 gives 9 of 20
    // marks.
    const int filled = BarWidth * percent / 100;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "] %3d%% %2lld:%02lld  ", percent, seconds / 60, seconds % 60);
    return "[" + std::string(filled, '#') + std::string(BarWidth - filled, '-') + numbers;
}

} // namespace

ConsoleProgress::ConsoleProgress(std::ostream& out, bool terminal, std::size_t columns, Clock clock)
    : m_out(out)
    , m_terminal(terminal)
    , m_columns(columns)
    , m_clock(std::move(clock)) {
}

void ConsoleProgress::Report(int total, int current, std::int32_t mandant, const std::string& tableName,
                             long double oldPercent, long double newPercent) {
    if (m_terminal)
        ReportBar(total, current, {mandant, tableName, oldPercent, newPercent});
    else if (current == 1 || (current > 0 && current % PlainStep == 0))
        ReportPlain(total, current, ProgressText(mandant, tableName, oldPercent, newPercent));
}

void ConsoleProgress::ReportPlain(int total, int current, const std::string& text) {
    if (current == 1)
        m_out << text << " …" << std::endl;
    else
        m_out << text << " … " << current << " von " << total << std::endl;
}

void ConsoleProgress::ReportBar(int total, int current, const Table& table) {
    const auto now = m_clock();
    // A table starts again when the engine passes over it a second time.
    if (!(table == m_table) || current < m_current) {
        EndLine();
        m_table = table;
        m_text = ProgressText(table.mandant, table.name, table.oldPercent, table.newPercent);
        m_started = now;
        m_done = false;
    }
    // Updated even for a finished table, so that a later drop in the count still shows a restart.
    m_current = current;
    if (m_done)
        return;
    // 0 of 0: the table is still opening.
    const bool last = current > 0 && current >= total;
    // The first and the last state skip the interval, so a full bar is always drawn.
    if (m_open && !last && now - m_drawn < RedrawInterval)
        return;
    Draw(total, current, now);
    if (last) {
        EndLine();
        m_done = true;
    }
}

void ConsoleProgress::Draw(int total, int current, std::chrono::steady_clock::time_point now) {
    // Multiplying as long long avoids an int overflow for large counts.
    const int percent = total > 0 ? static_cast<int>(std::min<long long>(100, current * 100LL / total)) : 0;
    // Usually 35 characters, which leaves 44 of 80 columns for the text.
    const std::string prefix = BarPrefix(percent, now - m_started);
    // One column short of the width: a character in the last column wraps on some terminals.
    const std::size_t room = m_columns > prefix.size() + 1 ? m_columns - prefix.size() - 1 : 0;
    m_out << '\r' << prefix << FitTo(m_text, room) << std::flush;
    m_open = true;
    m_drawn = now;
}

void ConsoleProgress::EndLine() {
    // Makes repeated calls harmless and prints nothing in plain mode.
    if (!m_open)
        return;
    m_out << '\n' << std::flush;
    m_open = false;
}

} // namespace zam
