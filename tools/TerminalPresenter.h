#pragma once

#include "tools/Tools.h"

#include <iosfwd>

namespace zam {

// A presenter for front ends without windows: prints each message to a text
// stream and reads the answer to a question ("j"/"ja" or "n"/"nein", any
// letter case) from another. The end of the input counts as "Nein". With
// `assumeYes` every question is answered "Ja" without reading.
class TerminalPresenter : public MessagePresenter {
public:
    TerminalPresenter(std::istream& in, std::ostream& out, bool assumeYes);

    void showError(const std::string& text) override;
    void showInfo(const std::string& text) override;
    bool askYesNo(const std::string& text) override;
    void showPlain(const std::string& caption, const std::string& text) override;

private:
    std::istream& m_in;
    std::ostream& m_out;
    bool m_assumeYes;
};

} // namespace zam
