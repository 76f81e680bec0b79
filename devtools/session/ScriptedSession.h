#pragma once

// What the developer programs that drive the window need: pictures of
// widgets and of the screen, a pause for the window manager, message boxes
// answered with their default button and key dialogs confirmed as they open.

#include "vat/engine/KeyDialog.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QDir;
class QMessageBox;
class QPixmap;
class QWidget;

namespace zam {

// Saves a picture and says so on standard output ("saved FILE").
bool SavePicture(const QPixmap& picture, const QString& file);
bool SavePicture(QWidget& widget, const QString& file);
// The whole screen as the user sees it, window frames included.
bool SaveScreen(const QWidget& window, const QString& file);
// Lets the window manager frame and place the windows.
void Settle();

// Answers each modal message box with its default button once the window
// manager has framed it, and prints the first line of its text
// ("answered: TEXT"); the first one whose text starts with `caption` is
// photographed in its frame.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer(QString caption, QString picture);
    bool Photographed() const { return m_photographed; }

private:
    void Answer();

    QTimer m_timer;
    QMessageBox* m_seen = nullptr;
    QString m_caption;
    QString m_picture;
    bool m_photographed = false;
};

// A key dialog confirmed as soon as it runs ("confirmed key dialog: TENANT");
// with a picture name, it is photographed first.
class ConfirmedKeyDialog : public KeyDialog {
public:
    ConfirmedKeyDialog(std::unique_ptr<KeyDialog> dialog, QString picture);

    void Setup(std::int32_t mandant, const std::string& name, TTable& taxKeys, TMwStKeys& keys) override;
    bool ShowModal() override;
    TMwStKeys& GetKeys() override { return m_dialog->GetKeys(); }

private:
    std::unique_ptr<KeyDialog> m_dialog;
    QString m_picture;
    std::int32_t m_mandant = 0;
};

} // namespace zam
