/*
 * Toolbox tests set the answers (names, subjects, statistics, similar messages) beforehand and
 * afterwards read which requests arrived. Requests are only noted: no message is moved, classified
 * or shown.
 */
#pragma once
// A recording stand-in for the toolbox's services: what the toolbox asked, and canned answers.
#include "views/toolbox/ToolboxServices.h"

#include <QAbstractItemView>
#include <QHash>
#include <QPointer>

#include <functional>
#include <mutex>

namespace toolboxtest {

class RecordingServices : public tbv::views::ToolboxServices {
public:
    QList<qint64> classified, replyAsked, moved, replies, shown;
    // One entry per call, while moved is flattened: moving 1 and 2 to 9, then 3 to 8, leaves 1, 2,
    // 3 beside 9, 8.
    QList<qint64> movedTo;
    int nextSelections = 0;
    QString foundName;
    QList<qint64> found;
    QVariantMap stats;
    QHash<qint64, QString> names;
    QHash<qint64, QString> subjects;
    // Guards similar alone; hold it when changing that hash while the worker may run.
    std::mutex lock;
    QHash<qint64, QList<qint64>> similar; // read by the worker
    QString path;
    QPointer<QAbstractItemView> list;

    void classify(qint64 uid, int, float) override { classified << uid; }
    void replyCandidates(qint64 uid, int) override { replyAsked << uid; }
    QVariantMap statistics() override { return stats; }
    // An id without an entry gives an empty string.
    QString mailboxName(qint64 mailbox) override { return names.value(mailbox); }
    QString accountNameForMailbox(qint64 mailbox) override { return QStringLiteral("Account: Acct%1").arg(mailbox); }
    QString messageSubject(qint64 uid) override { return subjects.value(uid); }
    QString replyToolTip(qint64 uid) override { return QStringLiteral("tip %1").arg(uid); }
    QList<qint64> similarMessages(qint64 uid, int maxCount) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // With 4, 5, 6 stored, a maxCount of 2 returns 4, 5.
        return similar.value(uid).mid(0, maxCount);
    }
    QString messagesPath() override { return path; }
    void moveMessages(const QList<qint64> &uids, qint64 mailbox) override
    {
        moved += uids;
        movedTo << mailbox;
    }
    void selectNextMessage() override { ++nextSelections; }
    void replyToMessageAs(qint64 candidate) override { replies << candidate; }
    void showFoundMessages(const QString &name, const QList<qint64> &uids) override
    {
        // Keeps just the latest call, unlike the appended lists.
        foundName = name;
        found = uids;
    }
    void displayMessage(qint64 uid) override { shown << uid; }
    // Null until a test sets it, and again once the view is destroyed.
    QAbstractItemView *activeMessageList() override { return list; }
};

} // namespace toolboxtest
