#pragma once

#include "tools/Tools.h"

#include <QMessageBox>

namespace zam {

// The message boxes of the windowed program: modal, centred on the screen,
// German titles and buttons.
class QtMessagePresenter : public MessagePresenter {
public:
    void showError(const std::string& text) override;
    void showInfo(const std::string& text) override;
    bool askYesNo(const std::string& text) override;
    void showPlain(const std::string& caption, const std::string& text) override;

private:
    static void showOk(QMessageBox::Icon icon, const QString& title, const std::string& text);
};

} // namespace zam
