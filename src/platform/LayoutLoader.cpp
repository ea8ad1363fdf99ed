/*
 * Builds a widget tree from a layout file, trying the program's own widget factory for each class
 * before the form builder's.
 */
#include "platform/LayoutLoader.h"

#include "platform/WidgetFactory.h"

#include <QFile>
#include <QWidget>

namespace tbv {

QWidget *LayoutLoader::createWidget(const QString &className, QWidget *parent, const QString &name)
{
    if (QWidget *w = WidgetFactory::create(className, parent)) {
        // The factory is not given the name, so it is set here; lookups by object name depend on
        // it.
        w->setObjectName(name);
        return w;
    }
    return QFormBuilder::createWidget(className, parent, name);
}

QWidget *LayoutLoader::loadLayout(const QString &path, QWidget *parent, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open layout %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    LayoutLoader loader;
    QWidget *w = loader.load(&file, parent);
    // *error is written only on failure, so a caller's old text survives a successful load.
    if (!w && error)
        *error = QStringLiteral("cannot load layout %1: %2").arg(path, loader.errorString());
    return w;
}

} // namespace tbv
