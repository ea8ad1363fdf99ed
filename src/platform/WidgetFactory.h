#pragma once
// Creates widgets by class name for window layouts. Libraries that bring widget classes of their own
// (loaded into the process, never called by name in code) register them here when they are loaded.

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace tbv {

class WidgetFactory
{
public:
    using Creator = std::function<QWidget *(QWidget *parent)>;

    // A later registration of the same name replaces the earlier one.
    static void registerClass(const QString &className, Creator creator);
    // Layouts loaded afterwards no longer make that class (the form builder's own class, if any).
    static void unregisterClass(const QString &className);
    static bool hasClass(const QString &className);
    // nullptr when no class of that name is registered.
    static QWidget *create(const QString &className, QWidget *parent);
    static QStringList classNames();
};

} // namespace tbv
