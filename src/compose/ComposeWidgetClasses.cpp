#include "compose/ComposeWidgetClasses.h"

#include "compose/AutoCompletionView.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "platform/WidgetFactory.h"

namespace tbv::compose {

namespace {
const char *const kTokenField = "TBVVerticallyExpandingTokenField";
const char *const kCompletionView = "AutoCompletionView";
const char *const kCompletionControlView = "AutoCompletionControlView";
} // namespace

void registerComposeWidgetClasses()
{
    WidgetFactory::registerClass(QLatin1String(kTokenField),
                                 [](QWidget *parent) { return new TBVVerticallyExpandingTokenField(parent); });
    WidgetFactory::registerClass(QLatin1String(kCompletionView),
                                 [](QWidget *parent) { return new AutoCompletionView(QRect(), parent); });
    WidgetFactory::registerClass(QLatin1String(kCompletionControlView),
                                 [](QWidget *parent) { return new AutoCompletionControlView(QRect(), parent); });
}

void unregisterComposeWidgetClasses()
{
    for (const char *name : {kTokenField, kCompletionView, kCompletionControlView})
        WidgetFactory::unregisterClass(QLatin1String(name));
}

} // namespace tbv::compose
