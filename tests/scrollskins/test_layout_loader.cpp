// Window layouts get the themed classes by name. This program names no symbol of the scroller library:
// the library registers its classes with the loader's factory when it is loaded, as in the application.

#include "platform/LayoutLoader.h"
#include "platform/WidgetFactory.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include "support/TestPaths.h"

using namespace tbv;

namespace {

const char *className(const QObject *o) { return o ? o->metaObject()->className() : "(none)"; }

} // namespace

TEST(LayoutLoader, TheLibraryRegistersItsFourClassesWhenLoaded)
{
    for (const char *name : {"BlackScroller", "WhiteScroller", "BlackScrollView", "WhiteScrollView"})
        EXPECT_TRUE(WidgetFactory::hasClass(QString::fromLatin1(name))) << name;
}

TEST(LayoutLoader, NestedThemedViewsBothKeepTheirScrollers)
{
    QString error;
    std::unique_ptr<QWidget> window(
        LayoutLoader::loadLayout(tbv::test::fixturePath(u"/ui/NestedScrollViews.ui"), nullptr, &error));
    ASSERT_TRUE(window) << error.toStdString();
    auto *outer = window->findChild<QScrollArea *>(QStringLiteral("m_outer"));
    auto *inner = window->findChild<QScrollArea *>(QStringLiteral("m_inner"));
    ASSERT_TRUE(outer && inner);
    EXPECT_STREQ(className(outer), "tbv::BlackScrollView");
    EXPECT_STREQ(className(inner), "tbv::WhiteScrollView");
    // The inner view lies in the outer view's document.
    ASSERT_TRUE(outer->widget());
    EXPECT_EQ(outer->widget()->objectName(), QStringLiteral("m_outerContents"));
    EXPECT_TRUE(outer->widget()->isAncestorOf(inner));
    // The outer view's scrollers are themed although the inner view was built in between.
    EXPECT_STREQ(className(outer->verticalScrollBar()), "tbv::BlackScroller");
    EXPECT_STREQ(className(outer->horizontalScrollBar()), "tbv::BlackScroller");
    EXPECT_STREQ(className(inner->verticalScrollBar()), "tbv::WhiteScroller");
    EXPECT_STREQ(className(inner->horizontalScrollBar()), "tbv::WhiteScroller");

    auto *lone = window->findChild<QScrollBar *>(QStringLiteral("m_loneScroller"));
    ASSERT_TRUE(lone);
    EXPECT_STREQ(className(lone), "tbv::BlackScroller");
    EXPECT_EQ(lone->orientation(), Qt::Horizontal);

    window->show();
    window->resize(400, 300);
    EXPECT_EQ(outer->verticalScrollBar()->sizeHint().width(), 11);
}

TEST(LayoutLoader, ReportsLayoutsItCannotRead)
{
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("Broken.ui"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<ui version=\"4.0\"><widget class=\"QWidget\" name=\"w\">");
    file.close();
    for (const QString &path : {dir.filePath(QStringLiteral("Missing.ui")), broken}) {
        QString error;
        std::unique_ptr<QWidget> w(LayoutLoader::loadLayout(path, nullptr, &error));
        EXPECT_FALSE(w);
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
    }
}
