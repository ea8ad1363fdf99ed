/*
 * Keeps one replaceable callback behind a mutex and forwards wizard requests to it.
 */
#include "core/AccountWizardOpener.h"

#include <mutex>

namespace tbv {

namespace {
std::mutex s_mutex;
AccountWizardOpener s_opener;

AccountWizardOpener currentOpener()
{
    std::lock_guard lock(s_mutex);
    return s_opener;
}
} // namespace

void setAccountWizardOpener(AccountWizardOpener opener)
{
    std::lock_guard lock(s_mutex);
    s_opener = std::move(opener);
}

bool hasAccountWizardOpener()
{
    return bool(currentOpener());
}

bool openAccountWizard(QWidget *parent, AccountWizardStart start)
{
    // Calls a copy with the mutex released, so the opener may itself call these functions without
    // deadlock.
    const AccountWizardOpener opener = currentOpener();
    if (!opener)
        return false;
    opener(parent, start);
    return true;
}

} // namespace tbv
