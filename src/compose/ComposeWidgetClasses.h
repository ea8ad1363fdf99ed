#pragma once
// The compose widgets that window layouts name by class: "TBVVerticallyExpandingTokenField",
// "AutoCompletionView" and "AutoCompletionControlView" (the popups with an empty frame; a layout
// gives them their geometry).
//
// Threads: main thread, once at start-up, before any layout naming them is loaded. Ownership: the
// widgets made belong to the layout's parent widgets. Errors: none (a later registration of a name
// replaces the earlier one).
#include <QStringList>

class QWidget;

namespace tbv::compose {

// Those names (here, so that a program that loads the compose widgets later can name them first),
// and one of those widgets by name (null for any other name).
inline QStringList composeWidgetClassNames()
{
    return {QStringLiteral("TBVVerticallyExpandingTokenField"), QStringLiteral("AutoCompletionView"),
            QStringLiteral("AutoCompletionControlView")};
}
QWidget *makeComposeWidget(const QString &className, QWidget *parent);

void registerComposeWidgetClasses();
// Takes those names back (at the end, after the windows closed).
void unregisterComposeWidgetClasses();

} // namespace tbv::compose
