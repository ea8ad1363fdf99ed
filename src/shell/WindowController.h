#pragma once
// What the application delegate keeps of each open window: it archives the window into the list of
// open windows at quit and every 30 s, restores it by class name at start-up, and routes menu items to
// the key window's controller first.
#include "shell/ActionRouter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <map>

namespace tbv::shell {

class WindowController : public QObject, public Responder {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString className() const = 0;
    virtual QString windowNibName() const = 0;
    virtual QWidget *window() const = 0;
    // The window's state with "class" and "windowNibName"; empty for a window that is not restored.
    virtual QVariantMap dictionaryForArchiving() const;
    // Restores from an archive and shows the window.
    virtual void initializeWithDictionary(const QVariantMap &archive) = 0;
    virtual void close();
    // How many tabs the window shows (windows without tabs: 0).
    virtual int tabCount() const { return 0; }
    virtual void closeTab() {}

    bool respondsTo(const QString &action) const override { Q_UNUSED(action); return false; }
    void perform(const QString &action, QAction *sender) override { Q_UNUSED(action); Q_UNUSED(sender); }

signals:
    // The window is closing: the delegate drops its controller.
    void windowWillClose(tbv::shell::WindowController *controller);

protected:
    // The frame as stored (bottom-left origin, rectangle string) and back.
    static QString savedFrame(const QWidget *window);
    static void restoreFrame(QWidget *window, const QString &saved);
};

// Keeps a top-level window (not yet shown, or shown) wholly on its screen's available area, room left
// for the title bar; with `centreOverActive` it is first centred over the active window (else the
// screen), as a newly opened window should be.
void keepWindowOnScreen(QWidget *window, bool centreOverActive = false);

// Controllers restored by class name.
class WindowControllerRegistry {
public:
    using Factory = std::function<WindowController *(const QString &windowNibName)>;
    // An empty factory takes the class out again.
    static void registerClass(const QString &className, Factory factory);
    // Null for an unknown class.
    static WindowController *make(const QString &className, const QString &windowNibName);

private:
    static std::map<QString, Factory> &table();
};

} // namespace tbv::shell
