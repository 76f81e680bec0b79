/*
 * Drives the program's windows without a user: it saves pictures and confirms modal dialogs. A
 * modal dialog holds its caller in an event loop of its own, so the clicks come from timers that
 * fire inside that loop. BoxAnswerer polls for message boxes for as long as it lives, while
 * ConfirmedKeyDialog wraps one key dialog and arms a single shot each time it is shown.
 */
#include "devtools/session/ScriptedSession.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include <iostream>

namespace zam {

bool SavePicture(const QPixmap& picture, const QString& file) {
    const bool saved = picture.save(file);
    std::cout << (saved ? "saved " : "could not save ") << file.toStdString() << std::endl;
    return saved;
}

bool SavePicture(QWidget& widget, const QString& file) {
    return SavePicture(widget.grab(), file);
}

bool SaveScreen(const QWidget& window, const QString& file) {
    return SavePicture(window.screen()->grabWindow(0), file);
}

void Settle() {
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
}

BoxAnswerer::BoxAnswerer(QString caption, QString picture)
    : m_caption(std::move(caption))
    , m_picture(std::move(picture)) {
    m_timer.setInterval(300);
    connect(&m_timer, &QTimer::timeout, this, [this] { Answer(); });
    m_timer.start();
}

void BoxAnswerer::Answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Other modal widgets, and boxes without a default button, are left open.
    if (!box || !box->defaultButton())
        return;
    // Acted on at the next tick, once the box is framed and drawn.
    if (box != m_seen) {
        // Only remembered for comparison with the next tick's box, never dereferenced.
        m_seen = box;
        return;
    }
    if (!m_photographed && box->text().startsWith(m_caption)) {
        const QRect frame = box->frameGeometry();
        m_photographed = SavePicture(
            box->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()), m_picture);
    }
    // Forgotten before the click, so that the next box waits a tick of its own even if it is
    // created at the same address.
    m_seen = nullptr;
    std::cout << "answered: " << box->text().section(QLatin1Char('\n'), 0, 0).toStdString() << std::endl;
    box->defaultButton()->click();
}

ConfirmedKeyDialog::ConfirmedKeyDialog(std::unique_ptr<KeyDialog> dialog, QString picture)
    : m_dialog(std::move(dialog))
    , m_picture(std::move(picture)) {
}

void ConfirmedKeyDialog::Setup(std::int32_t mandant, const std::string& name, TTable& taxKeys,
                               TMwStKeys& keys) {
    m_mandant = mandant;
    // The hook set on this wrapper is passed on only here, so it must be assigned before Setup is
    // called.
    m_dialog->BeforeKeyPosted = BeforeKeyPosted;
    m_dialog->Setup(mandant, name, taxKeys, keys);
}

bool ConfirmedKeyDialog::ShowModal() {
    auto* widget = dynamic_cast<QWidget*>(m_dialog.get());
    // Armed before the blocking ShowModal below, whose event loop then runs it. The widget is the
    // timer's context, so nothing fires once it is destroyed.
    QTimer::singleShot(100, widget, [widget, picture = m_picture, mandant = m_mandant] {
        if (!picture.isEmpty())
            SavePicture(*widget, picture);
        if (auto* ok = widget->findChild<QPushButton*>(QStringLiteral("BtnOK"))) {
            std::cout << "confirmed key dialog: " << mandant << std::endl;
            ok->click();
        }
    });
    return m_dialog->ShowModal();
}

} // namespace zam
