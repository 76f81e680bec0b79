#include "ui/QtMessagePresenter.h"

#include "ui/Fonts.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace zam {

namespace {

// Beside its title, a box's frame shows the window's icon and its buttons.
constexpr int TitleBarRoom = 160;
// The widest text line, at most; wider lines break.
constexpr int MaxTextWidth = 600;

bool breaksAfter(QChar c) {
    return c == u' ' || c == u'/' || c == u'\\';
}

// The box's text, read as plain text, in the windows' font at the size of the
// platform's message font; the box is as wide as its text and its title need.
void prepare(QMessageBox& box) {
    box.setFont(uiFont(12));
    box.setTextFormat(Qt::PlainText);
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return;
    const QFontMetrics metrics(label->font());
    const int limit = std::min(MaxTextWidth, box.screen()->availableGeometry().width() / 2);
    box.setText(WrapMessageText(box.text(), metrics, limit));
    int width = metrics.horizontalAdvance(box.windowTitle()) + TitleBarRoom;
    for (const QString& line : box.text().split(u'\n'))
        width = std::max(width, metrics.horizontalAdvance(line));
    // The label's margins and indent narrow the room its text has.
    const QMargins margins = label->contentsMargins();
    label->setMinimumWidth(width + margins.left() + margins.right() + 2 * label->margin() +
                           std::max(0, label->indent()));
}

} // namespace

QString WrapMessageText(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        QString current;
        qsizetype start = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (!breaksAfter(line[i]) && i + 1 < line.size())
                continue;
            const QString piece = line.mid(start, i + 1 - start);
            start = i + 1;
            if (!current.isEmpty() && metrics.horizontalAdvance(current + piece) > width) {
                lines << current;
                current.clear();
            }
            current += piece;
        }
        lines << current;
    }
    return lines.join(u'\n');
}

void QtMessagePresenter::showOk(QMessageBox::Icon icon, const QString& title, const std::string& text) {
    // No parent: the box centres on the screen, not on the active window.
    QMessageBox box(icon, title, QString::fromStdString(text));
    prepare(box);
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
    prepare(box);
    QPushButton* yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace zam
