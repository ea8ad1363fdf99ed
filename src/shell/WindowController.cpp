/*
 * Saves and restores window frames, makes controllers by class name and fits windows onto a
 * screen. An archive holds the frame as a string with its vertical axis flipped, and
 * restoreFrame() reverses what savedFrame() did. The class name put into an archive is the key by
 * which the registry later finds the factory, so a class has to be registered before its windows
 * can be made again.
 */
#include "shell/WindowController.h"

#include "platform/Geometry.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

namespace tbv::shell {

namespace {
qreal screenHeight(const QWidget *window)
{
    // Saving and restoring both flip against the height of the whole virtual desktop, not of one
    // screen, so the two must keep using this function.
    const QScreen *screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry().height() : 0.0;
}
} // namespace

QVariantMap WindowController::dictionaryForArchiving() const
{
    return {{QStringLiteral("class"), className()},
            {QStringLiteral("windowNibName"), windowNibName()},
            {QStringLiteral("windowFrame"), savedFrame(window())}};
}

void WindowController::close()
{
    if (QWidget *w = window())
        w->close();
}

QString WindowController::savedFrame(const QWidget *window)
{
    if (!window)
        return QString();
    return stringFromRect(flipRect(QRectF(window->geometry()), screenHeight(window)));
}

void WindowController::restoreFrame(QWidget *window, const QString &saved)
{
    const auto rect = rectFromString(saved);
    // An unreadable string or a frame under one unit wide or high leaves the window where it is.
    if (!window || !rect || rect->width() < 1 || rect->height() < 1)
        return;
    QRect frame = flipRect(*rect, screenHeight(window)).toRect();
    // A frame saved on a screen that is gone is pulled back onto the available area.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableVirtualGeometry();
        // Only a frame wholly outside is moved, and it keeps its size; one that is partly visible
        // stays put.
        if (!area.isEmpty() && !area.intersects(frame))
            frame.moveTopLeft(area.topLeft());
    }
    window->setGeometry(frame);
}

std::map<QString, WindowControllerRegistry::Factory> &WindowControllerRegistry::table()
{
    static std::map<QString, Factory> factories;
    return factories;
}

void WindowControllerRegistry::registerClass(const QString &className, Factory factory)
{
    if (factory)
        table()[className] = std::move(factory);
    else
        table().erase(className);
}

WindowController *WindowControllerRegistry::make(const QString &className, const QString &windowNibName)
{
    auto it = table().find(className);
    return it == table().end() ? nullptr : it->second(windowNibName);
}

void keepWindowOnScreen(QWidget *window, bool centreOverActive)
{
    if (!window)
        return;
    const QWidget *active = QApplication::activeWindow();
    // A window that is itself active would otherwise be centred over itself and not move.
    if (active == window)
        active = nullptr;
    const QScreen *screen = active && active->screen() ? active->screen()
                            : window->screen()         ? window->screen()
                                                       : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The decorations lie outside the geometry: the title bar above it, a border around it.
    constexpr int kTitleBar = 32, kBorder = 4;
    // An available area of 1920 by 1080 at the origin becomes 1912 by 1044 at (4, 32).
    const QRect area = screen->availableGeometry().adjusted(kBorder, kTitleBar, -kBorder, -kBorder);
    QRect frame = window->geometry();
    if (centreOverActive)
        frame.moveCenter(active ? active->geometry().center() : area.center());
    window->setGeometry(fittedInside(frame, area));
}

} // namespace tbv::shell
