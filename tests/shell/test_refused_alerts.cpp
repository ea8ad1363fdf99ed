// The alert for copies and moves the server refused, told once per burst: while refusals keep
// coming, each saying more work waits in the session's queue, the user still learns of the first
// ones in bounded time.
#include "core/FolderLayoutKeys.h"
#include "core/NotificationNames.h"
#include "platform/NotificationCenter.h"
#include "shell/Alerts.h"
#include "shell/RefusedMessagesAlert.h"
#include "support/EventLoop.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::shell;
using namespace std::chrono_literals;

namespace {

void postRefusedMove(qint64 row, bool more)
{
    NotificationCenter::defaultCenter().post(
        QString::fromLatin1(kMessagesCopyMoveRefusedNotification), nullptr,
        {{QString::fromLatin1(kMessagesCopyMoveRefusedCopyKey), false},
         {QString::fromLatin1(kMessageFlagsRefusedMoreKey), more},
         {QString::fromLatin1(kMessagesCopyMoveRefusedRowsKey), QVariantList{row}},
         {QString::fromLatin1(kMessagesCopyMoveRefusedReasonsKey),
          QVariantMap{{QString::number(row), QStringLiteral("[NOPERM] Permission denied")}}}});
}

TEST(RefusedCopiesAlertTest, RefusalsThatKeepComingAreToldWithinTheBurstsBound)
{
    RefusedCopiesAlert refusals;
    QList<AlertRequest> alerts;
    Alerts::setHandlerForTesting([&alerts](const AlertRequest &r) {
        alerts << r;
        return int(AlertDefaultReturn);
    });
    // A refused move every 200 ms, each with another copy or move still queued behind it.
    qint64 row = 0;
    QTimer stream;
    QObject::connect(&stream, &QTimer::timeout, [&] { postRefusedMove(++row, true); });
    stream.start(200);
    const bool told = test::pumpUntil([&] { return !alerts.isEmpty(); }, 60s);
    stream.stop();
    Alerts::setHandlerForTesting({});
    ASSERT_TRUE(told) << "no alert while refusals kept coming, " << row << " refused";
    // The burst's refusals are told together: more than the alert names one by one.
    EXPECT_GT(row, RefusedMessagesAlert::kNamedPerReason);
    EXPECT_TRUE(alerts[0].informativeText.contains(QLatin1String(" more"))) << alerts[0].informativeText.toStdString();
    EXPECT_EQ(alerts[0].messageText, QStringLiteral("Messages not moved"));
    EXPECT_TRUE(alerts[0].informativeText.contains(QLatin1String("[NOPERM] Permission denied")))
        << alerts[0].informativeText.toStdString();
}

} // namespace
