#pragma once
// Loads window layouts (Designer .ui files). Class names registered with WidgetFactory are created
// through it; every other class is the toolkit's. Designer's widget plug-ins are never loaded.

#include <QString>
#include <QtDesigner/QFormBuilder>

namespace tbv {

class LayoutLoader : public QFormBuilder
{
public:
    LayoutLoader() = default;

    // Loads the layout at path (a file or a ":/" resource). Returns nullptr and sets *error when the
    // file cannot be opened or is not a layout.
    static QWidget *loadLayout(const QString &path, QWidget *parent = nullptr, QString *error = nullptr);

protected:
    QWidget *createWidget(const QString &className, QWidget *parent, const QString &name) override;
};

} // namespace tbv
