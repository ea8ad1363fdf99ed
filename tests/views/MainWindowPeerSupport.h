#pragma once
// The main window on the test dovecot: messages the server stores, and a fixture with a data folder,
// the test CA and the peers' mailboxes emptied before each test.
#include "ListTestSupport.h"
#include "support/PeerImapAccount.h"

#include "cclient-ext/TlsTrust.h"
#include "content/MessageCacheManager.h"
#include "sessions/AccountSession.h"
#include "sessions/CommandQueue.h"
#include "PaneTestSupport.h"
#include "database/AccountDirectory.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "models/PasswordStore.h"
#include "views/folders/FolderTreeModel.h"
#include "views/main/FolderPane.h"

#include <QAbstractItemView>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace peerwindow {

using namespace tbv;
using namespace tbv::views;
using namespace tbv::sessions;
using namespace std::chrono_literals;
namespace peers = tbv::peers;

inline QByteArray message(const QString &folder, int n)
{
    return QStringLiteral("From: Writer %1 <w%1@example.org>\r\nTo: tbvtest@localhost\r\nSubject: %2 message %1\r\n"
                          "Message-ID: <%2-%1@example.org>\r\nDate: Mon, 14 Dec 2026 08:%3:00 +0000\r\n\r\n"
                          "Body of %2 message %1.\r\n")
        .arg(n)
        .arg(folder)
        .arg(n, 2, 10, QLatin1Char('0'))
        .toUtf8();
}

// The outline's model behind a folder pane, or null.
inline FolderTreeModel *outlineModel(FolderPane *pane)
{
    auto *view = qobject_cast<QAbstractItemView *>(pane->view());
    if (!view)
        view = pane->view()->findChild<QAbstractItemView *>();
    return view ? qobject_cast<FolderTreeModel *>(view->model()) : nullptr;
}

// The names the outline shows below the node of this URL (an account or a folder).
inline QStringList outlineChildren(FolderPane *pane, const QString &url)
{
    QStringList out;
    FolderTreeModel *outline = outlineModel(pane);
    if (TBVObject *node = outline ? outline->nodeForURL(url) : nullptr) {
        const QModelIndex parent = outline->indexForNode(node);
        for (int r = 0; r < outline->rowCount(parent); ++r)
            out << outline->index(r, 0, parent).data().toString();
    }
    return out;
}

class MainWindowPeersTest : public listtest::ListStoreTest {
protected:
    void SetUp() override
    {
        ListStoreTest::SetUp();
        ASSERT_NE(peers::ports().imaps, 0) << "test servers not running";
        tbv::tls::setPinStoreFolder(m_dir.path().toStdString());
        MessageCacheManager::setCacheRootPath(m_dir.path() + QStringLiteral("/cache"));
        const peers::RunResult reset = peers::resetMailboxes(QString::fromLatin1(peers::kUser));
        ASSERT_TRUE(reset.ok) << reset.error.toStdString();
        // The message view finds the peer's account by its id in the account list.
        AccountSummary summary;
        summary.objectID = 43;
        summary.accountType = kAccountTypeIMAP;
        summary.url = m_account->urlString();
        accounts->list = {summary};
    }
    void TearDown() override
    {
        m_session.reset();
        accounts->list.clear();
        ListStoreTest::TearDown();
    }
    void customizeRoot(app::RootOptions &options) override
    {
        options.lastLayer = app::Layer::Content;
        options.extraCAFile = peers::caFile();
        options.overrides.sessionAccounts = [account = m_account](const QString &url) -> std::shared_ptr<SessionAccount> {
            return url == account->urlString() ? account : nullptr;
        };
    }
    void sync(const QString &mailbox)
    {
        auto command = m_session->updateMessages(mailbox, true);
        ASSERT_TRUE(command);
        ASSERT_TRUE(waitForCommand(command.get(), 60s));
        ASSERT_EQ(command->error(), 0) << mailbox.toStdString();
    }

    QTemporaryDir m_dir;
    std::shared_ptr<PeerImapAccount> m_account = std::make_shared<PeerImapAccount>(43);
    AccountSession::Ptr m_session;
};

// The peers' password, as a keychain would give it.
class PeerPassword : public PasswordStore {
public:
    ReadResult readPassword(const QString &, const QString &) override
    {
        return {Status::Ok, QString::fromLatin1(peers::kPassword), {}};
    }
    QString writePassword(const QString &, const QString &, const QString &) override { return {}; }
    QString deletePassword(const QString &, const QString &) override { return {}; }
};

// The account as the application keeps it (records, model tree, pipeline), the password from a fake
// keychain.
class MainWindowActionsPeersTest : public MainWindowPeersTest {
protected:
    void customizeRoot(app::RootOptions &options) override
    {
        MainWindowPeersTest::customizeRoot(options);
        options.lastLayer = app::Layer::Pipeline;
        options.overrides.mailQueue = nullptr;
        options.overrides.accounts = nullptr;
        options.overrides.sessionAccounts = nullptr;
        options.overrides.passwords = std::make_shared<PeerPassword>();
    }
    void TearDown() override
    {
        m_record.reset();
        MainWindowPeersTest::TearDown();
        // The model's observers go before the process's statics.
        ModelManager::releaseDefaultManager();
    }
    MailAccountPtr addRecord()
    {
        MailAccount::Settings s;
        s.name = s.username = QString::fromLatin1(peers::kUser);
        s.serverAddress = QString::fromLatin1(peers::kHost);
        s.accountType = kAccountTypeIMAP;
        s.serverPort = peers::ports().imaps;
        s.secureConnectionType = kSecuritySSL;
        s.objectID = 44;
        m_record = MailAccount::accountWithSettings(s, false);
        MailAccountsController::sharedController()->addObject(m_record, false);
        return m_record;
    }
    MailAccountPtr m_record;
};

} // namespace peerwindow
