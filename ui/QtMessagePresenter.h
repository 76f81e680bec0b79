#pragma once

#include "tools/Tools.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QString>

namespace zam {

// `text` with each line wider than `width` broken after a blank or a path
// separator, so that a path breaks between its names; a piece without such a
// break that is wider than `width` stays whole.
QString WrapMessageText(const QString& text, const QFontMetrics& metrics, int width);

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
