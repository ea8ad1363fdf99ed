#pragma once
// The row ids the store's messages-changed notifications name as changed, gathered while it lives.
#include "core/MessagesChange.h"
#include "core/NotificationNames.h"
#include "platform/NotificationCenter.h"

#include <QSet>

namespace tbv::test {

class ChangedRows
{
public:
    ChangedRows()
        : m_observer(tbv::NotificationCenter::defaultCenter().addObserver(
              kMessagesChangedNotification, nullptr,
              [this](const tbv::Notification &n) { rows += tbv::MessagesChange::fromUserInfo(n.userInfo).changed; }))
    {
    }
    ~ChangedRows() { tbv::NotificationCenter::defaultCenter().removeObserver(m_observer); }
    ChangedRows(const ChangedRows &) = delete;
    ChangedRows &operator=(const ChangedRows &) = delete;

    QSet<qint64> rows;

private:
    tbv::NotificationCenter::ObserverId m_observer;
};

} // namespace tbv::test
