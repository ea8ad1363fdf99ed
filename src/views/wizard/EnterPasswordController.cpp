/*
 * Asks the user for a mail account's password in an application-modal dialog and hands back what
 * was entered. The constructor builds the labels with placeholder text, askUserToEnterPassword()
 * fills them from the request and blocks in exec(), and both buttons end that loop through
 * closeEnterPasswordWindow(). The answer travels through member fields: the closing method stores
 * it before the dialog ends, and the asking method reads it once exec() has returned. An installed
 * answerer can operate the open dialog in place of a user.
 */
#include "views/wizard/EnterPasswordController.h"

#include "platform/Localized.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tbv::views {

namespace {

// Holds the one answerer shared by all dialogs, as a function-local static that is created on
// first use and starts empty, which means nobody answers automatically.
std::function<void(EnterPasswordController *)> &answerer()
{
    static std::function<void(EnterPasswordController *)> a;
    return a;
}

// Replaces the first occurrence only: with placeholder "X" and value "1", "a X b X" becomes "a 1 b
// X". A text without the placeholder comes back unchanged, so a translation that drops it simply
// doesn't show the value.
QString replacedOnce(QString text, const QString &placeholder, const QString &value)
{
    const qsizetype at = text.indexOf(placeholder);
    if (at >= 0)
        text.replace(at, placeholder.size(), value);
    return text;
}

} // namespace

// Stays in force for every later dialog until replaced; passing an empty function turns it off.
void EnterPasswordController::setAnswererForTesting(std::function<void(EnterPasswordController *)> a)
{
    answerer() = std::move(a);
}

std::unique_ptr<PasswordPrompt> EnterPasswordController::enterPasswordController()
{
    return std::make_unique<EnterPasswordController>();
}

EnterPasswordController::EnterPasswordController(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EnterPassword"));
    setWindowTitle(L("enterPasswordTitle", "Enter Password"));
    setMinimumWidth(460);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);

    m_headingField = new QLabel(L("enterPasswordHeading", "Enter the password for \"Account name - Do not localize\""), this);
    m_headingField->setObjectName(QStringLiteral("m_headingField"));
    // Names and server replies are put into these labels, so plain text keeps characters such as
    // "<" from being read as markup.
    m_headingField->setTextFormat(Qt::PlainText);
    m_headingField->setWordWrap(true);
    QFont bold = m_headingField->font();
    bold.setBold(true);
    m_headingField->setFont(bold);
    layout->addWidget(m_headingField);

    m_explantoryTextField = new QLabel(
        L("enterPasswordExplanation",
          "Please enter the password for user Username - Do not localize on the \"Server type - Do not localize\" "
          "server Server address - Do not localize."),
        this);
    m_explantoryTextField->setObjectName(QStringLiteral("m_explantoryTextField"));
    m_explantoryTextField->setTextFormat(Qt::PlainText);
    m_explantoryTextField->setWordWrap(true);
    layout->addWidget(m_explantoryTextField);

    // Asked again because the server said no: say so, in the server's words.
    m_refusalField = new QLabel(this);
    m_refusalField->setObjectName(QStringLiteral("refusal"));
    m_refusalField->setTextFormat(Qt::PlainText);
    m_refusalField->setWordWrap(true);
    m_refusalField->hide();
    layout->addWidget(m_refusalField);

    m_passwordField = new QLineEdit(this);
    m_passwordField->setObjectName(QStringLiteral("m_passwordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_passwordField->setAccessibleName(L("passwordLabel", "Password"));
    layout->addWidget(m_passwordField);

    m_rememberPasswordCheckbox = new QCheckBox(L("rememberPassword", "Remember this password in my keychain"), this);
    m_rememberPasswordCheckbox->setObjectName(QStringLiteral("m_rememberPasswordCheckbox"));
    layout->addWidget(m_rememberPasswordCheckbox);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(L("localizedCancelString", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *ok = new QPushButton(L("localizedOKString", "OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    // Lets Return in the password field act as OK.
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { closeEnterPasswordWindow(0); });
    connect(ok, &QPushButton::clicked, this, [this] { closeEnterPasswordWindow(1); });
}

// The label texts serve as their own templates and are overwritten here, so the placeholders are
// gone after the first call; use a new dialog for each request.
PasswordPrompt::Answer EnterPasswordController::askUserToEnterPassword(const Request &request)
{
    setWindowModality(Qt::ApplicationModal);
    m_headingField->setText(replacedOnce(m_headingField->text(), QLatin1String(kAccountNamePlaceholder), request.accountName));
    QString explanation = m_explantoryTextField->text();
    explanation = replacedOnce(explanation, QLatin1String(kUsernamePlaceholder), request.username);
    explanation = replacedOnce(explanation, QLatin1String(kServerTypePlaceholder), request.typeText);
    explanation = replacedOnce(explanation, QLatin1String(kServerAddressPlaceholder), request.serverAddress);
    m_explantoryTextField->setText(explanation);
    if (!request.refusal.isEmpty()) {
        m_refusalField->setText(L("passwordRefusedText", "The server refused the password: %1").arg(request.refusal));
        m_refusalField->show();
    }
    if (!request.password.isEmpty())
        m_passwordField->setText(request.password);
    m_passwordField->setFocus();
    // exec() blocks, so the answerer is queued beforehand and runs once the dialog's own event
    // loop is turning.
    if (answerer())
        QTimer::singleShot(0, this, [this] { answerer()(this); });
    exec();

    // Password and keychain choice are copied only on confirmation; after Cancel the answer keeps
    // its defaults for both.
    Answer answer;
    answer.confirmed = m_userDidEnterPassword;
    if (answer.confirmed) {
        answer.password = m_password;
        answer.savePasswordToKeychain = m_savePasswordToKeychain;
    }
    return answer;
}

void EnterPasswordController::closeEnterPasswordWindow(int tag)
{
    if (tag == 0) {
        m_userDidEnterPassword = false;
    } else if (tag == 1) {
        m_userDidEnterPassword = true;
        // As typed: a server password may begin or end with spaces.
        m_password = m_passwordField->text();
        m_savePasswordToKeychain = m_rememberPasswordCheckbox->isChecked();
    }
    // Ends exec(), so the fields above must be set first.
    done(tag == 1 ? QDialog::Accepted : QDialog::Rejected);
}

} // namespace tbv::views
