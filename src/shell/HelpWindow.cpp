/*
 * Keeps one help browser for the whole application, builds it on the first request and afterwards
 * only scrolls it and brings it to the front.
 */
#include "shell/HelpWindow.h"

#include "platform/Localized.h"
#include "shell/WindowController.h"

#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

namespace tbv::shell {

QTextBrowser *HelpWindow::show(const QString &anchor)
{
    // Closing deletes the browser and the QPointer then turns null by itself, so the next request
    // builds a new one instead of using a dead pointer.
    static QPointer<QTextBrowser> window;
    if (!window) {
        window = new QTextBrowser;
        window->setObjectName(QStringLiteral("HelpWindow"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(L("helpWindowTitle", "Tamblevor Mail Help"));
        window->setOpenExternalLinks(true);
        window->resize(640, 560);
        window->setSource(QUrl(QStringLiteral("qrc:/help/index.html")));
        keepWindowOnScreen(window, true);
    }
    if (!anchor.isEmpty())
        window->scrollToAnchor(anchor);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace tbv::shell
