#include "shell/ThemedScrolling.h"

#include "platform/WidgetFactory.h"

#include <QScrollArea>
#include <QScrollBar>

namespace tbv::shell {

QScrollArea *makeThemedScrollView(ScrollTheme theme, QWidget *parent)
{
    const QString name = theme == ScrollTheme::Dark ? QStringLiteral("BlackScrollView") : QStringLiteral("WhiteScrollView");
    QWidget *made = WidgetFactory::create(name, parent);
    if (auto *area = qobject_cast<QScrollArea *>(made))
        return area;
    delete made; // a class of that name that is no scroll area is not what the panels want
    return new QScrollArea(parent);
}

void useThemedVerticalScroller(QAbstractScrollArea *view, ScrollTheme theme)
{
    const QString name = theme == ScrollTheme::Dark ? QStringLiteral("BlackScroller") : QStringLiteral("WhiteScroller");
    QWidget *made = WidgetFactory::create(name, nullptr);
    if (auto *scroller = qobject_cast<QScrollBar *>(made))
        view->setVerticalScrollBar(scroller); // the view takes it
    else
        delete made;
}

} // namespace tbv::shell
