// The outgoing service alone, against the test servers: a send with its Sent copy through each kind of
// session the callers use (a window's own, a redirect's batch, the rules' pool), a save, a refused
// recipient and a server that is down with the server's or the system's words, and the choice of
// server for an account without one.
#include "support/EventLoop.h"
#include "support/PeerSessionHelpers.h"
#include "support/Peers.h"
#include "support/SmtpPeerRoot.h"

#include "app/CompositionRoot.h"
#include "core/ErrorCodes.h"
#include "mailmanager/OutgoingMail.h"
#include "mailmanager/SmtpSessionPool.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "platform/UserDefaults.h"
#include "sessions/CClientSMTPSession.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tbv;
namespace peers = tbv::peers;

namespace {

// A port bound but not listening refuses every connection for as long as the test holds it.
struct RefusingPort {
    RefusingPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    int fd = -1;
    quint16 port = 0;
};

class OutgoingMailPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service alone, no pipeline or windows.
        peer.start([](app::RootOptions &options) { options.lastLayer = app::Layer::Content; });
        if (HasFatalFailure())
            return;
        server = peer.server;
        account = peer.account;
    }

    void TearDown() override
    {
        account.reset();
        server.reset();
        peer.stop();
    }

    QVariantMap message(const QString &to, const QString &subject) const { return peer.message(to, subject); }

    // Submits and waits for the completion; the finished command's error, text and response.
    struct Outcome {
        bool called = false;
        int error = 0;
        QString text;
        bool successful = false;
    };
    Outcome run(OutgoingMail &service, OutgoingMail::Request request, OutgoingMail::Batch *batch = nullptr)
    {
        auto outcome = std::make_shared<Outcome>();
        request.done = [outcome](TaskCommand *c) {
            outcome->called = true;
            outcome->error = c->error();
            outcome->text = c->errorMessage();
            outcome->successful = c->response().value("sendSuccessful").toBool();
        };
        const tbv::Ref<TaskCommand> command = service.submit(std::move(request), batch);
        EXPECT_TRUE(command);
        if (command)
            EXPECT_TRUE(test::pumpUntil([&] { return outcome->called; }));
        return *outcome;
    }

    QByteArray mailbox(const QString &name)
    {
        return peers::doveadm({"fetch", "-u", peers::kUser, "flags text", "mailbox", name, "all"}).output;
    }

    test::SmtpPeerRoot peer;
    SMTPServerPtr server;
    MailAccountPtr account;
};

} // namespace

// Each kind of session the callers use sends, files the Sent copy and tells success.
TEST_F(OutgoingMailPeers, SendsAndFilesTheSentCopyThroughEveryKindOfSession)
{
    OutgoingMail own;
    OutgoingMail pooled(std::make_shared<SmtpSessionPool>());
    OutgoingMail::Batch batch;
    struct Case {
        const char *name;
        OutgoingMail *service;
        OutgoingMail::Batch *batch;
    };
    const Case cases[] = {{"own session", &own, nullptr},
                          {"batch", &own, &batch},
                          {"batch again", &own, &batch},
                          {"pool", &pooled, nullptr}};
    int sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString subject = QStringLiteral("Through the %1").arg(QLatin1String(c.name));
        OutgoingMail::Request request;
        request.server = server;
        request.record = message(QStringLiteral("Friend <friend@example.org>"), subject);
        request.label = QStringLiteral("Sending");
        const Outcome outcome = run(*c.service, std::move(request), c.batch);
        EXPECT_EQ(outcome.error, 0) << outcome.text.toStdString();
        EXPECT_TRUE(outcome.successful);
        const auto sink = peers::waitForSinkMessages(++sent);
        ASSERT_EQ(sink.size(), sent);
        EXPECT_EQ(sink.last().rcptTos, QStringList{"friend@example.org"});
        EXPECT_EQ(sink.last().authUser, peers::kUser);
        EXPECT_TRUE(sink.last().data.contains(subject.toUtf8()));
        EXPECT_TRUE(mailbox("Sent").contains(subject.toUtf8()));
    }
    batch.end();
}

// A save needs no outgoing server and reaches no SMTP server.
TEST_F(OutgoingMailPeers, ASaveFilesIntoTheMailboxWithoutAServer)
{
    OutgoingMail service;
    OutgoingMail::Request request;
    request.saving = true;
    request.record = message(QStringLiteral("friend@example.org"), QStringLiteral("Kept for later"));
    request.record["fccFolder"] = account->urlString() + "Drafts";
    const Outcome outcome = run(service, std::move(request));
    EXPECT_EQ(outcome.error, 0) << outcome.text.toStdString();
    EXPECT_TRUE(mailbox("Drafts").contains("Subject: Kept for later"));
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

// Failures carry their cause in words: the server's own line for a refused recipient, the system's for
// a server nobody answers at; neither leaves a Sent copy.
TEST_F(OutgoingMailPeers, FailuresCarryTheirReasonAndLeaveNoSentCopy)
{
    const RefusingPort closed;
    ASSERT_NE(closed.port, 0);
    const SMTPServerPtr down = SMTPServer::smtpServerWithUsername(
        QString::fromLatin1(peers::kUser), std::nullopt, QString::fromLatin1(peers::kAddress), closed.port, 100, true, 8, true);

    OutgoingMail service;
    struct Case {
        const char *name;
        SMTPServerPtr server;
        const char *to;
        int error;
        const char *text;
    };
    const Case cases[] = {{"refused recipient", server, "reject-me@example.org", kErrorServerRefused,
                           "550 5.1.1 Recipient rejected"},
                          {"server down", down, "friend@example.org", 0, "refused"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutgoingMail::Request request;
        request.server = c.server;
        request.record = message(QString::fromLatin1(c.to), QStringLiteral("Never filed"));
        const Outcome outcome = run(service, std::move(request));
        EXPECT_TRUE(outcome.called);
        EXPECT_FALSE(outcome.successful);
        if (c.error != 0)
            EXPECT_EQ(outcome.error, c.error);
        else
            EXPECT_NE(outcome.error, 0);
        EXPECT_TRUE(outcome.text.contains(QLatin1String(c.text), Qt::CaseInsensitive)) << outcome.error << " " << outcome.text.toStdString();
    }
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
    EXPECT_FALSE(mailbox("Sent").contains("Never filed"));
}

// Two outgoing servers that differ only in port are two servers: a batch that sent through the
// first does not carry a message for the second over the first one's connection.
TEST_F(OutgoingMailPeers, ServersThatDifferOnlyInPortDoNotShareASession)
{
    const RefusingPort closed;
    ASSERT_NE(closed.port, 0);
    const SMTPServerPtr twin = SMTPServer::smtpServerWithUsername(server->username(), std::nullopt, server->serverAddress(),
                                                                  closed.port, server->secureConnectionType(),
                                                                  server->useAuthentication(), std::nullopt, true);
    EXPECT_NE(twin->urlString(), server->urlString());

    OutgoingMail service;
    OutgoingMail::Batch batch;
    OutgoingMail::Request first;
    first.server = server;
    first.record = message(QStringLiteral("friend@example.org"), QStringLiteral("Through the first"));
    const Outcome sent = run(service, std::move(first), &batch);
    EXPECT_EQ(sent.error, 0) << sent.text.toStdString();
    OutgoingMail::Request second;
    second.server = twin;
    second.record = message(QStringLiteral("friend@example.org"), QStringLiteral("Through the second"));
    const Outcome refused = run(service, std::move(second), &batch);
    EXPECT_TRUE(refused.called);
    EXPECT_NE(refused.error, 0) << "the second server is down";
    EXPECT_FALSE(refused.successful);
    batch.end();
    const auto sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    EXPECT_TRUE(sink.first().data.contains("Through the first"));
    SMTPServersController::sharedController()->removeObject(twin, false);
}

// An account without a server of its own: the other listed server only when the user takes it,
// nothing (and the text that says so) when no server is listed or nobody can be asked; a submit with
// no server fails with the missing server's error instead of connecting anywhere.
TEST_F(OutgoingMailPeers, AnAccountWithoutAServerSendsOnlyWhereTheUserAgrees)
{
    account->setSMTPServer(nullptr);
    QList<OutgoingServerQuestion> asked;
    bool answer = true;
    const OutgoingServerAsk ask = [&](const OutgoingServerQuestion &q) {
        asked << q;
        return answer;
    };
    EXPECT_EQ(OutgoingMail::serverForAccount(account, ask), server);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].alternative);
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("\"Test\""))) << asked[0].text.toStdString();
    EXPECT_TRUE(asked[0].text.contains(server->serverAddress()));
    {
        // The server taken goes out with the message: the account has none to look up.
        OutgoingMail own;
        OutgoingMail::Request request;
        request.server = server;
        request.record = message(QStringLiteral("friend@example.org"), QStringLiteral("Through the other server"));
        const Outcome outcome = run(own, std::move(request));
        EXPECT_EQ(outcome.error, 0) << outcome.text.toStdString();
        EXPECT_EQ(peers::waitForSinkMessages(1).size(), 1);
    }
    answer = false;
    EXPECT_FALSE(OutgoingMail::serverForAccount(account, ask));
    EXPECT_FALSE(OutgoingMail::serverForAccount(account, {})); // background work asks nobody
    EXPECT_FALSE(OutgoingMail::serverForAccount(nullptr, ask));
    EXPECT_TRUE(OutgoingMail::noServerText(account).contains(QStringLiteral("\"Test\"")));

    SMTPServersController::sharedController()->removeObject(server, false);
    asked.clear();
    answer = true;
    EXPECT_FALSE(OutgoingMail::serverForAccount(account, ask));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_FALSE(asked[0].alternative);
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("create an Outgoing Account"))) << asked[0].text.toStdString();

    // No server given, or one removed since it was chosen: a failure in words, nothing sent.
    OutgoingMail own;
    for (const SMTPServerPtr &chosen : {SMTPServerPtr(), server}) {
        OutgoingMail::Request request;
        request.server = chosen;
        request.record = message(QStringLiteral("friend@example.org"), QStringLiteral("Nowhere to go"));
        const Outcome outcome = run(own, std::move(request));
        EXPECT_NE(outcome.error, 0);
        EXPECT_FALSE(outcome.text.isEmpty());
        EXPECT_FALSE(outcome.successful);
    }
    OutgoingMail pooled(std::make_shared<SmtpSessionPool>());
    EXPECT_FALSE(pooled.submit({})) << "a pool has no session for no server";
    EXPECT_EQ(peers::sinkMessages().size(), 1);
}

// A window closed before its send finished is not called back.
TEST_F(OutgoingMailPeers, AGoneOwnerIsNotCalledBack)
{
    OutgoingMail service;
    auto *owner = new QObject;
    bool called = false;
    OutgoingMail::Request request;
    request.server = server;
    request.record = message(QStringLiteral("friend@example.org"), QStringLiteral("Owner gone"));
    request.owner = owner;
    request.done = [&](TaskCommand *) { called = true; };
    const tbv::Ref<TaskCommand> command = service.submit(std::move(request));
    ASSERT_TRUE(command);
    delete owner;
    ASSERT_TRUE(test::pumpUntil([&] { return command->completed(); }));
    test::pumpFor(std::chrono::milliseconds(200)); // a completion posted to the main thread would run here
    EXPECT_FALSE(called);
    EXPECT_EQ(peers::waitForSinkMessages(1).size(), 1);
}
