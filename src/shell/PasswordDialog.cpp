/*
 * Asks for an account's password in a modal dialog that is built anew for each request, and
 * returns what was typed along with the choice to remember it. The call blocks in the dialog's own
 * event loop until the user accepts or rejects. A callback shared by the whole process can stand
 * in for the user: it is handed the dialog once that loop runs.
 */
#include "shell/PasswordDialog.h"

#include "platform/Localized.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace tbv::shell {

namespace {
// Empty until a test sets it, which means that the user answers. Being local to the function, it
// is built at first use and does not depend on the order in which statics are initialised.
std::function<void(QDialog *)> &answerer()
{
    static std::function<void(QDialog *)> a;
    return a;
}
} // namespace

void PasswordDialog::setAnswererForTesting(std::function<void(QDialog *)> a)
{
    answerer() = std::move(a);
}

PasswordPrompt::Answer PasswordDialog::askUserToEnterPassword(const Request &request)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("PasswordDialog"));
    dialog.setWindowTitle(L("enterPasswordTitle", "Enter Password"));
    dialog.setMinimumWidth(440);
    auto *form = new QFormLayout(&dialog);
    // One arg call fills all three places at once, so an account name that itself contains "%2" is
    // shown as it is and not filled in by the next value.
    auto *intro = new QLabel(L("enterPasswordText", "Enter the password for %1 (%2) on %3.")
                                 .arg(request.accountName, request.typeText, request.serverAddress),
                             &dialog);
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::PlainText);
    form->addRow(intro);
    // Asked again because the server said no: say so, in the server's words.
    if (!request.refusal.isEmpty()) {
        auto *refused = new QLabel(L("passwordRefusedText", "The server refused the password: %1").arg(request.refusal),
                                   &dialog);
        refused->setObjectName(QStringLiteral("refusal"));
        refused->setWordWrap(true);
        refused->setTextFormat(Qt::PlainText);
        QFont bold = refused->font();
        bold.setBold(true);
        refused->setFont(bold);
        form->addRow(refused);
    }
    auto *user = new QLineEdit(request.username, &dialog);
    user->setReadOnly(true);
    user->setAccessibleName(L("userNameLabel", "User name"));
    form->addRow(L("userNameLabel", "User name") + u':', user);
    auto *password = new QLineEdit(request.password, &dialog);
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    password->setAccessibleName(L("passwordLabel", "Password"));
    form->addRow(L("passwordLabel", "Password") + u':', password);
    auto *remember = new QCheckBox(L("rememberPassword", "Remember this password in the keyring"), &dialog);
    remember->setObjectName(QStringLiteral("remember"));
    form->addRow(remember);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    password->setFocus();
    // The dialog is not running yet; a zero timer fires once exec has started its loop, so the
    // answerer can accept or reject it.
    if (answerer())
        QTimer::singleShot(0, &dialog, [&dialog] { answerer()(&dialog); });

    Answer answer;
    answer.confirmed = dialog.exec() == QDialog::Accepted;
    // After a cancel the typed text is not read and the answer keeps its initial password and
    // flag.
    if (answer.confirmed) {
        answer.password = password->text();
        answer.savePasswordToKeychain = remember->isChecked();
    }
    return answer;
}

} // namespace tbv::shell
