/*
 * Looks up accounts by URL or id with a linear search over whatever accounts() returns, and keeps
 * the shared directory in one slot. The first match wins, and out is written only on success.
 */
#include "database/AccountDirectory.h"

#include "core/URLAdditions.h"
#include "platform/SharedSlot.h"

namespace tbv {

namespace {
SharedSlot<AccountDirectory> s_shared;
} // namespace

// Passing a null out turns the lookup into a plain test of whether an account matches.
bool AccountDirectory::accountMatchingURL(const QString &url, AccountSummary *out)
{
    for (const AccountSummary &a : accounts()) {
        if (urlIsUnderAccountKey(url, a.url)) {
            if (out)
                *out = a;
            return true;
        }
    }
    return false;
}

bool AccountDirectory::accountWithID(qint64 objectID, AccountSummary *out)
{
    for (const AccountSummary &a : accounts()) {
        if (a.objectID == objectID) {
            if (out)
                *out = a;
            return true;
        }
    }
    return false;
}

std::shared_ptr<AccountDirectory> AccountDirectory::shared()
{
    return s_shared.get();
}

void AccountDirectory::setShared(std::shared_ptr<AccountDirectory> directory)
{
    s_shared.set(std::move(directory));
}

} // namespace tbv
