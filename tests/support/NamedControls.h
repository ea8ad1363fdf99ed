#pragma once
// Every control a person can reach with the keyboard has a name for assistive technology.
#include <QAccessible>
#include <QWidget>
#include <gtest/gtest.h>

inline void expectNamedControls(QWidget *window)
{
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(window) || w->isWindow())
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty())
            << w->metaObject()->className() << " " << w->objectName().toStdString() << " in "
            << window->objectName().toStdString();
    }
}
