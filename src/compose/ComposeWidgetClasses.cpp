/*
 * Turns the class names a layout gives into compose widgets, and hands WidgetFactory one maker per
 * name, each of which comes back to the same chain of comparisons.
 */
#include "compose/ComposeWidgetClasses.h"

#include "compose/AutoCompletionView.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "platform/WidgetFactory.h"

namespace tbv::compose {

QWidget *makeComposeWidget(const QString &className, QWidget *parent)
{
    // Positions in this list choose the class below, so reordering the header's names without this
    // chain would build the wrong widget.
    const QStringList names = composeWidgetClassNames();
    if (className == names.at(0))
        return new TBVVerticallyExpandingTokenField(parent);
    if (className == names.at(1))
        return new AutoCompletionView(QRect(), parent);
    if (className == names.at(2))
        return new AutoCompletionControlView(QRect(), parent);
    return nullptr;
}

void registerComposeWidgetClasses()
{
    for (const QString &name : composeWidgetClassNames())
        WidgetFactory::registerClass(name, [name](QWidget *parent) { return makeComposeWidget(name, parent); });
}

void unregisterComposeWidgetClasses()
{
    for (const QString &name : composeWidgetClassNames())
        WidgetFactory::unregisterClass(name);
}

} // namespace tbv::compose
