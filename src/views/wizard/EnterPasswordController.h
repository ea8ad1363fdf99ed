#pragma once
// The password window the account and outgoing-server records open when a login needs a password:
// a heading with the account's name, an explanation with the user name, the kind of server and its
// address, the password field (pre-filled with the refused password, if any), "remember" and
// Cancel / OK. The password is taken exactly as typed. Modal, on the main thread (the records ask
// from their sessions' workers through PasswordPrompt::askOnMainThread).
#include "models/PasswordPrompt.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace tbv::views {

class EnterPasswordController : public QDialog, public PasswordPrompt
{
    Q_OBJECT
public:
    // Placeholders of the texts of the layout, each replaced once.
    static constexpr const char *kAccountNamePlaceholder = "Account name - Do not localize";
    static constexpr const char *kUsernamePlaceholder = "Username - Do not localize";
    static constexpr const char *kServerTypePlaceholder = "\"Server type - Do not localize\"";
    static constexpr const char *kServerAddressPlaceholder = "Server address - Do not localize";

    explicit EnterPasswordController(QWidget *parent = nullptr);
    static std::unique_ptr<PasswordPrompt> enterPasswordController();

    Answer askUserToEnterPassword(const Request &request) override;

    bool userDidEnterPassword() const { return m_userDidEnterPassword; }
    bool savePasswordToKeychain() const { return m_savePasswordToKeychain; }
    QString password() const { return m_password; }

    QLabel *headingField() const { return m_headingField; }
    QLabel *explanatoryTextField() const { return m_explantoryTextField; }
    QLineEdit *passwordField() const { return m_passwordField; }
    QCheckBox *rememberPasswordCheckbox() const { return m_rememberPasswordCheckbox; }

    // tag 0 cancel, 1 OK; any other tag leaves the results as they are.
    void closeEnterPasswordWindow(int tag);

    // Tests answer the window through this (called once it is shown).
    static void setAnswererForTesting(std::function<void(EnterPasswordController *)> answerer);

private:
    QLabel *m_headingField = nullptr;
    QLabel *m_explantoryTextField = nullptr;
    QLabel *m_refusalField = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QCheckBox *m_rememberPasswordCheckbox = nullptr;
    QString m_password;
    bool m_savePasswordToKeychain = false;
    bool m_userDidEnterPassword = false;
};

} // namespace tbv::views
