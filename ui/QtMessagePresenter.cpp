#include "ui/QtMessagePresenter.h"

#include "ui/Fonts.h"

#include <QPushButton>

namespace zam {

namespace {

// The boxes use the windows' font, at the size of the platform's message font.
void useWindowFont(QMessageBox& box) {
    box.setFont(uiFont(12));
}

} // namespace

void QtMessagePresenter::showOk(QMessageBox::Icon icon, const QString& title, const std::string& text) {
    // No parent: the box centres on the screen, not on the active window.
    QMessageBox box(icon, title, QString::fromStdString(text));
    useWindowFont(box);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

void QtMessagePresenter::showError(const std::string& text) {
    showOk(QMessageBox::Critical, QStringLiteral("Fehler"), text);
}

void QtMessagePresenter::showInfo(const std::string& text) {
    showOk(QMessageBox::Information, QStringLiteral("Informationen"), text);
}

void QtMessagePresenter::showPlain(const std::string& caption, const std::string& text) {
    showOk(QMessageBox::NoIcon, QString::fromStdString(caption), text);
}

bool QtMessagePresenter::askYesNo(const std::string& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Bestätigung"), QString::fromStdString(text));
    useWindowFont(box);
    QPushButton* yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace zam
