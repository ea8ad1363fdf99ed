// Registers the four widget classes with the layout loader's factory when the library is loaded: the
// application never names them in code, only its window layouts do.

#include "platform/WidgetFactory.h"
#include "scrollskins/BlackScrollView.h"
#include "scrollskins/BlackScroller.h"
#include "scrollskins/WhiteScrollView.h"
#include "scrollskins/WhiteScroller.h"

namespace tbv {

namespace {

struct ScrollSkinsRegistrar
{
    ScrollSkinsRegistrar()
    {
        WidgetFactory::registerClass(QStringLiteral("BlackScroller"),
                                     [](QWidget *parent) { return new BlackScroller(Qt::Vertical, parent); });
        WidgetFactory::registerClass(QStringLiteral("WhiteScroller"),
                                     [](QWidget *parent) { return new WhiteScroller(Qt::Vertical, parent); });
        WidgetFactory::registerClass(QStringLiteral("BlackScrollView"),
                                     [](QWidget *parent) { return new BlackScrollView(parent); });
        WidgetFactory::registerClass(QStringLiteral("WhiteScrollView"),
                                     [](QWidget *parent) { return new WhiteScrollView(parent); });
    }
};

const ScrollSkinsRegistrar registrar;

} // namespace

} // namespace tbv
