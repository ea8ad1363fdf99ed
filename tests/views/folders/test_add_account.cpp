// The account URL rules of --add-account, and the answer a running instance gives to a forwarded
// request over the instance socket.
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
