/*
 * Checks the process-wide services object: its support folder exists, lies under the directory
 * named by XDG_DATA_HOME and stays the same between calls, and a replacement instance can be
 * swapped in and out.
 */
#include "core/ApplicationServices.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tbv;

TEST(ApplicationServices, DefaultSupportFolderIsCreatedOnceUnderXdgData)
{
    const QString folder = ApplicationServices::instance().applicationSupportFolder();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(folder.endsWith(QStringLiteral("/Tamblevor Mail")));
    EXPECT_TRUE(folder.startsWith(QFileInfo(qEnvironmentVariable("XDG_DATA_HOME")).canonicalFilePath()));
    EXPECT_EQ(ApplicationServices::instance().applicationSupportFolder(), folder);

    struct Fake : ApplicationServices {
        QString applicationSupportFolder() override { return QStringLiteral("/fake"); }
    } fake;
    ApplicationServices::setInstance(&fake);
    EXPECT_EQ(ApplicationServices::instance().applicationSupportFolder(), QStringLiteral("/fake"));
    // Null brings the default object back. The fake lives on this stack frame, so it has to be
    // taken out before the test returns.
    ApplicationServices::setInstance(nullptr);
    EXPECT_EQ(ApplicationServices::instance().applicationSupportFolder(), folder);
}
