// The date sheet of deferrals to a chosen date: the date picked, nothing when cancelled, never a date
// before now, and asked from a worker thread while the main thread keeps running.
#include "shell/TBVGetDateManager.h"
#include "support/EventLoop.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using tbv::shell::TBVGetDateManager;
using namespace std::chrono_literals;

namespace {

// Answers the next sheet once it shows: sets `date` (when valid) and accepts, or cancels.
void answerSheet(const QDateTime &date, bool accept)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, date, accept] {
        auto *sheet = qobject_cast<TBVGetDateManager *>(QApplication::activeModalWidget());
        if (!sheet)
            return;
        poll->deleteLater();
        poll->stop();
        if (date.isValid())
            sheet->datePicker()->setDateTime(date);
        accept ? sheet->accept() : sheet->reject();
    });
    poll->start(20);
}

} // namespace

TEST(DateSheet, AnswersThePickedDateOrNothingAndNeverADateBeforeNow)
{
    const QDateTime later = QDateTime::currentDateTime().addDays(3);
    const QDateTime picked = later.addMSecs(-later.time().msec()); // the picker keeps whole seconds
    answerSheet(picked, true);
    EXPECT_EQ(TBVGetDateManager::getDate().toSecsSinceEpoch(), picked.toSecsSinceEpoch());

    answerSheet(picked, false);
    EXPECT_FALSE(TBVGetDateManager::getDate().isValid());

    const QDateTime before = QDateTime::currentDateTime();
    answerSheet(before.addDays(-2), true);
    const QDateTime clamped = TBVGetDateManager::getDate();
    ASSERT_TRUE(clamped.isValid());
    EXPECT_GE(clamped.toSecsSinceEpoch(), before.toSecsSinceEpoch() - 1);
}

TEST(DateSheet, AWorkerWaitsWhileTheSheetRunsOnTheMainThread)
{
    const QDateTime picked = QDateTime::currentDateTime().addDays(1).addMSecs(-QDateTime::currentDateTime().time().msec());
    std::atomic<bool> done{false};
    QDateTime answer;
    answerSheet(picked, true);
    std::thread worker([&] {
        answer = TBVGetDateManager::getDate();
        done = true;
    });
    EXPECT_TRUE(tbv::test::pumpUntil([&] { return done.load(); }, 20s));
    worker.join();
    EXPECT_EQ(answer.toSecsSinceEpoch(), picked.toSecsSinceEpoch());
}
