/*
 * Holds the shared account session provider and passes account errors to one replaceable handler
 * on the main thread, or to the log when none is set.
 */
#include "models/accountsessionlink.h"

#include "core/Log.h"
#include "models/sharedslot.h"
#include "platform/MainThread.h"

#include <QMutex>
#include <QMutexLocker>

namespace tbv {

namespace {
QMutex s_lock;
SharedSlot<AccountSessionProvider> s_provider;
AccountErrorHandler s_errorHandler;
} // namespace

std::shared_ptr<AccountSessionProvider> AccountSessionProvider::shared() { return s_provider.get(); }
void AccountSessionProvider::setShared(std::shared_ptr<AccountSessionProvider> provider)
{
    s_provider.set(std::move(provider));
}

void setAccountErrorHandler(AccountErrorHandler handler)
{
    QMutexLocker l(&s_lock);
    s_errorHandler = std::move(handler);
}

void reportAccountError(const AccountErrorReport &report)
{
    // The report is copied into the call because reporting does not wait for it. The handler is
    // looked up when the call runs, not when the error is reported.
    runOnMainThread(
        [report] {
            // The handler is called on a copy, outside the lock, so it can install another handler
            // without deadlocking.
            AccountErrorHandler handler;
            {
                QMutexLocker l(&s_lock);
                handler = s_errorHandler;
            }
            if (handler)
                handler(report);
            else
                TBVLog("%s: %s (%d)", qUtf8Printable(report.title), qUtf8Printable(report.text), report.code);
        },
        false);
}

} // namespace tbv
