#include "database/AccountDirectory.h"

#include <mutex>

namespace tbv {

namespace {
std::mutex s_mutex;
std::shared_ptr<AccountDirectory> s_shared;
} // namespace

bool AccountDirectory::accountMatchingURL(const QString &url, AccountSummary *out)
{
    for (const AccountSummary &a : accounts()) {
        if (!a.url.isEmpty() && url.contains(a.url, Qt::CaseSensitive)) {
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
    std::lock_guard lock(s_mutex);
    return s_shared;
}

void AccountDirectory::setShared(std::shared_ptr<AccountDirectory> directory)
{
    std::lock_guard lock(s_mutex);
    s_shared = std::move(directory);
}

} // namespace tbv
