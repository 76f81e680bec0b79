#include "tools/TerminalPresenter.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace zam {

namespace {

std::optional<bool> parseAnswer(std::string line) {
    const auto notBlank = [](unsigned char c) { return !std::isspace(c); };
    line.erase(line.begin(), std::find_if(line.begin(), line.end(), notBlank));
    line.erase(std::find_if(line.rbegin(), line.rend(), notBlank).base(), line.end());
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
    if (line == "j" || line == "ja")
        return true;
    if (line == "n" || line == "nein")
        return false;
    return std::nullopt;
}

} // namespace

TerminalPresenter::TerminalPresenter(std::istream& in, std::ostream& out, bool assumeYes)
    : m_in(in)
    , m_out(out)
    , m_assumeYes(assumeYes) {
}

void TerminalPresenter::showError(const std::string& text) {
    m_out << "Fehler: " << text << std::endl;
}

void TerminalPresenter::showInfo(const std::string& text) {
    m_out << "Informationen: " << text << std::endl;
}

bool TerminalPresenter::askYesNo(const std::string& text) {
    m_out << "Bestätigung: " << text << std::endl;
    if (m_assumeYes) {
        m_out << "[Ja/Nein] Ja" << std::endl;
        return true;
    }
    std::string line;
    while (true) {
        m_out << "[Ja/Nein] " << std::flush;
        if (!std::getline(m_in, line)) {
            m_out << std::endl;
            return false;
        }
        if (const auto answer = parseAnswer(line))
            return *answer;
    }
}

void TerminalPresenter::showPlain(const std::string& caption, const std::string& text) {
    m_out << caption << ": " << text << std::endl;
}

} // namespace zam
