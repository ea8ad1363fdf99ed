#include "compose/ComposeWidgetClasses.h"

#include "compose/AutoCompletionView.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "platform/WidgetFactory.h"

namespace tbv::compose {

void registerComposeWidgetClasses()
{
    WidgetFactory::registerClass(QStringLiteral("TBVVerticallyExpandingTokenField"),
                                 [](QWidget *parent) { return new TBVVerticallyExpandingTokenField(parent); });
    WidgetFactory::registerClass(QStringLiteral("AutoCompletionView"),
                                 [](QWidget *parent) { return new AutoCompletionView(QRect(), parent); });
    WidgetFactory::registerClass(QStringLiteral("AutoCompletionControlView"),
                                 [](QWidget *parent) { return new AutoCompletionControlView(QRect(), parent); });
}

} // namespace tbv::compose
