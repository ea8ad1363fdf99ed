#pragma once
// The password prompt the accounts ask through until the password window of the settings exists: a
// plain dialog with the account, the user name, a hidden password field and "remember" box.
#include "models/PasswordPrompt.h"

class QDialog;

namespace tbv::shell {

class PasswordDialog : public PasswordPrompt {
public:
    Answer askUserToEnterPassword(const Request &request) override;
    // Tests answer the dialog through this (it gets the dialog once shown).
    static void setAnswererForTesting(std::function<void(QDialog *)> answerer);
};

} // namespace tbv::shell
