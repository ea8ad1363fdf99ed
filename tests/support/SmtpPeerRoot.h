#pragma once
// For the outgoing-mail tests against the test servers: a composition root over a temporary data
// folder (the servers' authority trusted, the test user's password always known), the test user's
// IMAP account with its SMTP server and a session of its own, and the message record they send.
#include "support/PeerSessionHelpers.h"
#include "support/Peers.h"

#include "app/CompositionRoot.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/PasswordStore.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tbv::test {

struct SmtpPeerRoot {
    QTemporaryDir data;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<app::CompositionRoot> root;
    SMTPServerPtr server;
    MailAccountPtr account;

    // Empty mailboxes and sink, the root started (adjust changes its options first), the account
    // added. Fails the test (ASSERT) when any of it does not work: the caller returns at once when
    // HasFatalFailure(), as the account and server are null then.
    void start(const std::function<void(app::RootOptions &)> &adjust = {})
    {
        const QString missing = peers::notRunning();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
        peers::clearSink();
        defaults = std::make_unique<UserDefaults>(data.filePath("defaults.plist"));
        app::RootOptions options;
        options.dataFolder = data.path();
        options.defaults = defaults.get();
        options.extraCAFile = peers::caFile();
        options.overrides.passwords = std::make_shared<FixedPasswordStore>(QString::fromLatin1(peers::kPassword));
        if (adjust)
            adjust(options);
        root = std::make_unique<app::CompositionRoot>(options);
        ASSERT_TRUE(root->start()) << root->error().toStdString();
        const PeerAccount peer = addPeerAccountWithSmtp();
        server = peer.server;
        account = peer.account;
        ASSERT_TRUE(server && account);
        account->setSession(AccountSessionProvider::shared()->addSessionForAccount(*account));
    }
    void stop()
    {
        account.reset();
        server.reset();
        if (root)
            root->stop();
        root.reset();
        releaseSharedControllers();
    }

    // The send record of a message from the test user to `to`, its Sent copy filed in the account.
    QVariantMap message(const QString &to, const QString &subject, const QString &bcc = QString()) const
    {
        return {{"accountID", 42}, {"senderDisplayName", "Test User"}, {"senderUserName", "tbvtest"},
                {"senderDomain", "localhost"}, {"toAddrs", to}, {"bccAddrs", bcc}, {"subjectString", subject},
                {"bodyHTMLString", "<b>Hello</b> there"}, {"bodyTextString", "Hello there"},
                {"fccFolder", account->urlString() + "Sent"}};
    }
};

} // namespace tbv::test
