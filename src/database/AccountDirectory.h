#pragma once
// What the store asks of the account list: the configured accounts with their ids, kinds, URLs and
// addresses. The accounts layer implements this and registers it at start-up; tests use a fake.
#include "core/AccountTypes.h"

#include <QList>
#include <QString>
#include <memory>

namespace tbv {

struct AccountSummary {
    qint64 objectID = 0;      // -1 the local-folders account, 0 none
    int accountType = kAccountTypeNotSet;
    QString url;              // the account URL, ending in "/"
    QString emailAddress;
    QString deferredMailboxURL; // URL of the account's "Deferred" mailbox; empty when unknown
};

class AccountDirectory {
public:
    virtual ~AccountDirectory() = default;

    // Every configured account, in list order.
    virtual QList<AccountSummary> accounts() = 0;

    // The first account whose key `url` names, as accountMatchingURL of the accounts controller does.
    bool accountMatchingURL(const QString &url, AccountSummary *out);
    bool accountWithID(qint64 objectID, AccountSummary *out);

    static std::shared_ptr<AccountDirectory> shared();
    static void setShared(std::shared_ptr<AccountDirectory> directory);
};

} // namespace tbv
