#pragma once
// Where "add an account" and "import mailboxes" go: the account wizard, registered by the composition
// root's windows rows. The Accounts pane and the menus ask through here, so that neither depends on
// the other's window code; until a wizard is registered they report that none is there.
#include <functional>

class QWidget;

namespace tbv {

enum class AccountWizardStart { NewAccount, Import };

// parent: the window the wizard runs as a sheet of; null: the start-up wizard in the main window.
using AccountWizardOpener = std::function<void(QWidget *parent, AccountWizardStart start)>;
void setAccountWizardOpener(AccountWizardOpener opener);
bool hasAccountWizardOpener();
// True when a registered wizard took the request.
bool openAccountWizard(QWidget *parent, AccountWizardStart start);

} // namespace tbv
