// The password window: the placeholders of its texts filled once (the server type's quotes go with
// its placeholder), the refused password shown again, Cancel, OK and "remember", and the password
// taken exactly as typed.
#include "views/wizard/EnterPasswordController.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::views;

namespace {

// What the window showed before it was answered. The texts are copied because the window is gone
// when the test compares them.
struct Shown {
    QString heading, explanation, password, refusal;
    bool refusalVisible = false;
};

// Stands in for the person at the window. askUserToEnterPassword calls the answerer, which first
// takes the copy for shown and then lets act fill in fields and press a button; the answer comes
// back as the program would get it.
PasswordPrompt::Answer ask(const PasswordPrompt::Request &request, const std::function<void(EnterPasswordController *)> &act,
                           Shown *shown = nullptr)
{
    EnterPasswordController::setAnswererForTesting([&](EnterPasswordController *window) {
        // isVisibleTo tells whether the label would show if the window did, so the result holds
        // even when the window is not on the screen.
        if (shown)
            *shown = {window->headingField()->text(), window->explanatoryTextField()->text(), window->passwordField()->text(),
                      window->findChild<QLabel *>("refusal")->text(), window->findChild<QLabel *>("refusal")->isVisibleTo(window)};
        act(window);
    });
    EnterPasswordController window;
    const PasswordPrompt::Answer answer = window.askUserToEnterPassword(request);
    // The answerer refers to this call's arguments and must not stay installed after it.
    EnterPasswordController::setAnswererForTesting({});
    return answer;
}

// A first request, without a password to show again and without a refusal; tests that need these
// set them on a copy.
const PasswordPrompt::Request kRequest{"Work", "IMAP", "joe", QString(), "mail.example.org", QString()};

} // namespace

TEST(EnterPassword, FillsThePlaceholdersOnce)
{
    Shown shown;
    ask(kRequest, [](EnterPasswordController *w) { w->closeEnterPasswordWindow(0); }, &shown);
    EXPECT_TRUE(shown.heading.contains(QStringLiteral("Work"))) << shown.heading.toStdString();
    EXPECT_FALSE(shown.heading.contains(QStringLiteral("Do not localize")));
    EXPECT_TRUE(shown.explanation.contains(QStringLiteral("joe")));
    // Blanks directly around the type prove that the quotes are gone, and the next check finds
    // none left elsewhere in the text.
    EXPECT_TRUE(shown.explanation.contains(QStringLiteral(" IMAP "))) << "the quotes went with the placeholder: "
                                                                     << shown.explanation.toStdString();
    EXPECT_FALSE(shown.explanation.contains(QLatin1Char('"')));
    EXPECT_TRUE(shown.explanation.contains(QStringLiteral("mail.example.org")));
    EXPECT_FALSE(shown.explanation.contains(QStringLiteral("Do not localize")));
    EXPECT_TRUE(shown.password.isEmpty());
    EXPECT_FALSE(shown.refusalVisible);
}

TEST(EnterPassword, ShowsTheRefusedPasswordAndTheServersWords)
{
    PasswordPrompt::Request request = kRequest;
    request.password = QStringLiteral("old one");
    request.refusal = QStringLiteral("[AUTHENTICATIONFAILED] Authentication failed.");
    Shown shown;
    // The window is closed at once; what counts was copied before act ran.
    ask(request, [](EnterPasswordController *w) { w->reject(); }, &shown);
    EXPECT_EQ(shown.password, QStringLiteral("old one"));
    EXPECT_TRUE(shown.refusalVisible);
    EXPECT_EQ(shown.refusal, QStringLiteral("The server refused the password: [AUTHENTICATIONFAILED] Authentication failed."));
}

TEST(EnterPassword, CancelOkAndRemember)
{
    // What is typed and checked, how the window is left, and whether that counts as a confirmed
    // password.
    struct Case {
        const char *typed;
        bool remember;
        const char *button; // "cancelButton", "okButton", or "" to close the window
        bool confirmed;
    };
    const Case cases[] = {
        {"secret", true, "cancelButton", false},
        {"secret", true, "", false},
        {" pw with spaces ", false, "okButton", true},
        {"secret", true, "okButton", true},
    };
    for (const Case &c : cases) {
        const PasswordPrompt::Answer answer = ask(kRequest, [&](EnterPasswordController *w) {
            w->passwordField()->setText(QString::fromUtf8(c.typed));
            w->rememberPasswordCheckbox()->setChecked(c.remember);
            // An empty name closes the window through reject, which must have the same result as
            // the Cancel button.
            if (*c.button)
                w->findChild<QPushButton *>(QString::fromLatin1(c.button))->click();
            else
                w->reject();
        });
        SCOPED_TRACE(std::string(c.button) + " " + c.typed);
        EXPECT_EQ(answer.confirmed, c.confirmed);
        EXPECT_EQ(answer.password, c.confirmed ? QString::fromUtf8(c.typed) : QString()) << "never trimmed";
        // Remember counts only together with OK: the first row has the box checked but is
        // cancelled, so nothing is to be saved.
        EXPECT_EQ(answer.savePasswordToKeychain, c.confirmed && c.remember);
    }
    // A tag that is neither button leaves the results alone.
    EnterPasswordController window;
    // 7 belongs to no button, so the window must neither report a password as entered nor hand one
    // out.
    window.closeEnterPasswordWindow(7);
    EXPECT_FALSE(window.userDidEnterPassword());
    EXPECT_TRUE(window.password().isEmpty());
}

TEST(EnterPassword, Screenshot)
{
    PasswordPrompt::Request request = kRequest;
    // With a refusal set, the picture also shows the refusal line, which is hidden on a first
    // request.
    request.refusal = QStringLiteral("[AUTHENTICATIONFAILED] Authentication failed.");
    ask(request, [](EnterPasswordController *w) {
        w->passwordField()->setText(QStringLiteral("secret"));
        const QString scale = w->devicePixelRatioF() > 1.5 ? QStringLiteral("-scale2") : QString();
        QDir().mkpath(tbv::test::artifactPath());
        w->grab().save(tbv::test::artifactPath(u"/wizard-password%1.png").arg(scale));
        // Closes the window after the grab, so that ask can return.
        w->closeEnterPasswordWindow(0);
    });
}
