/*
 * Keeps the process-wide session provider and error handler that other layers register, and passes
 * account errors to that handler on the main thread.
 */
#include "models/AccountSessionLink.h"

#include "core/Log.h"
#include "platform/SharedSlot.h"
#include "platform/MainThread.h"

#include <mutex>

namespace tbv {

namespace {
std::mutex s_lock;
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
    std::lock_guard l(s_lock);
    s_errorHandler = std::move(handler);
}

void reportAccountError(const AccountErrorReport &report)
{
    // The report is captured by value because the caller may have returned before this runs. The
    // handler is looked up only then, so one set in between is used.
    runOnMainThread(
        [report] {
            AccountErrorHandler handler;
            {
                // Copied under the lock but called outside it, so a handler may itself call
                // setAccountErrorHandler without deadlock.
                std::lock_guard l(s_lock);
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
