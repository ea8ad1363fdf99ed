/*
 * Routes Escape and title-bar closing to the controller's Cancel, while closeWindow() gets past
 * that.
 */
#include "compose/CancellableWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace tbv::compose {

void CancellableWindow::closeWindow()
{
    // Must be set before close(), which runs closeEvent at once and would otherwise call the
    // handler.
    m_closing = true;
    close();
}

void CancellableWindow::closeEvent(QCloseEvent *event)
{
    if (m_closing || !m_cancelHandler) {
        event->accept();
        return;
    }
    event->ignore();
    m_cancelHandler();
}

void CancellableWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_cancel) {
        m_cancel->click();
        return;
    }
    shell::PolishedWindow::keyPressEvent(event);
}

} // namespace tbv::compose
