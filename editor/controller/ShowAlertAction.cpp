/*
 * Puts up a modeless warning box that deletes itself on close, and remembers the latest one in a
 * pointer shared by all alerts.
 */
#include "editor/controller/ShowAlertAction.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace {

QPointer<QMessageBox>& shownBox()
{
    // Qt clears a QPointer when its object is deleted, so a closed box reads as null.
    static QPointer<QMessageBox> box;
    return box;
}

} // namespace

QMessageBox* ShowAlertAction::lastShown() { return shownBox().data(); }

bool ShowAlertAction::trigger()
{
    emit triggerStart();
    auto* box = new QMessageBox(QMessageBox::Warning, m_title, m_text, QMessageBox::NoButton, nullptr,
                                Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QScreen* screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QPoint centre = screen->geometry().center();
        // On a 1920 by 1080 screen at the origin the centre is 959, 539 and the corner lands at
        // 809, 489.
        box->move(centre.x() - 150, centre.y() - 50);
    }
    box->show();
    // The message box settles its flags when first shown; the hint must survive that.
    if (!(box->windowFlags() & Qt::WindowStaysOnTopHint)) {
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
        // Changing a window flag hides the widget, hence the second show.
        box->show();
    }
    shownBox() = box;
    emit triggerEnd();
    return true;
}
