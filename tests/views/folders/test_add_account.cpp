// The account URL rules of --add-account, who the account sends as, and the answer a running
// instance gives to a forwarded request over the instance socket.
#include "shell/AddAccount.h"
#include "shell/SingleInstance.h"
#include "support/EventLoop.h"

#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <tuple>

using namespace tbv;
using namespace tbv::shell;

TEST(AddAccountURL, AcceptedAndRefused)
{
    struct Case {
        const char *url;
        const char *security;
        bool ok;
        int port;
        int securityType;
        const char *error;   // part of the message when refused
    };
    const Case cases[] = {
        {"imaps://tbvtest@localhost", "", true, 993, kSecuritySSL, ""},
        {"imap://tbvtest@localhost:1143", "", true, 1143, kSecurityStartTLS, ""},
        {"imap://tbvtest@localhost", "none", true, 143, kSecurityNone, ""},
        {"imap://me%40example.org@mail.example.org/", "", true, 143, kSecurityStartTLS, ""},
        {"imap://tbvtest@", "", false, 0, 0, "no host"},
        {"imap://@localhost", "", false, 0, 0, "no user"},
        {"imap://tbvtest@localhost:0", "", false, 0, 0, "1 to 65535"},
        {"imap://tbvtest@localhost:70000", "", false, 0, 0, "1 to 65535"},
        {"imap://tbvtest@localhost:", "", false, 0, 0, "1 to 65535"},
        {"imap://tbvtest:secret@localhost", "", false, 0, 0, "password"},
        {"pop3://tbvtest@localhost", "", false, 0, 0, "unsupported"},
        {"localhost", "", false, 0, 0, "unsupported"},
        {"imaps://tbvtest@localhost", "none", false, 0, 0, "does not go with"},
        {"imap://tbvtest@localhost/INBOX", "", false, 0, 0, "path"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        QString error;
        const auto r = parseAddAccount(QString::fromUtf8(c.url), QString::fromUtf8(c.security), &error);
        ASSERT_EQ(bool(r), c.ok) << error.toStdString();
        if (r) {
            EXPECT_EQ(r->port, c.port);
            EXPECT_EQ(r->security, c.securityType);
        } else {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
        }
    }
    QString error;
    EXPECT_EQ(parseAddAccount("imap://me%40example.org@mail.example.org/", "", &error)->user, "me@example.org");
}

// --smtp: the outgoing server follows the account URL's rules, with its own schemes and ports.
TEST(AddAccountURL, OutgoingServerAcceptedAndRefused)
{
    struct Case {
        const char *smtp;
        const char *security; // the account's --security
        bool ok;
        int port;
        int securityType;
        const char *error;
    };
    const Case cases[] = {
        {"smtp://tbvtest@localhost", "", true, 587, kSecurityStartTLS, ""},
        {"smtps://tbvtest@localhost", "", true, 465, kSecuritySSL, ""},
        {"smtp://tbvtest@localhost:2525", "none", true, 2525, kSecurityNone, ""},
        {"SMTPS://me%40example.org@mail.example.org:10465/", "", true, 10465, kSecuritySSL, ""},
        {"smtp://@localhost", "", false, 0, 0, "no user"},
        {"smtp://tbvtest@", "", false, 0, 0, "no host"},
        {"smtp://tbvtest@localhost:0", "", false, 0, 0, "1 to 65535"},
        {"smtp://tbvtest:secret@localhost", "", false, 0, 0, "password"},
        {"imap://tbvtest@localhost", "", false, 0, 0, "unsupported smtp URL"},
        {"smtp://tbvtest@localhost/relay", "", false, 0, 0, "path"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.smtp);
        QString error;
        const auto r = parseAddAccount(QStringLiteral("imap://tbvtest@localhost"), QString::fromUtf8(c.security), &error,
                                       QString::fromUtf8(c.smtp));
        ASSERT_EQ(bool(r), c.ok) << error.toStdString();
        if (r) {
            EXPECT_EQ(r->smtpPort, c.port);
            EXPECT_EQ(r->smtpSecurity, c.securityType);
            EXPECT_FALSE(r->smtpUser.isEmpty());
            const auto back = decodeAddAccount(encodeAddAccount(*r));
            ASSERT_TRUE(back);
            EXPECT_EQ(std::tie(back->smtpUser, back->smtpHost, back->smtpPort, back->smtpSecurity),
                      std::tie(r->smtpUser, r->smtpHost, r->smtpPort, r->smtpSecurity));
        } else {
            EXPECT_TRUE(error.startsWith("--smtp: ")) << error.toStdString();
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
        }
    }
    QString error;
    const auto none = parseAddAccount(QStringLiteral("imap://tbvtest@localhost"), QString(), &error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->smtpHost.isEmpty());
    EXPECT_TRUE(decodeAddAccount(encodeAddAccount(*none))->smtpHost.isEmpty());
}

// Who an account added from a terminal sends as: given options are taken (an address that is none is
// refused); on a terminal what is missing is asked, Enter taking the default shown, an answer that is
// no address asked again and the end of input adding nothing; without one the name stays empty and
// the default address applies. Name and address travel to a running instance.
TEST(AddAccountURL, TheSendersNameAndAddress)
{
    struct Case {
        const char *what;
        std::optional<QString> name, address;
        QStringList answers;   // typed on the terminal; "<end>" ends the input; none: no terminal
        bool ok;
        QString fullName, emailAddress;
        int questions;
        const char *error;
    };
    const QString bad = QStringLiteral("not an address");
    const Case cases[] = {
        {"both given", QStringLiteral(" Ann Example "), QStringLiteral("ann@example.org"), {}, true, "Ann Example", "ann@example.org", 0, ""},
        {"a bad address given", std::nullopt, bad, {}, false, {}, {}, 0, "--address"},
        {"no terminal", std::nullopt, std::nullopt, {}, true, {}, {}, 0, ""},
        {"Enter takes the defaults", std::nullopt, std::nullopt, {"", ""}, true, "Login Name", "ann@mail.example.org", 2, ""},
        {"typed, a bad address asked again", std::nullopt, std::nullopt, {"Ann", bad, "ann@example.org"}, true, "Ann",
         "ann@example.org", 3, ""},
        {"only the missing one asked", QStringLiteral("Ann"), std::nullopt, {"ann@example.org"}, true, "Ann", "ann@example.org", 1, ""},
        {"the input ends", std::nullopt, std::nullopt, {"Ann", "<end>"}, false, {}, {}, 2, "input ended"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        auto request = parseAddAccount(QStringLiteral("imaps://ann@mail.example.org"), QString(), &error);
        ASSERT_TRUE(request);
        QStringList questions;
        AskLine ask;
        if (!c.answers.isEmpty())
            ask = [&](const QString &question) -> std::optional<QString> {
                questions << question;
                const QString answer = c.answers.value(questions.size() - 1, QStringLiteral("<end>"));
                return answer == QLatin1String("<end>") ? std::nullopt : std::optional(answer);
            };
        ASSERT_EQ(settleSender(*request, c.name, c.address, QStringLiteral("Login Name"), ask, &error), c.ok) << error.toStdString();
        EXPECT_EQ(questions.size(), c.questions) << questions.join('|').toStdString();
        if (!c.ok) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
            continue;
        }
        EXPECT_EQ(request->fullName, c.fullName);
        EXPECT_EQ(request->emailAddress, c.emailAddress);
        const auto back = decodeAddAccount(encodeAddAccount(*request));
        ASSERT_TRUE(back);
        EXPECT_EQ(std::tie(back->fullName, back->emailAddress), std::tie(request->fullName, request->emailAddress));
    }
    // The questions show the defaults; a refused answer is named in the next one.
    QString error;
    auto request = parseAddAccount(QStringLiteral("imaps://ann@mail.example.org"), QString(), &error);
    QStringList questions;
    settleSender(*request, std::nullopt, std::nullopt, QStringLiteral("Login Name"),
                 [&](const QString &q) -> std::optional<QString> {
                     questions << q;
                     return questions.size() == 2 ? bad : QString();
                 },
                 &error);
    ASSERT_EQ(questions.size(), 3);
    EXPECT_TRUE(questions[0].endsWith(QStringLiteral("[Login Name]: "))) << questions[0].toStdString();
    EXPECT_TRUE(questions[1].endsWith(QStringLiteral("[ann@mail.example.org]: "))) << questions[1].toStdString();
    EXPECT_TRUE(questions[2].contains(bad)) << questions[2].toStdString();
    // A default that would be refused is not offered: Enter asks again.
    auto local = parseAddAccount(QStringLiteral("imaps://ann@localhost"), QString(), &error);
    questions.clear();
    ASSERT_TRUE(settleSender(*local, QStringLiteral("Ann"), std::nullopt, QString(),
                             [&](const QString &q) -> std::optional<QString> {
                                 questions << q;
                                 return questions.size() == 1 ? QString() : QStringLiteral("ann@example.org");
                             },
                             &error));
    EXPECT_EQ(questions, (QStringList{"Your e-mail address: ", "Your e-mail address: "}));
    EXPECT_EQ(local->emailAddress, QStringLiteral("ann@example.org"));
    EXPECT_EQ(defaultAddress(*parseAddAccount(QStringLiteral("imap://me%40example.org@mail.example.org"), QString(), &error)),
              QStringLiteral("me@example.org"));
    // A forwarded request with an address that is none is no request.
    QStringList arguments = encodeAddAccount(*request);
    arguments.last() = bad;
    EXPECT_FALSE(decodeAddAccount(arguments));
}

TEST(AddAccountURL, ForwardedRequestIsAnsweredByTheRunningInstance)
{
    QTemporaryDir dir;
    SingleInstance running(dir.path());
    ASSERT_TRUE(running.listen());
    QStringList plainArguments;
    QObject::connect(&running, &SingleInstance::argumentsReceived, [&](const QStringList &a) { plainArguments = a; });
    QList<AddAccountRequest> seen;
    running.setRequestHandler([&](const QStringList &a) -> std::optional<QByteArray> {
        const auto request = decodeAddAccount(a);
        if (!request)
            return std::nullopt;
        seen << *request;
        return encodeResult({2, QStringLiteral("an account for %1 already exists").arg(request->user)});
    });
    QString error;
    auto request = parseAddAccount("imaps://tbvtest@localhost:9993", "", &error);
    ASSERT_TRUE(request);
    request->password = QStringLiteral("pä ss");
    auto answer = QtConcurrent::run([&] { return SingleInstance(dir.path()).request(encodeAddAccount(*request), 5000); });
    ASSERT_TRUE(test::pumpUntil([&] { return answer.isFinished(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(answer.result());
    const AddAccountResult result = decodeResult(*answer.result());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.message, "an account for tbvtest already exists");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].host, "localhost");
    EXPECT_EQ(seen[0].port, 9993);
    EXPECT_EQ(seen[0].password, "pä ss");
    // Plain launches still hand their arguments over.
    auto sent = QtConcurrent::run([&] { return SingleInstance(dir.path()).sendToRunning({"mailto:a@b.example"}); });
    ASSERT_TRUE(test::pumpUntil([&] { return sent.isFinished(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(sent.result());
    EXPECT_EQ(plainArguments, QStringList{"mailto:a@b.example"});
    // No instance: no answer.
    QTemporaryDir empty;
    EXPECT_FALSE(SingleInstance(empty.path()).request(encodeAddAccount(*request), 500));
}
